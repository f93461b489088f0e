#include "lister/view.h"

#include <cstring>
#include <string_view>

#include "lister/endings.h"
#include "lister/loader.h"
#include "lister/state.h"
#include "lister/wholefile.h"
#include "platform/graph/graph.h"
#include "varray/varray.h"

namespace lister {

using namespace lines;
namespace {

constexpr int ColumnStep = 20;
constexpr int LineDownDistance = 20;  // LineDown keeps TopLine this far from the end, not LastTopLine
constexpr uint16_t FirstColour = 1;
constexpr uint16_t LastColour = 15;

std::string_view BufferText() {
  return std::string_view(reinterpret_cast<const char*>(LineBuffer.Chars), LineBuffer.Length);
}

}  // namespace

void RedrawScreen() {
  if (ViewState.FirstColumn < 1) ViewState.FirstColumn = 1;
  graph::ClearDevice();
  graph::MoveTo(0, 0);
  // The row counter is a byte: a bound of 0 (or 256) draws no row.
  const int Bound = ViewState.RowsPerScreen % 256;
  for (int Row = 1; Row <= Bound; ++Row) DrawRow(static_cast<uint8_t>(Row));
}

void DrawRow(uint8_t Row) {
  if (WholeFile) {
    DrawWholeRow(Row);
    return;
  }
  const uint32_t Line = ViewState.TopLine + (Row - 1u);
  if (Line == 0 || Line > ViewState.LineCount) {
    LineBuffer.Length = 0;
  } else {
    FetchLine(static_cast<uint16_t>(Line));  // the store holds at most MaxLines
  }
  const int Length = LineBuffer.Length;
  const int Column = static_cast<int>(ViewState.FirstColumn);
  if (Length < Column) {
    LineBuffer.Length = 0;
  } else if (Column != 1) {
    const int Kept = Length - (Column - 1);
    std::memmove(LineBuffer.Chars, LineBuffer.Chars + (Column - 1), Kept);
    LineBuffer.Length = static_cast<uint8_t>(Kept);
  }
  graph::OutText(BufferText());
  graph::MoveTo(1, graph::GetY() + graph::TextHeight(BufferText()));
}

bool ReadStoredLine(uint16_t Line) {
  varray::GetElement(Lines, Line - 1, 0, &LineBuffer);
  // Only a damaged swap file could hold a longer length; it must not run the view past the buffer.
  if (LineBuffer.Length > MaxLineLength) LineBuffer.Length = MaxLineLength;
  return varray::VArrayResult() == 0;
}

void FetchLine(uint16_t Line) {
  bool Read;
  {
    StoreHeld Guard;
    Read = ReadStoredLine(Line);
  }
  if (!Read) FatalError(MsgReadSwap);
}

void LineUp() {
  if (ViewState.TopLine <= 1) return;
  --ViewState.TopLine;
  RedrawScreen();
}

void LineDown() {
  if (ViewState.TopLine + LineDownDistance >= ViewState.LineCount) return;
  ++ViewState.TopLine;
  RedrawScreen();
}

void PageUp() {
  if (ViewState.TopLine <= 1) return;
  const int64_t Target = int64_t{ViewState.TopLine} - ViewState.RowsPerScreen - 1;
  ViewState.TopLine = Target > 1 ? static_cast<uint32_t>(Target) : 1;
  RedrawScreen();
}

void PageDown() {
  if (ViewState.TopLine >= ViewState.LastTopLine) return;
  const int64_t Target = int64_t{ViewState.TopLine} + ViewState.RowsPerScreen - 1;
  ViewState.TopLine = Target >= ViewState.LineCount ? ViewState.LineCount : static_cast<uint32_t>(Target);
  RedrawScreen();
}

void ScrollLeft() {
  if (ViewState.FirstColumn <= 1) return;
  const int64_t Target = ViewState.FirstColumn - ColumnStep;
  ViewState.FirstColumn = Target < 1 ? 1 : Target;
  RedrawScreen();
}

void ScrollRight() {
  if (WholeFile) {
    // Lines of any length: on while a shown line goes on past the right edge.
    if (!WholeRowsGoOn()) return;
    ViewState.FirstColumn += ColumnStep;
    RedrawScreen();
    return;
  }
  if (ViewState.FirstColumn >= MaxLineLength) return;
  const int64_t Target = ViewState.FirstColumn + ColumnStep;
  ViewState.FirstColumn = Target > MaxLineLength ? MaxLineLength : Target;
  RedrawScreen();
}

void GoTop() {
  if (ViewState.TopLine <= 1 && ViewState.FirstColumn <= 1) return;
  ViewState.TopLine = 1;
  ViewState.FirstColumn = 1;
  RedrawScreen();
}

void GoBottom() {
  if (ViewState.TopLine >= ViewState.LastTopLine && ViewState.FirstColumn <= 1) return;
  ViewState.TopLine = ViewState.LastTopLine;
  ViewState.FirstColumn = 1;
  RedrawScreen();
}

void NextColour() {
  const uint16_t Colour = graph::GetColor();
  graph::SetColor(Colour == LastColour ? FirstColour : Colour + 1);
  RedrawScreen();
}

void PrevColour() {
  const uint16_t Colour = graph::GetColor();
  graph::SetColor(Colour == FirstColour ? LastColour : Colour - 1);
  RedrawScreen();
}

}  // namespace lister
