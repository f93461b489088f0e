#include "lister/view.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <string_view>

#include "lister/colourrow.h"
#include "lister/endings.h"
#include "platform/graph/graph.h"

namespace lister {
namespace {

constexpr int ColumnStep = 20;
constexpr uint16_t FirstColour = 1;
constexpr uint16_t LastColour = 15;

// The largest first column Right may reach: the rule's last stop, or, with none, one step on while a
// line on the screen goes on past its right edge.
int64_t LargestFirstColumn(const Lister& L) {
  if (L.Rules.LastColumnStop > 0) return L.Rules.LastColumnStop;
  return L.Live.RowsGoOn ? std::numeric_limits<int64_t>::max() : L.ViewState.FirstColumn;
}

// A match drawn as find has always drawn its match: the characters in colour 0 on a bar of the
// text colour.
void DrawMatched(const uint8_t* Chars, size_t Count, int X, int Y) {
  const uint16_t TextColour = graph::GetColor();
  graph::SetFillStyle(graph::SolidFill, TextColour);
  graph::Bar(X, Y, X + static_cast<int>(Count) * Cell_px - 1, Y + Cell_px - 1);
  graph::SetColor(graph::Black);
  graph::MoveTo(X, Y);
  graph::OutText(std::string_view(reinterpret_cast<const char*>(Chars), Count));
  graph::SetColor(TextColour);
}

// Every match of the find's pattern in Row, the characters of a row from column Base on (the line's
// start when FromStart), drawn at (X, Y): what of each match the screen shows.
void DrawMatches(Lister& L, const lines::RowText& Row, int64_t Base, bool FromStart, int X, int Y) {
  const View& V = L.ViewState;
  const int64_t Shown = ShownColumns();
  RowMatching& M = *L.Matching;
  const size_t Count = L.SearchPattern.Every(Row.Chars, Row.Count, FromStart, !Row.More, M.Scratch, M.Spans,
                                             std::size(M.Spans));
  for (size_t I = 0; I < Count; ++I) {
    int64_t First = Base + static_cast<int64_t>(M.Spans[I].First);
    int64_t End = First + static_cast<int64_t>(M.Spans[I].Count);
    if (First < V.FirstColumn) First = V.FirstColumn;
    if (End > V.FirstColumn + Shown) End = V.FirstColumn + Shown;
    if (First >= End) continue;
    DrawMatched(Row.Chars + (First - Base), static_cast<size_t>(End - First),
                X + static_cast<int>(First - V.FirstColumn) * Cell_px, Y);
  }
}

}  // namespace

uint16_t RowsPerScreenFor(uint16_t TerminalRows, int ScreenHeight_px) {
  const int ScreenRows = ScreenHeight_px / Cell_px;
  // Started with no terminal (from the desktop), the window is the whole console.
  int Rows = (TerminalRows != 0 ? static_cast<int>(TerminalRows) : ScreenRows) - 2;
  if (Rows > ScreenRows) Rows = ScreenRows;
  if (Rows < 1) Rows = 1;
  return static_cast<uint16_t>(Rows);
}

int ShownColumns() {
  const int Columns = (graph::GetMaxX() + 1) / Cell_px;
  constexpr int Widest = static_cast<int>(lines::MaxRowCharacters);
  return Columns < Widest ? Columns : Widest;
}

void RedrawScreen(Lister& L) {
  if (L.ViewState.FirstColumn < 1) L.ViewState.FirstColumn = 1;
  graph::ClearDevice();
  graph::MoveTo(0, 0);
  L.Live.RowsGoOn = false;
  // The row counter is a byte: a bound of 0 (or 256) draws no row.
  const int Bound = L.ViewState.RowsPerScreen % 256;
  for (int Row = 1; Row <= Bound; ++Row) DrawRow(L, static_cast<uint8_t>(Row));
}

void DrawRow(Lister& L, uint8_t Row) {
  const View& V = L.ViewState;
  const uint32_t Line = V.TopLine + (Row - 1u);
  // Row 1 starts at x 0, the others at x 1 (RedrawScreen).
  const int X = Row == 1 ? 0 : 1, Y = graph::GetY();
  if (Line == 0 || Line > V.LineCount) {
    graph::OutText(std::string_view());
    graph::MoveTo(1, Y + graph::TextHeight(std::string_view()));
    return;
  }
  // With the find's matches to draw, the row is asked for from the line's start where the first
  // MaxRowCharacters reach the screen's right edge (all of a stored line), so that `^` and a match
  // that starts left of the screen are as find saw them; the screen shows it from FirstColumn on.
  // Further right, and with no matches to draw, it is asked for from FirstColumn on.
  const bool Matches = !L.SearchPattern.Empty() && L.Matching != nullptr;
  const int64_t Columns = ShownColumns();
  const bool FromStart =
      Matches && V.FirstColumn + Columns - 1 <= static_cast<int64_t>(lines::MaxRowCharacters);
  const int64_t Base = FromStart ? 1 : V.FirstColumn;  // the column of Got.Chars[0]
  const lines::RowText Got =
      L.Source.Characters(Line, Base, FromStart ? lines::MaxRowCharacters : static_cast<size_t>(Columns));
  if (Got.Failure != lines::Fault::None) FatalFault(L.Source, Got.Failure);
  const size_t Skip = std::min(Got.Count, static_cast<size_t>(V.FirstColumn - Base));
  const size_t Count = std::min(Got.Count - Skip, static_cast<size_t>(Columns));
  if (Got.More || Got.Count > Skip + Count) L.Live.RowsGoOn = true;
  const std::string_view Text(reinterpret_cast<const char*>(Got.Chars + Skip), Count);
  if (Got.Colours != nullptr) {
    OutTextInColours(Got.Chars + Skip, Got.Colours + Skip, Count);
  } else {
    graph::OutText(Text);
  }
  if (Matches) DrawMatches(L, Got, Base, FromStart, X, Y);
  graph::MoveTo(1, Y + graph::TextHeight(Text));
}

void LineUp(Lister& L) {
  if (L.ViewState.TopLine <= 1) return;
  --L.ViewState.TopLine;
  RedrawScreen(L);
}

void LineDown(Lister& L) {
  View& V = L.ViewState;
  const int64_t Distance = L.Rules.LineDownDistance > 0 ? L.Rules.LineDownDistance : V.RowsPerScreen - 1;
  if (int64_t{V.TopLine} + Distance >= V.LineCount) return;
  ++V.TopLine;
  RedrawScreen(L);
}

void PageUp(Lister& L) {
  View& V = L.ViewState;
  if (V.TopLine <= 1) return;
  const int64_t Target = int64_t{V.TopLine} - V.RowsPerScreen - L.Rules.PageUpExtra;
  V.TopLine = Target > 1 ? static_cast<uint32_t>(Target) : 1;
  RedrawScreen(L);
}

void PageDown(Lister& L) {
  View& V = L.ViewState;
  if (V.TopLine >= V.LastTopLine) return;
  // A page keeps one row of the last in view; a screen of one row has none to keep.
  const int64_t Target = int64_t{V.TopLine} + (V.RowsPerScreen > 1 ? V.RowsPerScreen - 1 : 1);
  const uint32_t Limit = L.Rules.PageDownToLastTop ? V.LastTopLine : V.LineCount;
  V.TopLine = Target >= Limit ? Limit : static_cast<uint32_t>(Target);
  RedrawScreen(L);
}

void ScrollLeft(Lister& L) {
  View& V = L.ViewState;
  if (V.FirstColumn <= 1) return;
  const int64_t Target = V.FirstColumn - ColumnStep;
  V.FirstColumn = Target < 1 ? 1 : Target;
  RedrawScreen(L);
}

void ScrollRight(Lister& L) {
  View& V = L.ViewState;
  const int64_t Largest = LargestFirstColumn(L);
  if (V.FirstColumn >= Largest) return;
  V.FirstColumn = Largest - V.FirstColumn < ColumnStep ? Largest : V.FirstColumn + ColumnStep;
  RedrawScreen(L);
}

void GoTop(Lister& L) {
  View& V = L.ViewState;
  if (V.TopLine <= 1 && V.FirstColumn <= 1) return;
  V.TopLine = 1;
  V.FirstColumn = 1;
  RedrawScreen(L);
}

void GoBottom(Lister& L) {
  View& V = L.ViewState;
  if (V.TopLine >= V.LastTopLine && V.FirstColumn <= 1) return;
  V.TopLine = V.LastTopLine;
  V.FirstColumn = 1;
  RedrawScreen(L);
}

void NextColour(Lister& L) {
  const uint16_t Colour = graph::GetColor();
  graph::SetColor(Colour == LastColour ? FirstColour : Colour + 1);
  RedrawScreen(L);
}

void PrevColour(Lister& L) {
  const uint16_t Colour = graph::GetColor();
  graph::SetColor(Colour == FirstColour ? LastColour : Colour - 1);
  RedrawScreen(L);
}

}  // namespace lister
