// One character cell of the screen's text plane: what an 8x8 block of pixels shows as text.
#ifndef QUILBY_PLATFORM_CHARSET_TEXTCELL_H_
#define QUILBY_PLATFORM_CHARSET_TEXTCELL_H_

#include <cstdint>

namespace platform {

// The pixels of one character cell across and down: one glyph of the 8x8 font.
constexpr int Cell_px = 8;

struct TextCell {
  uint8_t Char = ' ';  // a byte of the PC character set
  uint8_t Fore = 0;    // colour indices 0..15
  uint8_t Back = 0;
  bool operator==(const TextCell&) const = default;
};

}  // namespace platform

#endif  // QUILBY_PLATFORM_CHARSET_TEXTCELL_H_
