// The PC character set (code page 437) in Unicode: for turning typed characters into the bytes the
// program works in, and for showing those bytes on a terminal.
#ifndef QUILBY_PLATFORM_CHARSET_CP437_H_
#define QUILBY_PLATFORM_CHARSET_CP437_H_

#include <cstddef>
#include <cstdint>

namespace platform {

// The byte that stands for Code: printable ASCII (20h..7Eh) as itself, and every character of the
// code page's upper half (80h..FFh) as its byte; -1 for anything else. The graphic glyphs that the
// code page puts on the control bytes 01h..1Fh and 7Fh are not given, so that typing a smiley never
// arrives as a control key.
int Cp437FromUnicode(char32_t Code);

// The character that shows Byte: the graphic glyph for the control bytes 01h..1Fh and 7Fh, the
// space for 00h, the character itself for 20h..7Eh, and the upper half's character for 80h..FFh
// (U+00A0, the no-break space, for FFh).
char32_t Cp437ToUnicode(uint8_t Byte);

// The combining marks (U+0300..U+036F): written after a letter, they put an accent on it.
constexpr char32_t FirstCombiningMark = 0x0300, LastCombiningMark = 0x036F;

// The byte of the code page's letter that is Letter (an ASCII letter) with the combining mark Mark
// on it (e and U+0301, the acute, give 82h, é); -1 when the code page has no such letter.
int Cp437Composed(uint8_t Letter, char32_t Mark);

// The ASCII letter that the code page's letter Byte carries a mark on (82h, é: e); 0 for a byte
// that is no letter with a mark.
uint8_t Cp437BaseLetter(uint8_t Byte);

// The most bytes that Cp437ToUtf8 writes: every character of the code page lies below U+10000.
constexpr size_t MaxCp437Utf8Bytes = 3;

// Writes the UTF-8 of the character that shows Byte into Out and returns how many bytes it took.
size_t Cp437ToUtf8(uint8_t Byte, uint8_t* Out);

}  // namespace platform

#endif  // QUILBY_PLATFORM_CHARSET_CP437_H_
