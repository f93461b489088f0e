// The font table, the screen reader and the private X server that the other tests build on.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/charset/font8x8.h"
#include "platform/charset/palette.h"
#include "tests/support/screentext.h"
#include "tests/support/xsession.h"

namespace testsupport {
namespace {

using Glyph = std::array<uint8_t, 8>;

Glyph GlyphOf(int Byte) {
  Glyph G;
  for (int Row = 0; Row < 8; ++Row) G[Row] = platform::Font8x8[Byte][Row];
  return G;
}

TEST(FontTest, KnownGlyphs) {
  const struct {
    int Byte;
    Glyph Rows;
  } Cases[] = {
      {0x00, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},  // blank
      {0x01, {0x7E, 0x81, 0xA5, 0x81, 0xBD, 0x99, 0x81, 0x7E}},  // white smiling face
      {'A', {0x38, 0x6C, 0xC6, 0xFE, 0xC6, 0xC6, 0xC6, 0x00}},
      {0xDB, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},  // full block
      {0xDC, {0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}},  // lower half block
      {0xDD, {0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0}},  // left half block
  };
  for (const auto& C : Cases) EXPECT_EQ(GlyphOf(C.Byte), C.Rows) << "byte " << C.Byte;
}

// Only the three blank characters share a picture; every other byte must be told apart on
// screen, which also catches a font whose Unicode table sends two characters to one glyph.
TEST(FontTest, GlyphsAreDistinctExceptTheBlanks) {
  std::map<Glyph, int> First;
  for (int Byte = 0; Byte < 256; ++Byte) {
    const Glyph G = GlyphOf(Byte);
    const bool Blank = G == Glyph{};
    EXPECT_EQ(Blank, Byte == 0x00 || Byte == 0x20 || Byte == 0xFF) << "byte " << Byte;
    if (Blank) continue;
    const auto [It, New] = First.emplace(G, Byte);
    EXPECT_TRUE(New) << "bytes " << It->second << " and " << Byte << " look alike";
  }
}

// Line-drawing characters join their neighbours: each reaches exactly the cell edges its lines
// run to, so that boxes drawn from them close.
TEST(FontTest, BoxDrawingReachesItsEdges) {
  enum { Up = 1, Down = 2, Left = 4, Right = 8 };
  const struct {
    int Byte;
    int Edges;
  } Cases[] = {
      {0xB3, Up | Down},
      {0xC4, Left | Right},
      {0xC5, Up | Down | Left | Right},
      {0xDA, Down | Right},
      {0xBF, Down | Left},
      {0xC0, Up | Right},
      {0xD9, Up | Left},
      {0xBA, Up | Down},
      {0xCD, Left | Right},
      {0xC9, Down | Right},
      {0xBB, Down | Left},
      {0xC8, Up | Right},
      {0xBC, Up | Left},
      {0xCE, Up | Down | Left | Right},
      {0xC3, Up | Down | Right},
      {0xB4, Up | Down | Left},
  };
  for (const auto& C : Cases) {
    const Glyph G = GlyphOf(C.Byte);
    uint8_t LeftColumn = 0, RightColumn = 0;
    for (const uint8_t Row : G) {
      LeftColumn |= Row & 0x80;
      RightColumn |= Row & 0x01;
    }
    const int Edges =
        (G[0] ? Up : 0) | (G[7] ? Down : 0) | (LeftColumn ? Left : 0) | (RightColumn ? Right : 0);
    EXPECT_EQ(Edges, C.Edges) << "byte " << C.Byte;
  }
}

// The glyphs that differ between code page 437 and the Latin fonts they come from.
TEST(FontTest, CodePageSpecificGlyphs) {
  // Greek small alpha is not the sharp s beside it, pi is not the triple bar, and the arrows of
  // 18h..1Bh point the right ways.
  EXPECT_NE(GlyphOf(0xE0), GlyphOf(0xE1));
  EXPECT_NE(GlyphOf(0xE3), GlyphOf(0xF0));
  EXPECT_EQ(GlyphOf(0x18)[0], 0x18);         // up arrow: the head at the top
  EXPECT_EQ(GlyphOf(0x19)[6], 0x18);         // down arrow: the head at the bottom
  EXPECT_EQ(GlyphOf(0x1A)[3] & 0x02, 0x02);  // right arrow: the shaft reaches the right
  EXPECT_EQ(GlyphOf(0x1B)[3] & 0x80, 0x80);  // left arrow: the shaft reaches the left
  // The right-pointing triangle is wide on the left, the left-pointing one on the right.
  EXPECT_EQ(GlyphOf(0x10)[0] & 0x80, 0x80);
  EXPECT_EQ(GlyphOf(0x11)[0] & 0x02, 0x02);
}

std::vector<TextRun> Runs(const Screen& S) { return ReadScreenText(S); }

// A lister-like screen: row 1 at x 0, later rows at x 1, a help panel of colour-1 text on a
// colour-14 bar, and a row that runs into the right edge.
TEST(ScreenTextTest, ReadsRowsAtTheirOrigins) {
  Screen S = MakeScreen(640, 480);
  DrawText(&S, 0, 0, 15, "  First line, indented");
  DrawText(&S, 1, 8, 15, "Second line\xB3with a bar");
  DrawText(&S, 1, 16, 7, "x");
  FillRect(&S, 64, 90, 360, 120, 14);
  DrawText(&S, 71, 95, 1, "F1  Help");
  DrawText(&S, 71, 103, 1, "Esc Quit");
  const std::string Long(80, 'w');
  DrawText(&S, 1, 200, 15, Long);  // its last cell loses a pixel column at the edge

  const std::vector<TextRun> Expected = {
      {2 * 8, 0, 15, "First line, indented"},
      {1, 8, 15, "Second line\xB3with a bar"},
      {1, 16, 7, "x"},
      {71, 95, 1, "F1  Help"},
      {71, 103, 1, "Esc Quit"},
      {1, 200, 15, Long},
  };
  EXPECT_EQ(Runs(S), Expected);
  EXPECT_EQ(TextAt(S, 0, 0), "  First line, indented");
  EXPECT_EQ(TextAt(S, 71, 95), "F1  Help");
  EXPECT_EQ(TextAt(S, 71, 95, 1), "F1  Help");
  EXPECT_EQ(TextAt(S, 70, 95), "") << "one pixel off the origin reads nothing";
  EXPECT_EQ(TextAt(S, 0, 8), "") << "the row drawn at x 1 is not at x 0";
}

// Every character of the code page survives the round trip, in rows at an odd origin.
TEST(ScreenTextTest, ReadsEveryByte) {
  Screen S = MakeScreen(640, 200, 0);
  for (int Row = 0; Row < 8; ++Row) {
    std::string Text;
    for (int Column = 0; Column < 32; ++Column) Text.push_back(static_cast<char>(Row * 32 + Column));
    DrawText(&S, 3, 5 + Row * 8, 15, Text);
  }
  for (int Row = 0; Row < 8; ++Row) {
    std::string Expected;
    for (int Column = 0; Column < 32; ++Column) {
      const int Byte = Row * 32 + Column;
      Expected.push_back(static_cast<char>(Byte == 0x00 || Byte == 0xFF ? 0x20 : Byte));
    }
    while (!Expected.empty() && Expected.back() == ' ') Expected.pop_back();
    EXPECT_EQ(Printable(TextAt(S, 3, 5 + Row * 8, 15)), Printable(Expected)) << "row " << Row;
  }
}

// A glyph whose inverse is also a glyph (08h and 07h, 0Ah and 09h) is read in the colour it was
// drawn in, not as its background's reading.
TEST(ScreenTextTest, PrefersTheTextOverItsInverse) {
  for (const char Byte : {'\x08', '\x0A', '\xDC'}) {
    Screen S = MakeScreen(64, 32, 0);
    DrawText(&S, 20, 10, 15, std::string(1, Byte) + "ok");
    const std::vector<TextRun> Expected = {{20, 10, 15, std::string(1, Byte) + "ok"}};
    EXPECT_EQ(Runs(S), Expected);
  }
  Screen Alone = MakeScreen(64, 32, 0);
  DrawText(&Alone, 20, 10, 15, "\x08");
  EXPECT_EQ(TextAt(Alone, 20, 10), "\x08");
}

TEST(ScreenTextTest, BarsAloneAreNotText) {
  Screen S = MakeScreen(200, 100, 0);
  FillRect(&S, 10, 10, 150, 60, 14);
  FillRect(&S, 3, 70, 190, 70, 2);   // a one-pixel line, like a row of horizontal rules
  FillRect(&S, 170, 5, 171, 90, 3);  // a two-pixel upright, like a column of vertical rules
  EXPECT_EQ(Runs(S), std::vector<TextRun>{});
  EXPECT_EQ(CharAt(S, 20, 20, 14), 0xDB);
  EXPECT_EQ(CharAt(S, 20, 20, 3), 0x20);
  EXPECT_EQ(CharAt(S, 6, 20, 14), 0xDE);  // the bar's left edge in the cell's right half
  EXPECT_EQ(CharAt(S, 8, 8, 14), -1);
}

Screen SampleScreen() {
  Screen S = MakeScreen(40, 24, 1);
  DrawText(&S, 2, 3, 14, "Hi");
  DrawText(&S, 3, 12, 12, "\x01!");
  return S;
}

RgbImage Enlarge(const Screen& S, int Scale, int Border) {
  RgbImage I;
  I.Width = S.Width * Scale + 2 * Border;
  I.Height = S.Height * Scale + 2 * Border;
  I.Rgb.assign(static_cast<size_t>(I.Width) * I.Height * 3, 0x33);
  for (int Y = 0; Y < S.Height * Scale; ++Y) {
    for (int X = 0; X < S.Width * Scale; ++X) {
      const uint32_t Rgb = platform::Palette[PixelAt(S, X / Scale, Y / Scale)];
      uint8_t* P = &I.Rgb[(static_cast<size_t>(Y + Border) * I.Width + X + Border) * 3];
      P[0] = Rgb >> 16;
      P[1] = (Rgb >> 8) & 0xFF;
      P[2] = Rgb & 0xFF;
    }
  }
  return I;
}

TEST(ScreenTextTest, ScreenshotRoundTrip) {
  const Screen S = SampleScreen();
  const RgbImage Image = Enlarge(S, 2, 5);
  Screen Back;
  std::string Error;
  ASSERT_TRUE(ScreenFromRgb(Image, {5, 5, 2, 2, 40, 24}, &Back, &Error)) << Error;
  EXPECT_EQ(Back.Width, 40);
  EXPECT_EQ(Back.Height, 24);
  EXPECT_EQ(Back.Pixels, S.Pixels);
  EXPECT_EQ(TextAt(Back, 3, 12), "\x01!");

  // The border's grey is no colour of the palette; a layout that takes it in fails.
  EXPECT_FALSE(ScreenFromRgb(Image, {0, 0, 2, 2, 0, 0}, &Back, &Error));
  EXPECT_NE(Error.find("not in the palette"), std::string::npos) << Error;
  EXPECT_FALSE(ScreenFromRgb(Image, {5, 5, 2, 2, 41, 24}, &Back, &Error));
}

class XSessionTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!XvfbInstalled()) GTEST_SKIP() << "Xvfb is not installed";
    Session.Width = 320;
    Session.Height = 240;
    std::string Error;
    ASSERT_TRUE(StartXSession(&Session, &Error)) << Error;
  }
  void TearDown() override { StopXSession(&Session); }
  XSession Session;
};

TEST_F(XSessionTest, ServerRunsAndScreenshotsDecode) {
  std::string Error;
  CommandResult R;
  ASSERT_TRUE(RunCommand(Session, {"xdotool", "getdisplaygeometry"}, &R, &Error)) << Error;
  EXPECT_EQ(R.Output, "320 240\n");

  RgbImage Root;
  ASSERT_TRUE(ScreenshotRoot(Session, &Root, &Error)) << Error;
  EXPECT_EQ(Root.Width, 320);
  EXPECT_EQ(Root.Height, 240);
  Screen S;
  ASSERT_TRUE(ScreenFromRgb(Root, {}, &S, &Error)) << Error;
  EXPECT_EQ(S.Pixels, MakeScreen(320, 240, 0).Pixels) << "the empty screen is black";
}

// A real window: found by its title, focused, sent a key, and its program's exit code read.
TEST_F(XSessionTest, FindsFocusesAndTypesIntoAWindow) {
  pid_t Pid = -1;
  std::string Error;
  ASSERT_TRUE(StartProgram(
      &Session, {"xmessage", "-title", "support probe", "-buttons", "done:7", "-default", "done", "hello"},
      {}, &Pid, &Error))
      << Error;
  std::string Window;
  ASSERT_TRUE(FindWindow(Session, "^support probe$", &Window, &Error)) << Error;
  WindowGeometry G;
  ASSERT_TRUE(GetWindowGeometry(Session, Window, &G, &Error)) << Error;
  EXPECT_GT(G.Width, 0);
  EXPECT_GT(G.Height, 0);
  RgbImage Shot;
  ASSERT_TRUE(ScreenshotWindow(Session, Window, &Shot, &Error)) << Error;
  EXPECT_EQ(Shot.Width, std::min(G.Width, Session.Width - G.X));
  EXPECT_TRUE(ProgramRunning(&Session, Pid));

  ASSERT_TRUE(FocusWindow(Session, Window, &Error)) << Error;
  ASSERT_TRUE(PressKeys(Session, {"Return"}, &Error)) << Error;
  int ExitCode = -1;
  ASSERT_TRUE(WaitProgram(&Session, Pid, 10000, &ExitCode)) << "the key did not arrive";
  EXPECT_EQ(ExitCode, 7);
  EXPECT_FALSE(ProgramRunning(&Session, Pid));
}

TEST_F(XSessionTest, WaitsEndInTimeAndStopEndsPrograms) {
  std::string Error;
  std::string Window;
  EXPECT_FALSE(FindWindow(Session, "no such window", &Window, &Error, 300));
  EXPECT_NE(Error.find("no result"), std::string::npos) << Error;

  pid_t Pid = -1;
  ASSERT_TRUE(StartProgram(&Session, {"sleep", "60"}, {}, &Pid, &Error)) << Error;
  int ExitCode = -1;
  EXPECT_FALSE(WaitProgram(&Session, Pid, 100, &ExitCode));
  EXPECT_TRUE(ProgramRunning(&Session, Pid));
  StopXSession(&Session);
  EXPECT_NE(kill(Pid, 0), 0) << "the program outlived the session";
  EXPECT_EQ(Session.ServerPid, -1);

  CommandResult R;
  EXPECT_FALSE(RunCommand(Session, {"sh", "-c", "echo oops >&2; exit 3"}, &R, &Error));
  EXPECT_EQ(R.ExitCode, 3);
  EXPECT_NE(Error.find("oops"), std::string::npos) << Error;
}

}  // namespace
}  // namespace testsupport
