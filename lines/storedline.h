// A text line as the line store holds it, and the store's shape for the lister: one line per
// element of MaxLines rows by 1 column, each a length byte and up to MaxLineLength characters.
#ifndef QUILBY_LINES_STOREDLINE_H_
#define QUILBY_LINES_STOREDLINE_H_

#include <cstdint>

namespace lines {

constexpr uint16_t MaxLines = 64000;
constexpr uint16_t MaxLineLength = 128;
constexpr uint16_t LineElementSize = 1 + MaxLineLength;

// A length byte and up to 128 characters, 129 bytes in all. The bytes behind Length carry no
// meaning.
struct StoredLine {
  uint8_t Length = 0;
  uint8_t Chars[MaxLineLength] = {};
};
static_assert(sizeof(StoredLine) == LineElementSize, "a stored line is exactly one element");

}  // namespace lines

#endif  // QUILBY_LINES_STOREDLINE_H_
