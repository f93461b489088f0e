// One character cell of the screen's text plane: what an 8x8 block of pixels shows as text.
#ifndef QUILBY_PLATFORM_CHARSET_TEXTCELL_H_
#define QUILBY_PLATFORM_CHARSET_TEXTCELL_H_

#include <cstdint>

namespace platform {

// The pixels of one character cell across and down: one glyph of the 8x8 font.
constexpr int Cell_px = 8;

// True for the bytes whose glyph is blank: 00h, the space and FFh (the no-break space). Such a
// cell shows its background alone; text drawn over it leaves the cell as it was.
constexpr bool ShowsNoCharacter(uint8_t Char) { return Char == 0x00 || Char == 0x20 || Char == 0xFF; }

struct TextCell {
  uint8_t Char = ' ';  // a byte of the PC character set
  uint8_t Fore = 0;    // colour indices 0..15
  uint8_t Back = 0;
  bool operator==(const TextCell&) const = default;
};

}  // namespace platform

#endif  // QUILBY_PLATFORM_CHARSET_TEXTCELL_H_
