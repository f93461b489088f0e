// The text plane: the screen as character cells, kept beside the framebuffer by the graphics
// library's own drawing operations, so that a device that shows text (the terminal) or a test is
// handed what was drawn and never has to read text back from pixels.
//
// Cell (Col, Row) covers the pixels 8 Col .. 8 Col + 7 across and 8 Row .. 8 Row + 7 down; a plane
// for a screen of W x H pixels has ceil(W / 8) x ceil(H / 8) cells. The operations follow the
// pixels they stand for:
//   - a clear or a filled bar makes blanks in its colour of the cells whose centre (the pixel at
//     8 Col + 4, 8 Row + 4) it covers; a cell it only grazes keeps what it showed;
//   - a character drawn with its glyph's top-left corner at (X, Y) goes to the cell whose corner
//     lies nearest, ((X + 4) / 8, (Y + 4) / 8) rounded down, in the drawing colour on the cell's
//     background; a blank glyph (00h, 20h, FFh) changes no pixel and so no cell;
//   - an image saved with the pixels of a rectangle holds the cells whose centre lies in it, and
//     putting the image back (anywhere) puts them back under the same rule.
// Nothing here allocates except SizePlane.
#ifndef QUILBY_PLATFORM_GRAPH_TEXTPLANE_H_
#define QUILBY_PLATFORM_GRAPH_TEXTPLANE_H_

#include <cstdint>
#include <string_view>

#include "platform/charset/textcell.h"

namespace graph {

struct TextPlane {
  int Columns = 0;
  int Rows = 0;
  platform::TextCell* Cells = nullptr;  // Columns x Rows, row by row
  size_t Room = 0;                      // cells the memory holds, at least Columns x Rows
};

// Gives Plane the cells of a Width_px x Height_px screen, all blanks on colour 0. False, with the
// plane empty, when the memory cannot be had.
bool SizePlane(TextPlane& Plane, int Width_px, int Height_px);
// The same for a screen that changes its size: the memory is kept while it has room, and a plane
// that cannot have more stays as it was (false).
bool ResizePlane(TextPlane& Plane, int Width_px, int Height_px);
// Frees the cells.
void DropPlane(TextPlane& Plane);

// The cells whose centre lies in the pixel rectangle X1..X2 x Y1..Y2 (inclusive, X1 <= X2 and
// Y1 <= Y2, any of them off the screen) become blanks in Colour.
void BarCells(TextPlane& Plane, int X1, int Y1, int X2, int Y2, uint8_t Colour);

// The characters of Text, drawn from (X, Y) in colour Fore, 8 pixels apart.
void TextCells(TextPlane& Plane, int X, int Y, std::string_view Text, uint8_t Fore);

// Bytes that SaveCells writes for the rectangle X1..X2 x Y1..Y2 (ordered as for BarCells).
uint32_t CellImageBytes(int X1, int Y1, int X2, int Y2);
// Writes the rectangle's cells to Out (CellImageBytes of them); cells off the plane as blanks.
void SaveCells(const TextPlane& Plane, int X1, int Y1, int X2, int Y2, uint8_t* Out);
// Puts cells saved by SaveCells back, as they were, with the rectangle's top-left corner at (X, Y).
void PutCells(TextPlane& Plane, int X, int Y, const uint8_t* In);

}  // namespace graph

#endif  // QUILBY_PLATFORM_GRAPH_TEXTPLANE_H_
