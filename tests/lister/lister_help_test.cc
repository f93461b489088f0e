// The help panel: its rectangle and text on each adapter's screen and terminal size, the screen
// put back after it, the colours around it and the input that closes it.
#include <string>
#include <vector>

#include "lister/help.h"
#include "lister/state.h"
#include "lister/view.h"
#include "platform/graph/graph.h"
#include "platform/input/input.h"
#include "tests/lister/harness.h"

namespace lister_test {
namespace {

const std::vector<std::string> PanelLines = {
    "**********************************", "* Move Up          <Up Arrow>    *",
    "* Move Down        <Down Arrow>  *", "* Move Left        <Left Arrow>  *",
    "* Move Right       <Right Arrow> *", "* Page Up          <PgUp>        *",
    "* Page Down        <PgDn>        *", "* Top of file      <Home>        *",
    "* Bottom of file   <End>         *", "* Set marker 0..9  <CtrlK>#      *",
    "* Goto marker 0..9 <CtrlQ>#      *", "* Print File       <AltP>        *",
    "* Exit             <Esc>         *", "**********************************",
};

constexpr platform::KeyCode KeyEnter = 0x1C0D, KeyEsc = 0x011B, Probe = 0x3920;

// A screen as an adapter's mode gives it (Width_px 0) or as a terminal's size does.
struct Geometry {
  const char* Name;
  int16_t Driver, Mode;
  int Width_px, Height_px;
  int Left, Top, Right, Bottom;
  int TextX, TextY;
};

const Geometry Geometries[] = {
    {"CGA 640x200", graph::CGA, graph::CGAHi, 0, 0, 58, 25, 354, 153, 71, 39},
    {"EGA 640x350", graph::EGA, graph::EGAHi, 0, 0, 58, 55, 354, 183, 71, 69},
    {"VGA 640x480", graph::VGA, graph::VGAHi, 0, 0, 58, 81, 354, 209, 71, 95},
    {"Hercules 720x348", graph::HercMono, graph::HercMonoHi, 0, 0, 66, 55, 362, 183, 79, 69},
    {"AT&T 640x400", graph::ATT400, graph::ATT400Hi, 0, 0, 58, 65, 354, 193, 71, 79},
    {"3270 PC 720x350", graph::PC3270, graph::PC3270Hi, 0, 0, 66, 55, 362, 183, 79, 69},
    {"terminal 80x25", graph::Detect, 0, 640, 200, 58, 25, 354, 153, 71, 39},
    {"terminal 80x60", graph::Detect, 0, 640, 480, 58, 81, 354, 209, 71, 95},
    {"terminal 200x50", graph::Detect, 0, 1600, 400, 164, 65, 460, 193, 177, 79},
    {"terminal 300x100", graph::Detect, 0, 2400, 800, 253, 145, 549, 273, 266, 159},
};

class HelpTest : public ScreenTest {
 protected:
  int Width() { return graph::GetMaxX() + 1; }
  uint8_t Pixel(const std::vector<uint8_t>& S, int X, int Y) {
    return S[static_cast<size_t>(Y) * Width() + X];
  }
};

TEST_F(HelpTest, EveryLineLiesOnThePanelAndClosingItPutsTheWholeScreenBack) {
  for (const Geometry& G : Geometries) {
    SCOPED_TRACE(G.Name);
    if (G.Width_px == 0) {
      ReopenGraph(G.Driver, G.Mode);
    } else {
      ReopenGraphAtSize(G.Width_px, G.Height_px);
    }
    if (L == nullptr) StoreNumberedLines(100);
    lister::RedrawScreen(*L);
    const std::vector<uint8_t> Before = Screen();
    const CellPicture CellsBefore = Cells();
    Dev->QueueKeys({KeyEnter, Probe});

    lister::ShowHelp(*L);

    const std::vector<uint8_t>& During = ScreenWhenRead(KeyEnter);
    // The rectangle is filled with colour 14 to its inclusive corners and not one pixel beyond.
    EXPECT_EQ(Pixel(During, G.Left, G.Top), graph::Yellow);
    EXPECT_EQ(Pixel(During, G.Right, G.Bottom), graph::Yellow);
    EXPECT_EQ(Pixel(During, G.Right, G.Top), graph::Yellow);
    EXPECT_NE(Pixel(During, G.Left - 1, G.Top), graph::Yellow);
    EXPECT_NE(Pixel(During, G.Right + 1, G.Bottom), graph::Yellow);
    EXPECT_NE(Pixel(During, G.Left, G.Bottom + 1), graph::Yellow);
    EXPECT_NE(Pixel(During, G.Left, G.Top - 1), graph::Yellow);
    // Every line in colour 1, and every cell of it on the panel's colour.
    const CellPicture& Shown = CellsWhenRead(KeyEnter);
    for (int Line = 0; Line < 14; ++Line) {
      const int Y = G.TextY + 8 * Line;
      EXPECT_EQ(TextIn(Shown, G.TextX, Y, graph::Blue), PanelLines[Line]) << "line " << Line + 1;
      const int Row = (Y + 4) / 8, FirstCol = (G.TextX + 4) / 8;
      for (int Col = FirstCol; Col < FirstCol + 34; ++Col)
        EXPECT_EQ(Shown.Cells[static_cast<size_t>(Row) * Shown.Columns + Col].Back, graph::Yellow)
            << "line " << Line + 1 << ", column " << Col - FirstCol + 1;
    }

    // Afterwards the screen is exactly as before, pixels and cells.
    EXPECT_EQ(Screen(), Before);
    EXPECT_EQ(Cells().Cells, CellsBefore.Cells);
    EXPECT_EQ(platform::ReadKeyOrButton(), Probe);  // the key that closed it was taken, no more
  }
}

TEST_F(HelpTest, OnAScreenTooSmallForItThePanelIsCutAtTheEdges) {
  // 15 x 6 cells: the panel would start left of and above the screen and end beyond it.
  ReopenGraphAtSize(120, 48);
  StoreNumberedLines(10);
  lister::RedrawScreen(*L);
  const std::vector<uint8_t> Before = Screen();
  Dev->QueueKeys({KeyEnter});
  lister::ShowHelp(*L);
  const std::vector<uint8_t>& During = ScreenWhenRead(KeyEnter);
  EXPECT_EQ(Pixel(During, 0, 0), graph::Yellow);
  EXPECT_EQ(Pixel(During, 119, 47), graph::Yellow);
  EXPECT_EQ(Screen(), Before);
}

TEST_F(HelpTest, ColoursAreBackAfterIt) {
  StoreNumberedLines(100);
  graph::SetColor(graph::LightRed);
  lister::RedrawScreen(*L);
  Dev->QueueKeys({KeyEsc});
  lister::ShowHelp(*L);
  EXPECT_EQ(graph::GetColor(), graph::LightRed);
  EXPECT_EQ(graph::GetBkColor(), graph::Black);
  EXPECT_EQ(TextAt(71, 95 + 13 * 8), "") << "nothing of the panel stays";
  lister::LineDown(*L);
  EXPECT_EQ(RowText(1), "line 2");
  EXPECT_EQ(RowColour(1), graph::LightRed);
}

TEST_F(HelpTest, AnyButtonClosesIt) {
  StoreNumberedLines(10);
  lister::RedrawScreen(*L);
  // A waiting key goes before a waiting button, so the second input is a button too.
  Dev->QueueButtons(platform::ButtonMaskRight);
  Dev->QueueButtons(platform::ButtonMaskLeft);
  lister::ShowHelp(*L);
  EXPECT_EQ(platform::ReadKeyOrButton(), 0xEF00);
  EXPECT_EQ(L->ViewState.TopLine, 1);
}

}  // namespace
}  // namespace lister_test
