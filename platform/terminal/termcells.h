// The graphics screen as a text terminal shows it: one character cell for every 8x8 pixels.
//
// The graphics library draws text only with the 8x8 font, so a picture of its framebuffer can be
// read back as text. Each cell takes the glyph whose top-left corner lies nearest to it (a glyph
// drawn at x 1 or y 39 still belongs to one cell), found by looking for an exact glyph of the font
// in one colour at every origin within half a cell of the cell's corner. The pixels of the glyph
// that are off may have any other colours; the cell's background is the most common of them.
// Where a cell has more than one such glyph, the one at the origin most neighbours of its row
// share wins, then the one nearest the corner; and no pixel shows in two cells' glyphs.
//
// A cell without a glyph is a space in the colour that covers most of its own pixels, so a filled
// rectangle covers the cells it covers for the most part. The margins of filled rectangles are
// areas (runs of one colour 40 pixels long across or 24 down, and 3 the other way), and a glyph made only of
// area pixels is no glyph, so a rectangle's edge never reads as a row of half blocks. A glyph that such an
// area of a third colour partly covers is still read from what shows of it, as is one the screen's edge cuts;
// a glyph in the background's colour standing on an area is that background beside a rectangle's edge, not
// text. A cell all of one colour is a full block in that colour, unless the colour is the background around
// it or the cell lies inside or at the corner of a filled rectangle.
//
// Known limits: a block glyph that continues an area (a lower half block under the filled inside
// of a rectangle) reads as part of it; the three blank glyphs (00h, 20h, FFh) all read as the
// space; three or more rows of full blocks read as spaces on their colour (they look the same).
#ifndef QUILBY_PLATFORM_TERMINAL_TERMCELLS_H_
#define QUILBY_PLATFORM_TERMINAL_TERMCELLS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The pixels of one character cell across and down: one glyph of the 8x8 font.
constexpr int TermCell_px = 8;

struct TermCell {
  uint8_t Char = ' ';  // a byte of the PC character set
  uint8_t Fore = 7;    // colour indices 0..15; a space always has Fore 7
  uint8_t Back = 0;
  bool operator==(const TermCell&) const = default;
};

// Reads the Width_px x Height_px framebuffer Pixels (colour indices) into Columns x Rows cells,
// Columns = Width_px / 8 and Rows = Height_px / 8, row by row.
void ReadCells(const uint8_t* Pixels, int Width_px, int Height_px, std::vector<TermCell>& Cells);

// Appends to Out the terminal output that turns a screen showing Shown into one showing Wanted:
// cursor moves, colours (SGR 30-37/90-97 and 40-47/100-107) and UTF-8 characters for the cells
// that differ. Shown empty means the screen's contents are unknown: every cell is sent. Both are
// Columns x Rows cells.
void AppendCellChanges(const std::vector<TermCell>& Shown, const std::vector<TermCell>& Wanted, int Columns,
                       int Rows, std::string& Out);

}  // namespace platform

#endif  // QUILBY_PLATFORM_TERMINAL_TERMCELLS_H_
