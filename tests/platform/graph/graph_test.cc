// The graphics library drawn on the memory device: what each operation leaves in the framebuffer,
// the current position, clipping, the failure codes and the two ends of the program in the library.
#include "platform/graph/graph.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/charset/font8x8.h"
#include "platform/memorydevice/memorydevice.h"

namespace {

using namespace graph;

void RegisterAll() {
  for (const DriverImage* Image :
       {&CgaDriverImage, &EgaVgaDriverImage, &HercDriverImage, &AttDriverImage, &Pc3270DriverImage})
    ASSERT_GE(RegisterBGIdriver(Image), 0);
}

class GraphTest : public testing::Test {
 protected:
  void SetUp() override {
    UseDevice(&Dev);
    RegisterAll();
  }
  void TearDown() override { CloseGraph(); }

  // Enters graphics mode with Driver and Mode; expects success.
  void Open(int16_t Driver = Detect, int16_t Mode = 0) {
    int16_t D = Driver, M = Mode;
    InitGraph(D, M, "");
    ASSERT_EQ(GraphResult(), grOk);
  }

  int Width() const { return Dev.Width(); }
  uint8_t At(int X, int Y) const { return FrameBuffer()[Y * Width() + X]; }
  // Pixels of colour C in the rectangle (inclusive).
  int Count(int X1, int Y1, int X2, int Y2, uint8_t C) const {
    int N = 0;
    for (int Y = Y1; Y <= Y2; ++Y)
      for (int X = X1; X <= X2; ++X) N += At(X, Y) == C;
    return N;
  }
  int CountAll(uint8_t C) const { return Count(0, 0, GetMaxX(), GetMaxY(), C); }
  // The x where the next text goes: the left edge of a full block drawn there in Marker, which the
  // case uses for nothing else, in the rows of the current y; -1 when it falls wholly off the screen.
  static constexpr uint8_t Marker = LightMagenta;
  int NextTextX() {
    SetColor(Marker);
    OutText("\xDB");
    for (int X = 0; X <= GetMaxX(); ++X)
      for (int Y = std::max(GetY(), 0); Y <= std::min(GetY() + 7, GetMaxY()); ++Y)
        if (At(X, Y) == Marker) return X;
    return -1;
  }

  platform::MemoryDevice Dev;
};

TEST_F(GraphTest, DetectionGivesVgaHiOnTheDevice) {
  int16_t Driver = Detect, Mode = 0;
  InitGraph(Driver, Mode, "");
  EXPECT_EQ(GraphResult(), grOk);
  EXPECT_EQ(Driver, VGA);
  EXPECT_EQ(Mode, VGAHi);
  EXPECT_EQ(GetMaxX(), 639);
  EXPECT_EQ(GetMaxY(), 479);
  EXPECT_TRUE(Dev.IsOpen());
  EXPECT_EQ(Dev.Width(), 640);
  EXPECT_EQ(Dev.Height(), 480);
  ASSERT_NE(FrameBuffer(), nullptr);
  EXPECT_EQ(CountAll(0), 640 * 480);
  EXPECT_EQ(GetColor(), White);
}

TEST_F(GraphTest, AskedForModesHaveTheirGeometry) {
  struct Case {
    int16_t Driver, Mode;
    int Width, Height;
  } Cases[] = {
      {CGA, CGAHi, 640, 200},         {CGA, CGAC0, 320, 200},           {MCGA, MCGAHi, 640, 480},
      {EGA, EGALo, 640, 200},         {EGA, EGAHi, 640, 350},           {EGA64, EGA64Hi, 640, 350},
      {EGAMono, EGAMonoHi, 640, 350}, {HercMono, HercMonoHi, 720, 348}, {ATT400, ATT400Hi, 640, 400},
      {VGA, VGALo, 640, 200},         {VGA, VGAMed, 640, 350},          {VGA, VGAHi, 640, 480},
      {PC3270, PC3270Hi, 720, 350},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(testing::Message() << "driver " << C.Driver << " mode " << C.Mode);
    int16_t D = C.Driver, M = C.Mode;
    InitGraph(D, M, "");
    ASSERT_EQ(GraphResult(), grOk);
    EXPECT_EQ(D, C.Driver);
    EXPECT_EQ(M, C.Mode);
    EXPECT_EQ(GetMaxX(), C.Width - 1);
    EXPECT_EQ(GetMaxY(), C.Height - 1);
    EXPECT_EQ(Dev.Width(), C.Width);
    EXPECT_EQ(Dev.Height(), C.Height);
    RestoreCrtMode();
    EXPECT_FALSE(Dev.IsOpen());
  }
}

TEST_F(GraphTest, InitGraphFailuresLeaveTheLibraryUninitialised) {
  struct Case {
    int16_t Driver, Mode, Code;
  } Cases[] = {
      {VGA, 7, grInvalidMode},      {HercMono, 1, grInvalidMode},
      {IBM8514, 0, grFileNotFound},  // no such driver in memory
      {42, 0, grInvalidDriver},     {-3, 0, grInvalidDriver},
  };
  for (const Case& C : Cases) {
    int16_t D = C.Driver, M = C.Mode;
    InitGraph(D, M, "");
    EXPECT_EQ(GraphResult(), C.Code) << C.Driver << "/" << C.Mode;
    EXPECT_EQ(GraphResult(), grOk) << "reading the result clears it";
    EXPECT_EQ(FrameBuffer(), nullptr);
    EXPECT_FALSE(Dev.IsOpen());
  }
  // Registration is still open after failures.
  EXPECT_GE(RegisterBGIdriver(&HercDriverImage), 0);
}

TEST_F(GraphTest, DeviceThatCannotOpenIsNotDetected) {
  Dev.RefuseOpen();
  int16_t D = Detect, M = 0;
  InitGraph(D, M, "");
  EXPECT_EQ(GraphResult(), grNotDetected);
  EXPECT_EQ(FrameBuffer(), nullptr);
}

TEST(GraphRegistration, UnregisteredDriverIsLookedForOnDiskAndNotFound) {
  platform::MemoryDevice Dev;
  UseDevice(&Dev);
  ASSERT_GE(RegisterBGIdriver(&CgaDriverImage), 0);
  int16_t D = Detect, M = 0;
  InitGraph(D, M, "");
  EXPECT_EQ(GraphResult(), grFileNotFound);
  D = CGA;
  M = CGAHi;
  InitGraph(D, M, "");
  EXPECT_EQ(GraphResult(), grOk);
  CloseGraph();
}

TEST(GraphRegistration, InvalidImageAndLateRegistrationFail) {
  platform::MemoryDevice Dev;
  UseDevice(&Dev);
  struct {
    uint32_t Junk[8];
  } NotADriver = {{1, 2, 3, 4, 5, 6, 7, 8}};
  EXPECT_EQ(RegisterBGIdriver(reinterpret_cast<const DriverImage*>(&NotADriver)), grInvalidDriver);
  EXPECT_EQ(GraphResult(), grInvalidDriver);
  EXPECT_EQ(RegisterBGIdriver(nullptr), grInvalidDriver);
  EXPECT_EQ(GraphResult(), grInvalidDriver);
  EXPECT_EQ(GraphErrorMsg(grInvalidDriver), "Invalid device driver file ()");

  ASSERT_GE(RegisterBGIdriver(&EgaVgaDriverImage), 0);
  int16_t D = Detect, M = 0;
  InitGraph(D, M, "");
  ASSERT_EQ(GraphResult(), grOk);
  EXPECT_EQ(RegisterBGIdriver(&HercDriverImage), grError);
  EXPECT_EQ(GraphResult(), grError);
  RestoreCrtMode();
  EXPECT_EQ(RegisterBGIdriver(&HercDriverImage), grError) << "still after InitGraph";

  // CloseGraph makes the library new again: nothing registered, registration allowed.
  CloseGraph();
  UseDevice(&Dev);
  InitGraph(D = Detect, M, "");
  EXPECT_EQ(GraphResult(), grFileNotFound);
  EXPECT_GE(RegisterBGIdriver(&EgaVgaDriverImage), 0);
  InitGraph(D = Detect, M, "");
  EXPECT_EQ(GraphResult(), grOk);
  CloseGraph();
}

TEST(GraphErrorMsgTest, EveryCodeHasItsOwnMessage) {
  std::vector<std::string> Seen;
  for (int16_t Code = grOk; Code >= grInvalidFontNum; --Code) {
    const std::string Message = GraphErrorMsg(Code);
    EXPECT_FALSE(Message.empty()) << Code;
    for (const std::string& Other : Seen) EXPECT_NE(Message, Other) << Code;
    Seen.push_back(Message);
  }
  EXPECT_EQ(GraphErrorMsg(grNotDetected), "Graphics hardware not detected");
  EXPECT_NE(GraphErrorMsg(-99).find("-99"), std::string::npos);
}

TEST_F(GraphTest, ClearDeviceFillsWithBackgroundAndHomesThePosition) {
  Open();
  MoveTo(100, 50);
  SetBkColor(Blue);
  ClearDevice();
  EXPECT_EQ(CountAll(Blue), 640 * 480);
  EXPECT_EQ(GetBkColor(), Blue);
  EXPECT_EQ(GetY(), 0);
  EXPECT_EQ(NextTextX(), 0);
}

TEST_F(GraphTest, BarFillsInclusiveRectangleWithoutOutline) {
  Open();
  SetColor(Red);  // the drawing colour plays no part in a bar
  SetFillStyle(SolidFill, Yellow);
  MoveTo(7, 9);
  Bar(10, 20, 19, 24);
  EXPECT_EQ(Count(10, 20, 19, 24, Yellow), 10 * 5);
  EXPECT_EQ(CountAll(Yellow), 50);
  EXPECT_EQ(CountAll(Red), 0);
  EXPECT_EQ(GetY(), 9);
  EXPECT_EQ(NextTextX(), 7);
  // Corners given the other way round name the same rectangle.
  SetFillStyle(SolidFill, Green);
  Bar(19, 24, 10, 20);
  EXPECT_EQ(CountAll(Green), 50);
  // EmptyFill fills with the background colour.
  SetBkColor(Cyan);
  SetFillStyle(EmptyFill, Green);
  Bar(10, 20, 10, 20);
  EXPECT_EQ(At(10, 20), Cyan);
}

TEST_F(GraphTest, BarIsClippedAtTheScreenEdge) {
  Open(VGA, VGALo);
  SetFillStyle(SolidFill, White);
  Bar(-5, -5, 2, 1);
  EXPECT_EQ(CountAll(White), 3 * 2);
  Bar(637, 198, 700, 300);
  EXPECT_EQ(CountAll(White), 6 + 3 * 2);
  Bar(700, 0, 800, 10);  // wholly off the screen
  EXPECT_EQ(CountAll(White), 12);
}

TEST_F(GraphTest, UnknownFillPatternIsAnErrorAndKeepsTheStyle) {
  Open();
  SetFillStyle(SolidFill, Magenta);
  SetFillStyle(7, Green);
  EXPECT_EQ(GraphResult(), grError);
  Bar(0, 0, 0, 0);
  EXPECT_EQ(At(0, 0), Magenta);
}

TEST_F(GraphTest, OutTextDrawsGlyphsAtThePositionAndAdvancesX) {
  Open();
  SetColor(LightGreen);
  SetBkColor(Black);
  MoveTo(16, 24);
  const std::string Text = "A\x01\xDB";  // a letter, a graphic glyph, the full block
  OutText(Text);
  EXPECT_EQ(GetY(), 24);
  EXPECT_EQ(TextWidth(Text), 24);
  EXPECT_EQ(TextHeight(Text), 8);
  EXPECT_EQ(TextHeight(""), 8);
  for (int I = 0; I < 3; ++I) {
    const unsigned char C = Text[I];
    for (int Row = 0; Row < 8; ++Row)
      for (int Col = 0; Col < 8; ++Col) {
        const bool On = platform::Font8x8[C][Row] & (0x80 >> Col);
        EXPECT_EQ(At(16 + 8 * I + Col, 24 + Row), On ? LightGreen : Black)
            << "glyph " << I << " row " << Row << " col " << Col;
      }
  }
  // Nothing outside the three cells.
  EXPECT_EQ(Count(16, 24, 39, 31, LightGreen), CountAll(LightGreen));
  EXPECT_EQ(NextTextX(), 16 + 24);
}

TEST_F(GraphTest, OutTextLeavesPixelsOfGlyphsThatAreOffAlone) {
  Open();
  SetFillStyle(SolidFill, Blue);
  Bar(0, 0, 7, 7);
  SetColor(White);
  MoveTo(0, 0);
  OutText(" ");
  EXPECT_EQ(Count(0, 0, 7, 7, Blue), 64);
  EXPECT_EQ(NextTextX(), 8);
}

TEST_F(GraphTest, OutTextIsClippedAndStillAdvances) {
  Open(VGA, VGALo);
  SetColor(White);
  MoveTo(636, 196);  // half a cell off the right and the bottom edge
  OutText("\xDB\xDB");
  EXPECT_EQ(CountAll(White), 4 * 4);
  EXPECT_EQ(NextTextX(), -1) << "past the right edge";
  SetColor(White);
  MoveTo(-4, -4);
  OutText("\xDB");
  EXPECT_EQ(Count(0, 0, 3, 3, White), 16);
  EXPECT_EQ(NextTextX(), 4);
  SetColor(White);
  MoveTo(-100, 50);
  OutText(std::string(20, '\xDB'));  // starts off the left edge
  EXPECT_EQ(Count(0, 50, 639, 57, White), 60 * 8);
  EXPECT_EQ(NextTextX(), 60);
}

TEST_F(GraphTest, GetImagePutImageRoundTrip) {
  Open();
  // A pattern of 15 colours, so that the white bar over it shows where it was not put back.
  for (int Y = 0; Y < 20; ++Y)
    for (int X = 0; X < 30; ++X) {
      SetFillStyle(SolidFill, (X + 3 * Y) % 15);  // never white
      Bar(100 + X, 50 + Y, 100 + X, 50 + Y);
    }
  const std::vector<uint8_t> Before(FrameBuffer(), FrameBuffer() + 640 * 480);
  const uint32_t Size = ImageSize(100, 50, 129, 69);
  EXPECT_GE(Size, 30u * 20u);
  std::vector<uint8_t> Saved(Size);
  GetImage(100, 50, 129, 69, Saved.data());
  SetFillStyle(SolidFill, White);
  Bar(90, 40, 140, 80);
  PutImage(100, 50, Saved.data(), NormalPut);
  EXPECT_EQ(Count(90, 40, 140, 80, White), 51 * 41 - 30 * 20);
  for (int Y = 50; Y < 70; ++Y)
    for (int X = 100; X < 130; ++X) ASSERT_EQ(At(X, Y), Before[Y * 640 + X]) << X << "," << Y;
  // Put elsewhere, partly off the screen: what falls on the screen lands, nothing wraps round.
  ClearDevice();
  PutImage(630, 470, Saved.data(), NormalPut);
  for (int Y = 470; Y < 480; ++Y)
    for (int X = 630; X < 640; ++X) ASSERT_EQ(At(X, Y), Before[(Y - 420) * 640 + (X - 530)]) << X << "," << Y;
  EXPECT_EQ(Count(0, 0, 639, 469, 0), 640 * 470);
}

TEST_F(GraphTest, ImageSizeGrowsWithTheRectangle) {
  // 99 more pixels, and the one text cell whose centre (4, 4) lies in the larger rectangle.
  EXPECT_EQ(ImageSize(0, 0, 9, 9) - ImageSize(0, 0, 0, 0), 99u + 3u);
  EXPECT_EQ(ImageSize(9, 9, 0, 0), ImageSize(0, 0, 9, 9));
}

// A screen that follows its device's size: larger and smaller, with the drawing at the new size in
// its pixels and its cells (the device is handed the whole new plane), and nothing of the old
// screen left; a size the device does not want changes nothing.
TEST_F(GraphTest, TheScreenTakesTheSizeItsDeviceWants) {
  Open();
  EXPECT_FALSE(FollowScreenSize()) << "the device wants no other size";
  SetColor(Yellow);
  OutText("old");
  struct Size {
    int Width_px, Height_px;
  } const Sizes[] = {{1200, 800}, {160, 40}, {8, 8}, {2560, 1600}};
  for (const Size& S : Sizes) {
    SCOPED_TRACE(std::to_string(S.Width_px) + "x" + std::to_string(S.Height_px));
    Dev.QueueResize(S.Width_px, S.Height_px);
    platform::DeviceEvent Event;
    ASSERT_TRUE(Dev.WaitEvent(Event, 0));
    ASSERT_TRUE(FollowScreenSize());
    EXPECT_EQ(GetMaxX(), S.Width_px - 1);
    EXPECT_EQ(GetMaxY(), S.Height_px - 1);
    EXPECT_EQ(Dev.Width(), S.Width_px);
    EXPECT_EQ(Dev.Columns(), S.Width_px / 8);
    EXPECT_EQ(CountAll(Black), S.Width_px * S.Height_px) << "cleared";
    EXPECT_EQ(GetColor(), Yellow) << "the colour stays";
    MoveTo(S.Width_px - 8, S.Height_px - 8);
    OutText("Z");
    EXPECT_EQ(Dev.CellAt(S.Width_px / 8 - 1, S.Height_px / 8 - 1).Char, 'Z');
    const int InCorner = Count(S.Width_px - 8, S.Height_px - 8, S.Width_px - 1, S.Height_px - 1, Yellow);
    EXPECT_GT(InCorner, 0);
    EXPECT_EQ(CountAll(Yellow), InCorner) << "the glyph in the last cell alone";
    EXPECT_FALSE(FollowScreenSize()) << "the same size again";
  }
}

TEST_F(GraphTest, CaptionReachesTheDevice) {
  SetCaption("notes.txt");
  Open();
  EXPECT_EQ(Dev.Title(), "notes.txt");
  SetCaption("other.txt");
  EXPECT_EQ(Dev.Title(), "other.txt");
}

TEST_F(GraphTest, RestoreCrtModeClosesTheDeviceAndIsHarmlessTwice) {
  Open();
  RestoreCrtMode();
  EXPECT_FALSE(Dev.IsOpen());
  RestoreCrtMode();
  EXPECT_NE(FrameBuffer(), nullptr) << "kept for reading until CloseGraph";
  CloseGraph();
  EXPECT_EQ(FrameBuffer(), nullptr);
  RestoreCrtMode();  // also harmless when graphics was never entered
}

TEST_F(GraphTest, DestroyedDeviceIsForgotten) {
  {
    platform::MemoryDevice Other;
    UseDevice(&Other);
  }
  // The destroyed device is no longer the chosen one: InitGraph falls back to the window, which
  // cannot open in a test without a display of its own.
  UseDevice(&Dev);
  Open();
  EXPECT_TRUE(Dev.IsOpen());
}

using GraphDeathTest = GraphTest;

// The library writes its last words on standard output; a death test reads standard error.
template <typename Call>
void WithOutputOnStderr(Call C) {
  dup2(STDERR_FILENO, STDOUT_FILENO);
  C();
}

TEST_F(GraphDeathTest, DrawingBeforeInitGraphEndsTheProgram) {
  EXPECT_EXIT(WithOutputOnStderr(ClearDevice), testing::ExitedWithCode(1),
              "^BGI Error: Graphics not initialized \\(use InitGraph\\)\n$");
  int16_t D = VGA, M = 9;
  InitGraph(D, M, "");
  ASSERT_NE(GraphResult(), grOk);
  EXPECT_EXIT(WithOutputOnStderr([] { OutText("x"); }), testing::ExitedWithCode(1),
              "^BGI Error: Graphics not initialized \\(use InitGraph\\)\n$");
}

TEST_F(GraphDeathTest, DrawingAfterRestoreCrtModeEndsTheProgram) {
  Open();
  RestoreCrtMode();
  for (auto Call :
       {+[] { ClearDevice(); }, +[] { Bar(0, 0, 1, 1); }, +[] { (void)GetMaxX(); }, +[] { MoveTo(1, 1); }})
    EXPECT_EXIT(WithOutputOnStderr(Call), testing::ExitedWithCode(1), "^BGI Error:  Not in graphics mode\n$");
}

}  // namespace
