// The text plane that the graphics library keeps beside the pixels, as the memory device is handed
// it: a table of drawing operations on an 80 x 25 cell screen (640 x 200), each with the cells it
// must leave and the number of cells it may change.
#include "platform/graph/textplane.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/graph/graph.h"
#include "platform/memorydevice/memorydevice.h"

namespace {

using namespace graph;
using platform::TextCell;

// Judges drawing calls by the cells the memory device receives, not by pixels. The fixture opens a
// 640 x 200 screen on that device for each test. One test runs a table of small cases on a shared
// screen, clearing it before each, then compares chosen cells and a total count. The other draws a
// full view, saves the area a panel will cover, draws the panel and puts the area back, checking
// the cells before and after.
constexpr int Columns = 80, Rows = 25;
constexpr TextCell Blank{' ', 0, 0};

struct Expected {
  int Col, Row;
  TextCell Cell;
};

struct Case {
  const char* Name;
  std::function<void()> Draw;
  std::vector<Expected> Cells;  // cells that must hold these
  int Changed;                  // cells that are not blanks on black afterwards
};

// The expected cells round to the nearest one: column (X + 4) / 8 and row (Y + 4) / 8, rounded
// down. So (71, 39) is cell (9, 5), X 3 stays in column 0, and X -5 gives column -1, off the
// screen.
void Text(int X, int Y, const std::string& Chars, uint16_t Colour = White) {
  SetColor(Colour);
  MoveTo(X, Y);
  OutText(Chars);
}

// A cell is expected to change only if the bar covers its centre, about pixel 4 of 8. X 58 to 354
// takes columns 7 (centre 60) to 43 (centre 348), and Y 25 to 153 takes rows 3 to 18: 37 x 16
// cells.
void FillBar(int X1, int Y1, int X2, int Y2, uint16_t Colour) {
  SetFillStyle(SolidFill, Colour);
  Bar(X1, Y1, X2, Y2);
}

class TextPlaneTest : public testing::Test {
 protected:
  // The device and driver images must be in place before InitGraph. The size checks come last
  // because every expected cell assumes 80 x 25.
  void SetUp() override {
    UseDevice(&Dev);
    for (const DriverImage* Image : {&CgaDriverImage, &EgaVgaDriverImage})
      ASSERT_GE(RegisterBGIdriver(Image), 0);
    int16_t Driver = CGA, Mode = CGAHi;
    InitGraph(Driver, Mode, "");
    ASSERT_EQ(GraphResult(), grOk);
    ASSERT_EQ(Dev.Columns(), Columns);
    ASSERT_EQ(Dev.Rows(), Rows);
  }
  void TearDown() override { CloseGraph(); }

  // A space on blue or yellow counts as changed too. The total catches stray changes in cells that
  // a case does not list.
  int ChangedCells() const {
    int N = 0;
    for (const TextCell& Cell : Dev.Cells()) N += !(Cell == Blank);
    return N;
  }

  platform::MemoryDevice Dev;
};

TEST_F(TextPlaneTest, OperationsKeepTheCells) {
  const TextCell A{'A', White, Black}, B{'b', White, Black};
  const TextCell Yellow14{' ', Yellow, Yellow};
  // A saved image of the text "Hi" at cell (2, 1), for the cases that put it back.
  static std::vector<uint8_t> Saved;
  // This leaves "Hi" on the screen as well, so each case covers or clears it before PutImage. The
  // 16 x 8 pixels hold exactly two cells.
  const auto SaveHi = [] {
    Text(16, 8, "Hi");
    Saved.assign(ImageSize(16, 8, 31, 15), 0);
    GetImage(16, 8, 31, 15, Saved.data());
  };
  const Case Cases[] = {
      {"ClearDevice blanks every cell in the background colour",
       [] {
         SetBkColor(Blue);
         ClearDevice();
       },
       {{0, 0, {' ', Blue, Blue}}, {79, 24, {' ', Blue, Blue}}, {40, 12, {' ', Blue, Blue}}},
       Columns * Rows},
      {"text at a cell's corner", [] { Text(0, 0, "Ab"); }, {{0, 0, A}, {1, 0, B}}, 2},
      {"the lister's later rows at x 1", [] { Text(1, 8, "Ab"); }, {{0, 1, A}, {1, 1, B}}, 2},
      {"the help text at (71, 39)", [] { Text(71, 39, "Ab"); }, {{9, 5, A}, {10, 5, B}}, 2},
      {"3 pixels right stays, 4 goes to the next cell",
       [] {
         Text(3, 16, "A");
         Text(12, 20, "b");
       },
       {{0, 2, A}, {2, 3, B}},
       2},
      {"half a cell off the left edge still lands in column 0",
       [] { Text(-4, 0, "Ab"); },
       {{0, 0, A}, {1, 0, B}},
       2},
      {"more than half off loses the first character", [] { Text(-5, 0, "Ab"); }, {{0, 0, B}}, 1},
      {"at the bottom right corner only what lands", [] { Text(633, 192, "Ab"); }, {{79, 24, A}}, 1},
      {"off the bottom edge nothing", [] { Text(0, 197, "Ab"); }, {}, 0},
      {"a blank glyph leaves the cell as it was",
       [] {
         Text(0, 0, "xyz");
         // The explicit length 3 keeps the zero byte, where a plain literal would end. Only 'a'
         // replaces a letter; the space, zero and 0xFF leave 'y' and 'z' in White.
         Text(0, 0, std::string("a \0", 3) + "\xFF", Green);
       },
       {{0, 0, {'a', Green, Black}}, {1, 0, {'y', White, Black}}, {2, 0, {'z', White, Black}}},
       3},
      {"text on a bar keeps the bar's background",
       [] {
         FillBar(0, 0, 639, 7, Yellow);
         Text(8, 0, "A", Blue);
       },
       {{1, 0, {'A', Blue, Yellow}}, {0, 0, Yellow14}},
       Columns},
      {"a bar blanks the cells whose centre it covers",
       [] { FillBar(58, 25, 354, 153, Yellow); },
       {{7, 3, Yellow14},
        {43, 3, Yellow14},
        {7, 18, Yellow14},
        {43, 18, Yellow14},
        {6, 3, Blank},
        {44, 3, Blank},
        {7, 2, Blank},
        {7, 19, Blank}},
       37 * 16},
      {"a glyph the bar only grazes is kept whole",
       [] {
         Text(0, 16, "Ab");
         // Row 2 has its centre near Y 20, just above the bar, so its letters stay. Rows 3 and 4
         // are covered in two columns each.
         FillBar(0, 21, 15, 40, Yellow);
       },
       {{0, 2, A}, {1, 2, B}, {0, 3, Yellow14}},
       2 + 2 * 2},
      {"a bar too thin to cover a centre changes no cell", [] { FillBar(0, 5, 639, 10, Yellow); }, {}, 0},
      {"EmptyFill bars in the background colour",
       [] {
         Text(0, 0, "Ab");
         // An empty fill paints in the background colour, so Red has no effect and the cells end
         // equal to Blank.
         SetFillStyle(EmptyFill, Red);
         Bar(0, 0, 15, 7);
       },
       {{0, 0, Blank}, {1, 0, Blank}},
       0},
      {"an image puts its cells back where they were",
       [SaveHi] {
         SaveHi();
         FillBar(0, 0, 639, 199, Red);
         PutImage(16, 8, Saved.data(), NormalPut);
       },
       {{2, 1, {'H', White, Black}}, {3, 1, {'i', White, Black}}, {1, 1, {' ', Red, Red}}},
       Columns * Rows},
      {"and elsewhere, by the same rule as text",
       [SaveHi] {
         SaveHi();
         ClearDevice();
         // (627 + 4) / 8 is column 78 and (194 + 4) / 8 is row 24, so both letters just fit.
         PutImage(627, 194, Saved.data(), NormalPut);
       },
       {{78, 24, {'H', White, Black}}, {79, 24, {'i', White, Black}}},
       2},
      {"partly off the screen",
       [SaveHi] {
         SaveHi();
         ClearDevice();
         // 'H' falls in column -1 and is lost, while 'i' lands in column 0.
         PutImage(-8, 0, Saved.data(), NormalPut);
       },
       {{0, 0, {'i', White, Black}}},
       1},
  };
  for (const Case& C : Cases) {
    // The background colour outlives a case, and ClearDevice fills with it, so black must be set
    // first.
    SetBkColor(Black);
    ClearDevice();
    C.Draw();
    for (const Expected& E : C.Cells)
      EXPECT_EQ(Dev.CellAt(E.Col, E.Row), E.Cell) << C.Name << ": cell (" << E.Col << ", " << E.Row << ")";
    EXPECT_EQ(ChangedCells(), C.Changed) << C.Name;
  }
}

// The help panel as the lister draws it on 80 x 25 cells, and the view under it back afterwards.
TEST_F(TextPlaneTest, HelpPanelOverTheViewAndBack) {
  std::vector<std::string> Lines;
  for (int Row = 0; Row < 23; ++Row) {
    std::string Line = "Line " + std::to_string(Row + 1) + " {a} i,j; void i,j; \xC4\xB3\xDB";
    Line.resize(Columns, '~');
    Lines.push_back(Line);
    // From X 1 the 80th character starts at 633 and still lands in column 79.
    Text(Row == 0 ? 0 : 1, 8 * Row, Line);
  }
  std::vector<uint8_t> Saved(ImageSize(58, 25, 354, 153));
  GetImage(58, 25, 354, 153, Saved.data());
  FillBar(58, 25, 354, 153, Yellow);
  const std::string PanelLine = "* Move Up          <Up Arrow>    *";
  // The 14 lines land in rows 5 to 18, and 34 characters from column 9 end at column 42.
  for (int K = 0; K < 14; ++K)
    Text(71, 39 + 8 * K, K == 0 || K == 13 ? std::string(34, '*') : PanelLine, Blue);
  for (int Row = 0; Row < Rows; ++Row) {
    const std::string Want = Row < 23 ? Lines[Row] : std::string(Columns, ' ');
    for (int Col = 0; Col < Columns; ++Col) {
      const TextCell Cell = Dev.CellAt(Col, Row);
      const bool InBar = Col >= 7 && Col <= 43 && Row >= 3 && Row <= 18;
      const bool InText = Col >= 9 && Col <= 42 && Row >= 5 && Row <= 18;
      if (InText) {
        const std::string& Panel = Row == 5 || Row == 18 ? std::string(34, '*') : PanelLine;
        const auto Char = static_cast<uint8_t>(Panel[Col - 9]);
        // A space in the panel leaves the bar's own cell, yellow on yellow, with no trace of Blue.
        ASSERT_EQ(Cell, (Char == ' ' ? TextCell{' ', Yellow, Yellow} : TextCell{Char, Blue, Yellow}))
            << Col << "," << Row;
      } else if (InBar) {
        ASSERT_EQ(Cell, (TextCell{' ', Yellow, Yellow})) << Col << "," << Row;
      } else {
        ASSERT_EQ(Cell.Char, static_cast<uint8_t>(Want[Col])) << Col << "," << Row;
      }
    }
  }
  PutImage(58, 25, Saved.data(), NormalPut);
  for (int Row = 0; Row < Rows; ++Row)
    EXPECT_EQ(Dev.RowChars(Row), Row < 23 ? Lines[Row] : std::string(Columns, ' ')) << Row;
}

}  // namespace
