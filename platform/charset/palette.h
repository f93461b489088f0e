// The 16 colours of the EGA/VGA text and graphics palette, as 0xRRGGBB. Colour index i of the
// framebuffer is shown as Palette[i]; the window and the tests that read screenshots back use this
// one table, so that a pixel's colour always names its index.
#ifndef QUILBY_PLATFORM_CHARSET_PALETTE_H_
#define QUILBY_PLATFORM_CHARSET_PALETTE_H_

#include <cstdint>

namespace platform {

constexpr int PaletteColours = 16;

inline constexpr uint32_t Palette[PaletteColours] = {
    0x000000,  // 0 black
    0x0000AA,  // 1 blue
    0x00AA00,  // 2 green
    0x00AAAA,  // 3 cyan
    0xAA0000,  // 4 red
    0xAA00AA,  // 5 magenta
    0xAA5500,  // 6 brown
    0xAAAAAA,  // 7 light grey
    0x555555,  // 8 dark grey
    0x5555FF,  // 9 light blue
    0x55FF55,  // 10 light green
    0x55FFFF,  // 11 light cyan
    0xFF5555,  // 12 light red
    0xFF55FF,  // 13 light magenta
    0xFFFF55,  // 14 yellow
    0xFFFFFF,  // 15 white
};

// The PC colour of each of a terminal's eight colour numbers (black, red, green, yellow, blue,
// magenta, cyan, white): the two orders differ by red with blue and brown with cyan, so the table
// also gives the terminal's number of each PC colour 0..7.
inline constexpr int TerminalColourOrder[8] = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace platform

#endif  // QUILBY_PLATFORM_CHARSET_PALETTE_H_
