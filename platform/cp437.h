// The upper half of the PC character set (code page 437) in Unicode, for turning typed characters
// into the bytes the program works in.
#ifndef QUILBY_PLATFORM_CP437_H_
#define QUILBY_PLATFORM_CP437_H_

#include <cstdint>

namespace platform {

// The byte that stands for Code: printable ASCII (20h..7Eh) as itself, and every character of the
// code page's upper half (80h..FFh) as its byte; -1 for anything else. The graphic glyphs that the
// code page puts on the control bytes 01h..1Fh and 7Fh are not given, so that typing a smiley never
// arrives as a control key.
int Cp437FromUnicode(char32_t Code);

}  // namespace platform

#endif  // QUILBY_PLATFORM_CP437_H_
