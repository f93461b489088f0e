// Reading the graphics screen back as character cells, and the terminal output for changed cells.
// The screens are drawn with the graphics library itself on the memory device, 640x200 pixels =
// 80x25 cells, the way the lister draws them: rows at x 0 and x 1, the help panel's bar and text
// at positions that are not multiples of 8.
#include "platform/terminal/termcells.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/graph/font8x8.h"
#include "platform/graph/graph.h"
#include "platform/input/memorydevice.h"

namespace {

using platform::TermCell;

constexpr int Columns = 80;
constexpr int Rows = 25;

class TermCellsTest : public testing::Test {
 protected:
  void SetUp() override {
    graph::UseDevice(&Dev);
    for (const graph::DriverImage* Image : {&graph::CgaDriverImage, &graph::EgaVgaDriverImage})
      ASSERT_GE(graph::RegisterBGIdriver(Image), 0);
    int16_t Driver = graph::CGA, Mode = graph::CGAHi;  // 640x200
    graph::InitGraph(Driver, Mode, "");
    ASSERT_EQ(graph::GraphResult(), graph::grOk);
    graph::ClearDevice();
  }
  void TearDown() override { graph::CloseGraph(); }

  std::vector<TermCell> Read() {
    std::vector<TermCell> Cells;
    platform::ReadCells(graph::FrameBuffer(), 640, 200, Cells);
    EXPECT_EQ(Cells.size(), static_cast<size_t>(Columns * Rows));
    return Cells;
  }
  static const TermCell& At(const std::vector<TermCell>& Cells, int Col, int Row) {
    return Cells[Row * Columns + Col];
  }
  // The characters of one row of cells, Length of them from Col.
  static std::string Text(const std::vector<TermCell>& Cells, int Row, int Col = 0, int Length = Columns) {
    std::string Out;
    for (int C = Col; C < Col + Length; ++C) Out += static_cast<char>(At(Cells, C, Row).Char);
    return Out;
  }

  void DrawText(int X, int Y, const std::string& Text, uint16_t Colour = graph::White) {
    graph::SetColor(Colour);
    graph::MoveTo(X, Y);
    graph::OutText(Text);
  }

  platform::MemoryDevice Dev;
};

TEST_F(TermCellsTest, TextGoesToTheNearestCell) {
  struct Case {
    int X, Y;
    int Col, Row;
  } Cases[] = {
      {0, 0, 0, 0},  {1, 8, 0, 1},   {71, 39, 9, 5}, {3, 16, 0, 2},
      {4, 16, 1, 2}, {12, 20, 2, 3}, {20, 43, 3, 5}, {633, 192, 79, 24},
  };
  for (const Case& C : Cases) {
    graph::ClearDevice();
    DrawText(C.X, C.Y, "Ab");
    const std::vector<TermCell> Cells = Read();
    EXPECT_EQ(Text(Cells, C.Row, C.Col, C.Col + 2 <= Columns ? 2 : 1),
              std::string("Ab").substr(0, C.Col + 2 <= Columns ? 2 : 1))
        << "text at (" << C.X << "," << C.Y << ")";
    int Others = 0;
    for (const TermCell& Cell : Cells) Others += Cell.Char != ' ';
    EXPECT_EQ(Others, C.Col + 2 <= Columns ? 2 : 1) << "text at (" << C.X << "," << C.Y << ")";
  }
}

TEST_F(TermCellsTest, ListerScreenWithHelpPanel) {
  // The view: row 1 at (0,0), every later row at (1, 8k).
  std::vector<std::string> Lines;
  for (int Row = 0; Row < 23; ++Row) {
    std::string Line =
        "Line " + std::to_string(Row + 1) + " of a file with words, #$%&, box \xC4\xC4\xB3 and \xDB blocks";
    Line.resize(Columns, '=');
    Lines.push_back(Line);
    DrawText(Row == 0 ? 0 : 1, 8 * Row, Line);
  }
  std::vector<TermCell> Cells = Read();
  for (int Row = 0; Row < 23; ++Row) EXPECT_EQ(Text(Cells, Row), Lines[Row]) << "row " << Row;
  EXPECT_EQ(At(Cells, 0, 0).Fore, graph::White);
  EXPECT_EQ(At(Cells, 0, 0).Back, graph::Black);
  EXPECT_EQ(Text(Cells, 23), std::string(Columns, ' '));

  // The help panel as the lister draws it on 640x200: the bar at (58,25)-(354,153) in yellow,
  // text in blue from (71,39).
  const uint32_t Size = graph::ImageSize(58, 25, 354, 153);
  std::vector<uint8_t> Saved(Size);
  graph::GetImage(58, 25, 354, 153, Saved.data());
  graph::SetFillStyle(graph::SolidFill, graph::Yellow);
  graph::Bar(58, 25, 354, 153);
  const std::string PanelLine = "* Move Up          <Up Arrow>    *";
  for (int K = 0; K < 14; ++K)
    DrawText(71, 39 + 8 * K, K == 0 || K == 13 ? std::string(34, '*') : PanelLine, graph::Blue);
  Cells = Read();
  // The panel's text from (71,39) lands on cells 9.. of rows 5..18, blue on yellow.
  for (int K = 0; K < 14; ++K) {
    EXPECT_EQ(Text(Cells, 5 + K, 9, 34), K == 0 || K == 13 ? std::string(34, '*') : PanelLine)
        << "panel line " << K;
    EXPECT_EQ(At(Cells, 10, 5 + K).Back, graph::Yellow);
  }
  EXPECT_EQ(At(Cells, 9, 6).Fore, graph::Blue);
  // The bar covers the cells whose pixels it covers for the most part, 7..43 of rows 3..18; inside
  // its margins they are plain yellow cells. (The cells on its edges may keep bits of what the
  // bar covered there.)
  for (int Row = 4; Row <= 17; ++Row) EXPECT_EQ(At(Cells, 8, Row), (TermCell{' ', 7, graph::Yellow})) << Row;
  for (int Col = 8; Col <= 42; ++Col) EXPECT_EQ(At(Cells, Col, 4), (TermCell{' ', 7, graph::Yellow})) << Col;
  // Text beside and below the bar, wholly outside it, is untouched.
  for (int Row : {0, 1, 2, 20, 21, 22}) EXPECT_EQ(Text(Cells, Row), Lines[Row]) << "row " << Row;
  for (int Row = 3; Row <= 18; ++Row)
    EXPECT_EQ(Text(Cells, Row, 46, 34), Lines[Row].substr(46)) << "row " << Row;

  // Putting the saved image back gives the view again, cell for cell.
  graph::PutImage(58, 25, Saved.data(), graph::NormalPut);
  Cells = Read();
  for (int Row = 0; Row < 23; ++Row) EXPECT_EQ(Text(Cells, Row), Lines[Row]) << "row " << Row;
}

TEST_F(TermCellsTest, GlyphsCutByTheScreensEdgeAreStillRead) {
  // Full rows drawn at x 1, as the lister draws every row after the first: the last glyph of each
  // loses its right-hand pixel column to the screen's edge. Every byte with a visible glyph shows
  // in the last column of some row, on a line of other text.
  std::vector<std::string> Lines;
  for (int Row = 1; Row < Rows; ++Row) {
    std::string Line = "Line " + std::to_string(Row) + " ";
    while (Line.size() < Columns - 1) Line += static_cast<char>('a' + Line.size() % 26);
    Lines.push_back(Line);
  }
  std::vector<int> Bytes;
  for (int Byte = 1; Byte < 255; ++Byte)
    if (Byte != ' ') Bytes.push_back(Byte);
  for (size_t First = 0; First < Bytes.size(); First += Rows - 1) {
    graph::ClearDevice();
    for (int Row = 1; Row < Rows; ++Row) {
      std::string Line = Lines[Row - 1];
      const size_t Index = First + Row - 1;
      Line += static_cast<char>(Index < Bytes.size() ? Bytes[Index] : 'z');
      DrawText(1, 8 * Row, Line);
    }
    const std::vector<TermCell> Cells = Read();
    for (int Row = 1; Row < Rows; ++Row) {
      const size_t Index = First + Row - 1;
      const int Byte = Index < Bytes.size() ? Bytes[Index] : 'z';
      EXPECT_EQ(Text(Cells, Row, 0, Columns - 1), Lines[Row - 1]) << "row " << Row;
      EXPECT_EQ(At(Cells, Columns - 1, Row).Char, Byte) << "byte " << Byte << " in the last column";
    }
  }
  // Glyphs cut by the bottom edge and by the left edge.
  graph::ClearDevice();
  DrawText(1, 8 * Rows - 7, "The bottom row cut");
  DrawText(-1, 80, "Hello, left edge");
  const std::vector<TermCell> Cells = Read();
  EXPECT_EQ(Text(Cells, Rows - 1, 0, 18), "The bottom row cut");
  EXPECT_EQ(Text(Cells, 10, 0, 16), "Hello, left edge");
}

TEST_F(TermCellsTest, ColoursAndBlocks) {
  // A full block is a glyph in a line of text; a filled area is spaces on its colour.
  DrawText(1, 8, "a\xDB\xDB b", graph::LightRed);
  graph::SetFillStyle(graph::SolidFill, graph::Green);
  graph::Bar(160, 80, 319, 159);
  const std::vector<TermCell> Cells = Read();
  EXPECT_EQ(At(Cells, 0, 1), (TermCell{'a', graph::LightRed, graph::Black}));
  EXPECT_EQ(At(Cells, 1, 1), (TermCell{0xDB, graph::LightRed, graph::Black}));
  EXPECT_EQ(At(Cells, 2, 1), (TermCell{0xDB, graph::LightRed, graph::Black}));
  EXPECT_EQ(At(Cells, 3, 1), (TermCell{' ', 7, graph::Black}));
  EXPECT_EQ(At(Cells, 4, 1), (TermCell{'b', graph::LightRed, graph::Black}));
  for (int Row = 10; Row < 20; ++Row)
    for (int Col = 19; Col <= 40; ++Col) {
      const bool Inside = Col >= 20 && Col < 40;
      EXPECT_EQ(At(Cells, Col, Row),
                (TermCell{' ', 7, static_cast<uint8_t>(Inside ? graph::Green : graph::Black)}))
          << Col << "," << Row;
    }
}

// The help panel over a full screen of text at the terminal sizes users have, drawn into a
// framebuffer of that size with the panel's geometry: the bar's edges fall inside text rows.
TEST(TermCellsPanel, NoStrayBlocksAroundTheBar) {
  struct Size {
    int Columns, Rows;
  } Sizes[] = {{80, 25}, {100, 30}, {132, 43}};
  for (const Size& S : Sizes) {
    const int W = 8 * S.Columns, H = 8 * S.Rows;
    std::vector<uint8_t> Pixels(static_cast<size_t>(W) * H, graph::Black);
    const auto Draw = [&](int X, int Y, const std::string& Text, uint8_t Colour) {
      for (unsigned char C : Text) {
        for (int R = 0; R < 8; ++R)
          for (int Col = 0; Col < 8; ++Col)
            if ((platform::Font8x8[C][R] & (0x80 >> Col)) && X + Col >= 0 && X + Col < W && Y + R < H)
              Pixels[static_cast<size_t>(Y + R) * W + X + Col] = Colour;
        X += 8;
      }
    };
    std::string Line;
    for (int N = 0; static_cast<int>(Line.size()) < S.Columns + 8; ++N)
      Line += "screen drawn with the font, ";
    for (int Row = 0; Row < S.Rows - 2; ++Row)
      Draw(Row == 0 ? 0 : 1, 8 * Row, Line.substr(Row % 7), graph::White);
    const int Left = (W - 1) / 11, Top = (W - 1) / 25, Right = Left + 8 * 37, Bottom = Top + 16 * 8;
    for (int Y = Top; Y <= Bottom; ++Y)
      for (int X = Left; X <= Right; ++X) Pixels[static_cast<size_t>(Y) * W + X] = graph::Yellow;
    const std::string PanelLine = "* Move Up          <Up Arrow>    *";
    for (int K = 0; K < 14; ++K)
      Draw((W - 1) / 9, (H - 1) / 5 + 8 * K, K == 0 || K == 13 ? std::string(34, '*') : PanelLine,
           graph::Blue);
    std::vector<TermCell> Cells;
    platform::ReadCells(Pixels.data(), W, H, Cells);
    for (int Row = 0; Row < S.Rows; ++Row)
      for (int Col = 0; Col < S.Columns; ++Col) {
        const TermCell& Cell = Cells[static_cast<size_t>(Row) * S.Columns + Col];
        EXPECT_NE(Cell.Char, 0xDB) << S.Columns << "x" << S.Rows << ": a full block at " << Col << "," << Row;
      }
    // Spaces that the bar's top edge barely touches stay spaces on black.
    const int EdgeRow = Top / 8;
    if (Top % 8 != 7) continue;
    for (int Col = Left / 8 + 1; Col < Right / 8; ++Col) {
      const TermCell& Cell = Cells[static_cast<size_t>(EdgeRow) * S.Columns + Col];
      if (Line[(EdgeRow % 7) + Col] == ' ') {
        EXPECT_EQ(Cell, (TermCell{' ', 7, graph::Black})) << Col;
      }
    }
  }
}

TEST(TermCellChanges, SendsOnlyWhatChangedInAnsiColours) {
  // 3 x 2 cells.
  std::vector<TermCell> Shown(6), Wanted(6);
  std::string Out;
  platform::AppendCellChanges({}, Wanted, 3, 2, Out);
  EXPECT_EQ(Out, "\x1b[1;1H\x1b[37;40m   \x1b[2;1H   ") << "everything when the screen is unknown";

  Wanted[4] = TermCell{0xB3, graph::Yellow, graph::Blue};  // PC yellow 14 on blue 1
  Wanted[5] = TermCell{0x01, graph::Red, graph::LightGray};
  Out.clear();
  platform::AppendCellChanges(Shown, Wanted, 3, 2, Out);
  EXPECT_EQ(Out, "\x1b[2;2H\x1b[93;44m\u2502\x1b[31;47m\u263A");

  Out.clear();
  platform::AppendCellChanges(Wanted, Wanted, 3, 2, Out);
  EXPECT_EQ(Out, "");
}

}  // namespace
