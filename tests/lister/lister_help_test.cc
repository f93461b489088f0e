// The help panel: its rectangle and text on each screen size, what stays on the screen after it,
// the colours around it and the input that closes it.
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

struct Geometry {
  const char* Name;
  int16_t Driver, Mode;
  int Left, Top, Right, Bottom;
  int TextX, TextY;
  int LinesInside;  // lines drawn wholly inside the rectangle
};

const Geometry Geometries[] = {
    {"640x200", graph::VGA, graph::VGALo, 58, 25, 354, 153, 71, 39, 14},
    {"640x350", graph::EGA, graph::EGAHi, 58, 25, 354, 153, 71, 69, 10},
    {"640x480", graph::VGA, graph::VGAHi, 58, 25, 354, 153, 71, 95, 7},
    {"720x348", graph::HercMono, graph::HercMonoHi, 65, 28, 361, 156, 79, 69, 11},
};

class HelpTest : public ScreenTest {
 protected:
  int Width() { return graph::GetMaxX() + 1; }
  uint8_t Pixel(const std::vector<uint8_t>& S, int X, int Y) {
    return S[static_cast<size_t>(Y) * Width() + X];
  }
};

TEST_F(HelpTest, PanelGeometryAndWhatStaysAfterIt) {
  for (const Geometry& G : Geometries) {
    SCOPED_TRACE(G.Name);
    ReopenGraph(G.Driver, G.Mode);
    if (lister::Lines == nullptr) StoreNumberedLines(100);
    lister::RedrawScreen();
    const std::vector<uint8_t> Before = Screen();
    Dev->QueueKeys({KeyEnter, Probe});

    lister::ShowHelp();

    const std::vector<uint8_t>& During = ScreenWhenRead(KeyEnter);
    // The rectangle is filled with colour 14 to its inclusive corners and not one pixel beyond.
    EXPECT_EQ(Pixel(During, G.Left, G.Top), graph::Yellow);
    EXPECT_EQ(Pixel(During, G.Right, G.Bottom), graph::Yellow);
    EXPECT_EQ(Pixel(During, G.Right, G.Top), graph::Yellow);
    EXPECT_NE(Pixel(During, G.Left - 1, G.Top), graph::Yellow);
    EXPECT_NE(Pixel(During, G.Right + 1, G.Bottom), graph::Yellow);
    EXPECT_NE(Pixel(During, G.Left, G.Bottom + 1), graph::Yellow);
    EXPECT_NE(Pixel(During, G.Left, G.Top - 1), graph::Yellow);
    for (int Line = 0; Line < 14; ++Line) {
      const int Y = G.TextY + 8 * Line;
      EXPECT_EQ(TextIn(CellsWhenRead(KeyEnter), G.TextX, Y, graph::Blue), PanelLines[Line])
          << "line " << Line + 1;
    }

    // Afterwards the rectangle shows what it showed before; lines below it stay over the view.
    const std::vector<uint8_t> After = Screen();
    for (int Y = 0; Y <= graph::GetMaxY(); ++Y) {
      for (int X = 0; X < Width(); ++X) {
        const bool InRectangle = X >= G.Left && X <= G.Right && Y >= G.Top && Y <= G.Bottom;
        if (InRectangle || Y < G.TextY || Y >= G.TextY + 14 * 8) {
          ASSERT_EQ(Pixel(After, X, Y), Pixel(Before, X, Y)) << X << "," << Y;
        }
      }
    }
    for (int Line = G.LinesInside + 1; Line < 14; ++Line) {
      const int Y = G.TextY + 8 * Line;
      if (Y > G.Bottom) {
        EXPECT_EQ(TextIn(Cells(), G.TextX, Y, graph::Blue), PanelLines[Line]) << "line " << Line + 1;
      }
    }
    if (G.LinesInside == 14) {
      EXPECT_EQ(After, Before);
    }
    EXPECT_EQ(platform::ReadKeyOrButton(), Probe);  // the key that closed it was taken, no more
  }
}

TEST_F(HelpTest, ColoursAreBackAndANextRedrawClearsTheRest) {
  StoreNumberedLines(100);
  graph::SetColor(graph::LightRed);
  lister::RedrawScreen();
  Dev->QueueKeys({KeyEsc});
  lister::ShowHelp();
  EXPECT_EQ(graph::GetColor(), graph::LightRed);
  EXPECT_EQ(graph::GetBkColor(), graph::Black);
  const std::string LastLine = PanelLines.back();
  ASSERT_EQ(TextAt(71, 95 + 13 * 8), LastLine);

  lister::LineUp();  // at the top: does not act, so the panel's remains stay
  EXPECT_EQ(TextAt(71, 95 + 13 * 8), LastLine);
  lister::LineDown();
  EXPECT_EQ(TextAt(71, 95 + 13 * 8), "");
  EXPECT_EQ(RowText(1), "line 2");
  EXPECT_EQ(RowColour(1), graph::LightRed);
}

TEST_F(HelpTest, AnyButtonClosesIt) {
  StoreNumberedLines(10);
  lister::RedrawScreen();
  // A waiting key goes before a waiting button, so the second input is a button too.
  Dev->QueueButtons(platform::ButtonMaskRight);
  Dev->QueueButtons(platform::ButtonMaskLeft);
  lister::ShowHelp();
  EXPECT_EQ(platform::ReadKeyOrButton(), 0xEF00);
  EXPECT_EQ(lister::ViewState.TopLine, 1);
}

}  // namespace
}  // namespace lister_test
