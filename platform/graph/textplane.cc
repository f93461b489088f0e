/*
 * Mirrors pixel drawing on a grid of character cells, each with a character and two colours. Bars
 * and saved images take the cells whose centres lie in their rectangle, while text goes to the
 * cell nearest each glyph. SizePlane or ResizePlane sets the grid and resets its cells before
 * drawing; Columns and Rows then bound every cell access, while Room counts the allocated cells
 * and can exceed their product after the plane shrinks.
 */
#include "platform/graph/textplane.h"

#include <algorithm>

#include "platform/os/memory.h"

namespace graph {
namespace {

using platform::Cell_px;
using platform::TextCell;

constexpr int HalfCell_px = Cell_px / 2;
// The saved cells' header: the first centre's offset from the rectangle's corner across and down
// (1 byte each), then the count of columns and of rows (16 bits each, little-endian).
constexpr uint32_t CellHeaderBytes = 6;
constexpr uint32_t BytesPerCell = 3;

// Rounds toward minus infinity, where C++ division truncates toward zero: pixel -1 gives cell -1,
// not 0, so drawing just left of or above the screen is not folded into the first cell.
int FloorDiv(int Value, int By) { return Value >= 0 ? Value / By : -((-Value + By - 1) / By); }

// The cells whose centre lies in Low..High (pixels, one axis), half-open: [First, End).
void CentresIn(int Low, int High, int& First, int& End) {
  // Rounds up for the first cell and down for the last: 4..12 holds the centres 4 and 12 and gives
  // [0, 2), while 5..11 holds none and gives the empty [1, 1).
  First = FloorDiv(Low - HalfCell_px + Cell_px - 1, Cell_px);
  End = std::max(First, FloorDiv(High - HalfCell_px, Cell_px) + 1);
}

bool OnPlane(const TextPlane& Plane, int Col, int Row) {
  return Col >= 0 && Row >= 0 && Col < Plane.Columns && Row < Plane.Rows;
}

TextCell* CellAt(TextPlane& Plane, int Col, int Row) {
  return OnPlane(Plane, Col, Row) ? &Plane.Cells[static_cast<size_t>(Row) * Plane.Columns + Col] : nullptr;
}

int CellsFor(int Length_px) { return (Length_px + Cell_px - 1) / Cell_px; }

}  // namespace

bool SizePlane(TextPlane& Plane, int Width_px, int Height_px) {
  DropPlane(Plane);
  return ResizePlane(Plane, Width_px, Height_px);
}

// The larger block is obtained before the old one goes, so on failure the plane keeps its size and
// contents. A size that fits in Room cannot fail, which FollowScreenSize relies on when it returns
// to the old size.
bool ResizePlane(TextPlane& Plane, int Width_px, int Height_px) {
  const int Columns = CellsFor(Width_px), Rows = CellsFor(Height_px);
  const size_t Cells = static_cast<size_t>(Columns) * static_cast<size_t>(Rows);
  if (Cells > Plane.Room) {
    auto* Larger = static_cast<TextCell*>(platform::Allocate(sizeof(TextCell) * Cells));
    if (Larger == nullptr) return false;
    DropPlane(Plane);
    Plane.Cells = Larger;
    Plane.Room = Cells;
  }
  Plane.Columns = Columns;
  Plane.Rows = Rows;
  std::fill(Plane.Cells, Plane.Cells + Cells, TextCell{});
  return true;
}

void DropPlane(TextPlane& Plane) {
  // The byte count comes from Room, so Room is cleared only afterwards.
  platform::Release(Plane.Cells, sizeof(TextCell) * Plane.Room);
  Plane.Columns = Plane.Rows = 0;
  Plane.Room = 0;
}

void BarCells(TextPlane& Plane, int X1, int Y1, int X2, int Y2, uint8_t Colour) {
  int FirstCol, EndCol, FirstRow, EndRow;
  CentresIn(X1, X2, FirstCol, EndCol);
  CentresIn(Y1, Y2, FirstRow, EndRow);
  FirstCol = std::max(FirstCol, 0);
  FirstRow = std::max(FirstRow, 0);
  EndCol = std::min(EndCol, Plane.Columns);
  EndRow = std::min(EndRow, Plane.Rows);
  // An inverted column range would send std::fill past its end; an empty row range just skips the
  // loop.
  if (FirstCol >= EndCol) return;
  for (int Row = FirstRow; Row < EndRow; ++Row) {
    TextCell* const First = &Plane.Cells[static_cast<size_t>(Row) * Plane.Columns + FirstCol];
    std::fill(First, First + (EndCol - FirstCol), TextCell{' ', Colour, Colour});
  }
}

void TextCells(TextPlane& Plane, int X, int Y, std::string_view Text, uint8_t Fore) {
  // Half a cell is added to round to the nearest row: Y = 3 gives row 0, Y = 4 gives row 1.
  const int Row = FloorDiv(Y + HalfCell_px, Cell_px);
  if (Row < 0 || Row >= Plane.Rows) return;
  const int FirstCol = FloorDiv(X + HalfCell_px, Cell_px);
  // Only the characters that land on the plane: from column 0 to the last column.
  const int64_t Skip = std::max(0, -FirstCol);
  const int64_t End = std::min<int64_t>(static_cast<int64_t>(Text.size()), int64_t{Plane.Columns} - FirstCol);
  TextCell* const RowCells = &Plane.Cells[static_cast<size_t>(Row) * Plane.Columns];
  for (int64_t N = Skip; N < End; ++N) {
    const auto C = static_cast<uint8_t>(Text[static_cast<size_t>(N)]);
    if (platform::ShowsNoCharacter(C)) continue;
    // Back is left alone, as a glyph's unset pixels are, so text over a bar keeps the bar's colour
    // behind it.
    TextCell& Cell = RowCells[FirstCol + N];
    Cell.Char = C;
    Cell.Fore = Fore;
  }
}

// Counts cells off the plane too, because SaveCells writes those as default cells; both must use
// the same ranges or the caller's buffer would be too small.
uint32_t CellImageBytes(int X1, int Y1, int X2, int Y2) {
  int FirstCol, EndCol, FirstRow, EndRow;
  CentresIn(X1, X2, FirstCol, EndCol);
  CentresIn(Y1, Y2, FirstRow, EndRow);
  return CellHeaderBytes +
         BytesPerCell * static_cast<uint32_t>(EndCol - FirstCol) * static_cast<uint32_t>(EndRow - FirstRow);
}

void SaveCells(const TextPlane& Plane, int X1, int Y1, int X2, int Y2, uint8_t* Out) {
  int FirstCol, EndCol, FirstRow, EndRow;
  CentresIn(X1, X2, FirstCol, EndCol);
  CentresIn(Y1, Y2, FirstRow, EndRow);
  const int Columns = EndCol - FirstCol, Rows = EndRow - FirstRow;
  // The offset is 0..7 and fits a byte: X1 = 5 has its first centre at 12, so 7 is stored.
  Out[0] = static_cast<uint8_t>(Cell_px * FirstCol + HalfCell_px - X1);
  Out[1] = static_cast<uint8_t>(Cell_px * FirstRow + HalfCell_px - Y1);
  Out[2] = static_cast<uint8_t>(Columns);
  Out[3] = static_cast<uint8_t>(Columns >> 8);
  Out[4] = static_cast<uint8_t>(Rows);
  Out[5] = static_cast<uint8_t>(Rows >> 8);
  Out += CellHeaderBytes;
  for (int Row = FirstRow; Row < EndRow; ++Row)
    for (int Col = FirstCol; Col < EndCol; ++Col) {
      const TextCell Saved =
          OnPlane(Plane, Col, Row) ? Plane.Cells[static_cast<size_t>(Row) * Plane.Columns + Col] : TextCell{};
      *Out++ = Saved.Char;
      *Out++ = Saved.Fore;
      *Out++ = Saved.Back;
    }
}

void PutCells(TextPlane& Plane, int X, int Y, const uint8_t* In) {
  const int OffX = In[0], OffY = In[1];
  const int Columns = In[2] | (In[3] << 8), Rows = In[4] | (In[5] << 8);
  In += CellHeaderBytes;
  for (int Row = 0; Row < Rows; ++Row)
    for (int Col = 0; Col < Columns; ++Col, In += BytesPerCell) {
      // Each saved centre is moved with the image and marks the cell it lands in: offset 7 put at
      // X = 10 gives 17, column 2.
      TextCell* Cell = CellAt(Plane, FloorDiv(X + OffX + Cell_px * Col, Cell_px),
                              FloorDiv(Y + OffY + Cell_px * Row, Cell_px));
      if (Cell == nullptr) continue;
      Cell->Char = In[0];
      Cell->Fore = In[1];
      Cell->Back = In[2];
    }
}

}  // namespace graph
