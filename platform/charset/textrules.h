// The text rules of the PC character set that the loader and find share: tab expansion (by the tab
// rule of platform/os/linerules.h), and upper case for a case-blind find.
#ifndef QUILBY_PLATFORM_CHARSET_TEXTRULES_H_
#define QUILBY_PLATFORM_CHARSET_TEXTRULES_H_

#include <cstddef>
#include <cstdint>

#include "platform/os/linerules.h"

namespace platform {

// The longest line tab expansion gives.
constexpr size_t MaxExpandedLine = 255;

// Expands the tabs of Text[0, Length) into Out, with stops every TabSize columns: a tab becomes
// 1..TabSize spaces up to the next stop (NextTabStop) after the output length. The output is cut at
// MaxExpandedLine characters, and a tab met at an output length of 256 - TabSize or more ends the
// line there. Expansion stops once Limit characters (at most MaxExpandedLine) are written; Out must
// hold Limit bytes. Returns the expanded length. The result is always the first Limit characters
// (or fewer) of the full expansion, so a caller that keeps only a prefix can ask for just that.
// Nothing is allocated, so a loader can call it for every line.
size_t ExpandTabs(const uint8_t* Text, size_t Length, uint8_t* Out, size_t Limit,
                  int TabSize = static_cast<int>(TabStopColumns));

// Upper-cases one code-page-437 byte: a..z, and the accented small letters to their capitals (with
// or without accent, as the PC character set has them). Every other byte is returned unchanged.
uint8_t UpCase(uint8_t C);

// UpCase as its table of 256 bytes, for a search that folds every byte it looks at.
const uint8_t* UpCaseBytes();

}  // namespace platform

#endif  // QUILBY_PLATFORM_CHARSET_TEXTRULES_H_
