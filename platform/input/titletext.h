// A screen's title from a name the user gave (a file's path, which may hold any bytes): what both
// the window and the terminal show.
#ifndef QUILBY_PLATFORM_INPUT_TITLETEXT_H_
#define QUILBY_PLATFORM_INPUT_TITLETEXT_H_

#include <cstddef>
#include <string_view>

namespace platform {

// The room a title is given: a path of the system's greatest length and the note after it, each
// byte of it as a three-byte replacement character at the worst, and the NUL.
constexpr size_t TitleRoom = 3 * (4096 + 64) + 1;

// Writes Name into Out (Room bytes, with a NUL at the end) as UTF-8 that any title bar can show:
// valid UTF-8 stays as it is, and every byte that is not part of a valid character, and every
// control character (C0, DEL and C1), becomes U+FFFD. A title that does not fit is cut at a
// character's start. Gives the length written, without the NUL.
size_t MakeTitleText(std::string_view Name, char* Out, size_t Room);

}  // namespace platform

#endif  // QUILBY_PLATFORM_INPUT_TITLETEXT_H_
