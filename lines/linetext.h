// How the bytes of one raw line of the file become the characters of a stored line.
//
// Two rules, chosen once for the run:
//  - Utf8 (the default): a well-formed UTF-8 sequence is one character. When the PC character set
//    (code page 437) has it, it is stored as that byte (é as 82h, ─ as C4h, ☺ as 01h); when it has
//    not, as StandInByte. A byte that neither starts nor continues a well-formed sequence (a lone
//    continuation byte, an overlong form, a surrogate, a value beyond U+10FFFF, a sequence cut
//    short) is stored as itself, one character, so PC-character-set and binary files show as they
//    are. A combining mark (U+0300..U+036F) right after a character joins it: the two are one
//    character, the set's letter with that accent where it has one (e and U+0301 as é, 82h), else
//    the character before alone. A mark with no character before it on its line (at the start, or
//    after a tab) is a character of its own, and a second mark after a joined pair is too.
//  - Cp437: every byte is one character, its PC glyph.
// Either way a tab then becomes spaces up to the next multiple of 8 characters (a tab always gives
// 1..8 spaces), every other character takes one column, and the line is cut to MaxLineLength
// characters. Under Cp437 this is exactly platform::ExpandTabs (platform/charset/textrules.h) cut to
// MaxLineLength.
#ifndef QUILBY_LINES_LINETEXT_H_
#define QUILBY_LINES_LINETEXT_H_

#include <cstddef>
#include <cstdint>

#include "lines/storedline.h"
#include "platform/os/bytecopy.h"
#include "platform/os/linerules.h"

namespace lines {

enum class TextEncoding : uint8_t { Utf8, Cp437 };

// The stand-in for a character the PC character set lacks: the small square, FEh (U+25A0).
constexpr uint8_t StandInByte = 0xFE;

// The UTF-8 byte order mark; LoadFile drops it from the start of a file read as Utf8.
using platform::ByteOrderMark;

// Writes the stored characters of the raw line Raw[0, Length) into Out, which holds MaxLineLength
// bytes, and returns how many were written; nothing beyond them is touched. Allocates nothing. With
// Colours (the colour codes read, lines/colourcodes.h) a code's bytes are stored as they are but take
// no column: a tab runs to the next stop of the characters shown, and the cut at MaxLineLength
// characters counts the code's bytes.
size_t MakeLineText(const uint8_t* Raw, size_t Length, TextEncoding Encoding, uint8_t* Out,
                    bool Colours = false);

// MakeLineText for a raw line that holds no tab and no byte at or above 80h, under either rule: its
// first MaxLineLength bytes as they are, without the test. Inline, since it runs for nearly every
// line; the copy is made in the pieces in which the store's prefix put reads an element's bytes
// after its first, so that the put of the line buffer that follows reads them straight back.
inline size_t MakePlainLineText(const uint8_t* Raw, size_t Length, uint8_t* Out) {
  const size_t Kept = Length < MaxLineLength ? Length : MaxLineLength;
  platform::CopyInPieces(Out, Raw, Kept);
  return Kept;
}

// The length of the well-formed UTF-8 sequence that starts at P (P[0] at or above 80h) and ends
// before End, or 0 when there is none (the byte then stands for itself); Code then holds its
// character.
size_t DecodeUtf8Sequence(const uint8_t* P, const uint8_t* End, char32_t& Code);

// The most bytes one character takes under Utf8: a sequence of four and a combining mark.
constexpr size_t MaxUtf8CharacterBytes = 6;

// The character that starts at P, before End, under Utf8, as MakeLineText reads it (a tab is
// itself, for the caller to expand): its PC byte, and in Used the bytes it takes, at least 1.
// Every reader of a file's text as UTF-8 reads it through here, so that the view, the columns and
// find see the same characters. Inline for an ASCII byte before another, nearly every character
// of most text; the rest goes out of line.
uint8_t Utf8CharacterBeyondAscii(const uint8_t* P, const uint8_t* End, size_t& Used);
inline uint8_t Utf8Character(const uint8_t* P, const uint8_t* End, size_t& Used) {
  if (P[0] < 0x80 && (End - P < 2 || P[1] < 0x80)) {
    Used = 1;
    return P[0];
  }
  return Utf8CharacterBeyondAscii(P, End, Used);
}

// The PC-character-set byte for the Unicode character Code (at or above U+0080), StandInByte when
// the set lacks it.
uint8_t Cp437ByteFor(char32_t Code);

}  // namespace lines

#endif  // QUILBY_LINES_LINETEXT_H_
