// The command loop: every entry of both dispatch tables, the prefixes and their second keys, the
// markers and the notice for an unset one, and the loop's ends.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "lister/commands.h"
#include "lister/endings.h"
#include "lister/endkeys.h"
#include "lister/print.h"
#include "lister/state.h"
#include "lister/view.h"
#include "platform/graph/graph.h"
#include "platform/input/input.h"
#include "tests/lister/harness.h"

namespace lister_test {
namespace {

using platform::KeyCode;

// Keys as the PC keyboard gives them.
constexpr KeyCode KeyEsc = 0x011B, KeyHome = 0x4700, KeyUp = 0x4800, KeyPgUp = 0x4900, KeyLeft = 0x4B00,
                  KeyRight = 0x4D00, KeyEnd = 0x4F00, KeyDown = 0x5000, KeyPgDn = 0x5100, KeyIns = 0x5200,
                  KeyDel = 0x5300, KeyCtrlPgDn = 0x7600, KeyCtrlPgUp = 0x8400, KeyF1 = 0x3B00,
                  KeyAltH = 0x2300, KeyAltP = 0x1900, KeyCtrlA = 0x1E01, KeyCtrlC = 0x2E03, KeyCtrlE = 0x1205,
                  KeyCtrlF = 0x2106, KeyCtrlK = 0x250B, KeyCtrlQ = 0x1011, KeyCtrlR = 0x1312,
                  KeyCtrlW = 0x1117, KeyCtrlX = 0x2D18, KeyCtrlZ = 0x2C1A, KeyCtrlP = 0x1910,
                  KeyEnter = 0x1C0D, KeyTab = 0x0F09, KeyA = 0x1E61, KeyDigit1 = 0x0231;
constexpr KeyCode ButtonLeft = 0xEF00, ButtonRight = 0xEE00, ButtonBoth = 0xED00, ButtonCentre = 0xEC00,
                  ButtonLeftCentre = 0xEB00, ButtonRightCentre = 0xEA00, ButtonAll = 0xE900;
constexpr KeyCode Probe = 0x3920;  // a space: no command, left in the queue to see what was read

KeyCode Char(char C, uint8_t Scan = 0x30) {
  return static_cast<KeyCode>(Scan << 8 | static_cast<uint8_t>(C));
}

class CommandsTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    StoreNumberedLines(100);
    // An lp that records its arguments, first on PATH.
    LpDir = std::make_unique<ScratchDir>();
    WriteBytes(*LpDir / "lp", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" + (*LpDir / "lp.args") + "\"\n");
    chmod((*LpDir / "lp").c_str(), 0755);
    const char* Path = std::getenv("PATH");
    SavedPath = Path != nullptr ? Path : "";
    setenv("PATH", (LpDir->Path() + ":" + SavedPath).c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", SavedPath.c_str(), 1);
    LpDir.reset();
    ScreenTest::TearDown();
  }
  void Place(uint16_t Top, int16_t Column, uint16_t Colour = 7) {
    L->ViewState.TopLine = Top;
    L->ViewState.FirstColumn = Column;
    graph::SetColor(Colour);
    lister::RedrawScreen(*L);
  }
  std::string Printed() { return Exists(*LpDir / "lp.args") ? ReadBytes(*LpDir / "lp.args") : ""; }
  // The next code the combined read gives (what the command under test left in the queue).
  KeyCode NextRead() { return platform::ReadKeyOrButton(); }

  std::unique_ptr<ScratchDir> LpDir;
  std::string SavedPath;
};

enum class Effect { None, Moves, Help, Print, Ends };

struct DispatchCase {
  KeyCode Code;
  const char* Name;
  Effect What;
  uint16_t Top;  // after, from line 40 at column 41 in colour 7
  int16_t Column;
  uint16_t Colour;
};

const DispatchCase DispatchCases[] = {
    {platform::KeyCtrlBreak, "Ctrl-Break", Effect::Ends, 40, 41, 7},
    {KeyAltP, "Alt-P", Effect::Print, 40, 41, 7},
    {KeyAltH, "Alt-H", Effect::Help, 40, 41, 7},
    {KeyF1, "F1", Effect::Help, 40, 41, 7},
    {KeyHome, "Home", Effect::Moves, 1, 1, 7},
    {KeyUp, "Up", Effect::Moves, 39, 41, 7},
    {KeyPgUp, "PgUp", Effect::Moves, 16, 41, 7},
    {KeyLeft, "Left", Effect::Moves, 40, 21, 7},
    {KeyRight, "Right", Effect::Moves, 40, 61, 7},
    {KeyEnd, "End", Effect::Moves, 78, 1, 7},
    {KeyDown, "Down", Effect::Moves, 41, 41, 7},
    {KeyPgDn, "PgDn", Effect::Moves, 62, 41, 7},
    {KeyIns, "Ins", Effect::Moves, 40, 41, 8},
    {KeyDel, "Del", Effect::Moves, 40, 41, 6},
    {KeyCtrlPgDn, "Ctrl-PgDn", Effect::Moves, 78, 1, 7},
    {KeyCtrlPgUp, "Ctrl-PgUp", Effect::Moves, 1, 1, 7},
    {ButtonRight, "right button", Effect::Ends, 40, 41, 7},
    {ButtonLeft, "left button", Effect::Help, 40, 41, 7},
    {KeyCtrlA, "Ctrl-A", Effect::Moves, 40, 21, 7},
    {KeyCtrlC, "Ctrl-C", Effect::Moves, 62, 41, 7},
    {KeyCtrlE, "Ctrl-E", Effect::Moves, 39, 41, 7},
    {KeyCtrlF, "Ctrl-F", Effect::Moves, 40, 61, 7},
    {KeyCtrlR, "Ctrl-R", Effect::Moves, 16, 41, 7},
    {KeyCtrlW, "Ctrl-W", Effect::Moves, 39, 41, 7},
    {KeyCtrlX, "Ctrl-X", Effect::Moves, 41, 41, 7},
    {KeyCtrlZ, "Ctrl-Z", Effect::Moves, 41, 41, 7},
    {KeyEsc, "Esc", Effect::Ends, 40, 41, 7},
    {platform::KeyWheelUp, "wheel up", Effect::Moves, 37, 41, 7},
    {platform::KeyWheelDown, "wheel down", Effect::Moves, 43, 41, 7},
    // A character counts whatever key gave it.
    {0x0005, "Ctrl-E with no scan code", Effect::Moves, 39, 41, 7},
    {0x4B01, "character 01h from another key", Effect::Moves, 40, 21, 7},
    // Not in either table.
    {ButtonBoth, "both buttons", Effect::None, 40, 41, 7},
    {ButtonCentre, "centre button", Effect::None, 40, 41, 7},
    {ButtonLeftCentre, "left and centre", Effect::None, 40, 41, 7},
    {ButtonRightCentre, "right and centre", Effect::None, 40, 41, 7},
    {ButtonAll, "all three buttons", Effect::None, 40, 41, 7},
    {KeyEnter, "Enter", Effect::None, 40, 41, 7},
    {KeyTab, "Tab", Effect::None, 40, 41, 7},
    {KeyA, "a", Effect::None, 40, 41, 7},
    {KeyDigit1, "1", Effect::None, 40, 41, 7},
    {0x3C00, "F2", Effect::None, 40, 41, 7},
    {0x1E00, "Alt-A", Effect::None, 40, 41, 7},
};

TEST_F(CommandsTest, EveryCodeOfBothTables) {
  const std::string Shown = *Dir / "some file.txt";
  lister::PreparePrint(*L, Shown);
  for (const DispatchCase& Case : DispatchCases) {
    SCOPED_TRACE(Case.Name);
    ReopenGraph(graph::Detect, 0);  // a fresh input queue for every case
    Place(40, 41);
    unlink((*LpDir / "lp.args").c_str());
    const std::vector<uint8_t> Before = Screen();
    PaintSentinel();
    Dev->QueueKeys({KeyEnter, Probe});  // closes the help panel where one opens

    const bool GoesOn = lister::Dispatch(*L, Case.Code);

    EXPECT_EQ(GoesOn, Case.What != Effect::Ends);
    EXPECT_EQ(lister::EndsLoop(Case.Code), Case.What == Effect::Ends);
    EXPECT_EQ(L->ViewState.TopLine, Case.Top);
    EXPECT_EQ(L->ViewState.FirstColumn, Case.Column);
    EXPECT_EQ(graph::GetColor(), Case.Colour);
    EXPECT_EQ(Printed(), Case.What == Effect::Print ? "--\n" + Shown + "\n" : "");
    EXPECT_EQ(Redrawn(), Case.What == Effect::Moves);
    if (Case.What == Effect::Moves) {
      const std::string First = "line " + std::to_string(Case.Top);
      EXPECT_EQ(RowText(1),
                Case.Column <= static_cast<int>(First.size()) ? First.substr(Case.Column - 1) : "");
    }
    if (Case.What == Effect::Help) {
      // The panel was up while the Enter that closed it was read, and nothing of it stays.
      EXPECT_EQ(TextIn(CellsWhenRead(KeyEnter), 71, 199), std::string(34, '*'));
      EXPECT_EQ(TextAt(71, 199), "");
      EXPECT_EQ(NextRead(), Probe);  // the panel took the Enter, and only that
    } else {
      if (Case.What != Effect::Moves) {
        std::vector<uint8_t> After = Screen();  // all but the sentinel as it was
        After.back() = Before.back();
        EXPECT_EQ(After, Before);
      }
      EXPECT_EQ(NextRead(), KeyEnter);  // nothing else reads a key
    }
  }
}

TEST_F(CommandsTest, FoldKeyFoldsALetterItsCapitalAndItsControlAlike) {
  struct {
    uint8_t In, Out;
  } const Cases[] = {
      {'p', 0x10},  {'P', 0x10},  {0x10, 0x10}, {'a', 0x01},  {'z', 0x1A},        {'Z', 0x1A},
      {'r', 0x12},  {'c', 0x03},  {'0', '0'},   {'9', '9'},   {'[', '['},         {'@', '@'},
      {0x1B, 0x1B}, {0x00, 0x00}, {0x84, 0x8E}, {0x8E, 0x8E}, {0x83, 'A' - 0x40}, {0xFF, 0xFF},
  };
  for (const auto& Case : Cases) EXPECT_EQ(lister::FoldKey(Case.In), Case.Out) << int(Case.In);
}

TEST_F(CommandsTest, MarkersRestoreTheirPositionExactly) {
  Place(40, 41);
  const std::vector<uint8_t> Before = Screen();
  Dev->QueueKeys({Char('3')});
  ASSERT_TRUE(lister::Dispatch(*L, KeyCtrlK));
  EXPECT_EQ(Screen(), Before);  // setting draws nothing
  EXPECT_TRUE(L->MarkerTable[3].Set);

  Place(90, 1);
  Dev->QueueKeys({Char('3')});
  ASSERT_TRUE(lister::Dispatch(*L, KeyCtrlQ));
  EXPECT_EQ(L->ViewState.TopLine, 40);
  EXPECT_EQ(L->ViewState.FirstColumn, 41);
  EXPECT_EQ(Screen(), Before);

  // Going to a marker redraws even when the view is already there.
  graph::SetFillStyle(graph::SolidFill, graph::Magenta);
  graph::Bar(600, 400, 610, 410);
  Dev->QueueKeys({Char('3')});
  ASSERT_TRUE(lister::Dispatch(*L, KeyCtrlQ));
  EXPECT_EQ(Screen(), Before);

  // A marker is overwritten, and keeps a position beyond LastTopLine that no move would reach.
  Place(95, 128);
  Dev->QueueKeys({Char('3')});
  lister::Dispatch(*L, KeyCtrlK);
  Place(1, 1);
  Dev->QueueKeys({Char('3')});
  lister::Dispatch(*L, KeyCtrlQ);
  EXPECT_EQ(L->ViewState.TopLine, 95);
  EXPECT_EQ(L->ViewState.FirstColumn, 128);
}

TEST_F(CommandsTest, TheWaitsThatTakeAKeyOfTheirOwnPassTheWheelBy) {
  const struct Case {
    const char* Name;
    std::vector<KeyCode> Opening;  // dispatched: opens the wait
  } Cases[] = {
      {"the notice", {KeyCtrlQ}},  // its second key, 5, names an unset marker
      {"the help panel", {KeyF1}},
      {"the find prompt", {Char('/', 0x35)}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    ReopenGraph(graph::Detect, 0);
    Place(40, 41);
    if (C.Opening[0] == KeyCtrlQ) Dev->QueueKeys({Char('5')});
    Dev->QueueKeys({platform::KeyWheelDown, platform::KeyWheelUp, KeyEsc, Probe});
    for (KeyCode Code : C.Opening) EXPECT_TRUE(lister::Dispatch(*L, Code));
    EXPECT_EQ(L->ViewState.TopLine, 40);  // the wheel did not move the view behind it
    EXPECT_EQ(NextRead(), Probe);         // the Esc closed it; the wheel was taken and dropped
  }
}

TEST_F(CommandsTest, AnUnsetMarkerGivesANoticeAndLeavesTheView) {
  Place(40, 41);
  const std::vector<uint8_t> Before = Screen();
  Dev->QueueKeys({Char('5'), KeyEsc, Probe});
  EXPECT_TRUE(lister::Dispatch(*L, KeyCtrlQ));  // the Esc went to the notice, not to the loop
  EXPECT_EQ(L->ViewState.TopLine, 40);
  EXPECT_EQ(L->ViewState.FirstColumn, 41);
  EXPECT_EQ(graph::GetColor(), 7);
  EXPECT_EQ(NextRead(), Probe);
  // While it waited the screen showed the notice in the middle, over the view, white on red.
  EXPECT_EQ(TextIn(CellsWhenRead(KeyEsc), (640 - 16 * 8) / 2, 240 - 4), "Marker 5 not set");
  EXPECT_EQ(ScreenWhenRead(KeyEsc)[(240 - 12) * 640 + 320], graph::Red);
  EXPECT_EQ(Screen(), Before);  // and the notice is gone afterwards

  // Any button closes it too. (A waiting key goes before a waiting button, so the input after it
  // is a button as well.)
  Dev->QueueKeys({Char('7')});
  Dev->QueueButtons(platform::ButtonMaskRight);
  Dev->QueueButtons(platform::ButtonMaskLeft);
  EXPECT_TRUE(lister::Dispatch(*L, KeyCtrlQ));
  EXPECT_EQ(NextRead(), ButtonLeft);
}

struct PrefixCase {
  const char* Name;
  KeyCode Prefix;
  KeyCode Second;
  Effect What;
  uint16_t Top;
  int16_t Column;
};

const PrefixCase PrefixCases[] = {
    {"K p", KeyCtrlK, Char('p', 0x19), Effect::Print, 40, 41},
    {"K P", KeyCtrlK, Char('P', 0x19), Effect::Print, 40, 41},
    {"K Ctrl-P", KeyCtrlK, KeyCtrlP, Effect::Print, 40, 41},
    {"Q r", KeyCtrlQ, Char('r', 0x13), Effect::Moves, 1, 1},
    {"Q R", KeyCtrlQ, Char('R', 0x13), Effect::Moves, 1, 1},
    {"Q Ctrl-R", KeyCtrlQ, KeyCtrlR, Effect::Moves, 1, 1},
    {"Q c", KeyCtrlQ, Char('c', 0x2E), Effect::Moves, 78, 1},
    {"Q C", KeyCtrlQ, Char('C', 0x2E), Effect::Moves, 78, 1},
    {"Q Ctrl-C", KeyCtrlQ, KeyCtrlC, Effect::Moves, 78, 1},
    {"K r does nothing", KeyCtrlK, Char('r'), Effect::None, 40, 41},
    {"Q p does nothing", KeyCtrlQ, Char('p'), Effect::None, 40, 41},
    {"K arrow", KeyCtrlK, KeyDown, Effect::None, 40, 41},
    {"Q arrow", KeyCtrlQ, KeyPgDn, Effect::None, 40, 41},
    {"K Esc", KeyCtrlK, KeyEsc, Effect::None, 40, 41},
    {"Q Esc", KeyCtrlQ, KeyEsc, Effect::None, 40, 41},
    {"K Ctrl-Break", KeyCtrlK, platform::KeyCtrlBreak, Effect::None, 40, 41},
    {"K letter", KeyCtrlK, Char('x'), Effect::None, 40, 41},
    {"Q Ctrl-K", KeyCtrlQ, KeyCtrlK, Effect::None, 40, 41},
};

TEST_F(CommandsTest, PrefixesAndTheirSecondKey) {
  const std::string Shown = *Dir / "shown.txt";
  lister::PreparePrint(*L, Shown);
  for (const PrefixCase& Case : PrefixCases) {
    SCOPED_TRACE(Case.Name);
    ReopenGraph(graph::Detect, 0);  // a fresh input queue for every case
    Place(40, 41);
    unlink((*LpDir / "lp.args").c_str());
    const std::vector<uint8_t> Before = Screen();
    Dev->QueueKeys({Case.Second, Probe});
    EXPECT_TRUE(lister::Dispatch(*L, Case.Prefix));
    EXPECT_EQ(L->ViewState.TopLine, Case.Top);
    EXPECT_EQ(L->ViewState.FirstColumn, Case.Column);
    EXPECT_EQ(Printed(), Case.What == Effect::Print ? "--\n" + Shown + "\n" : "");
    if (Case.What != Effect::Moves) {
      EXPECT_EQ(Screen(), Before);
    }
    EXPECT_EQ(NextRead(), Probe);  // the second key was consumed, whatever it was
    for (const lister::Marker& M : L->MarkerTable) EXPECT_FALSE(M.Set);
  }
}

TEST_F(CommandsTest, APrefixTakesItsSecondKeyFromTheKeyboardAlone) {
  Place(40, 41);
  Dev->QueueButtons(platform::ButtonMaskLeft);
  Dev->QueueKeys({Char('4')});
  EXPECT_TRUE(lister::Dispatch(*L, KeyCtrlK));
  EXPECT_TRUE(L->MarkerTable[4].Set);
  EXPECT_EQ(NextRead(), ButtonLeft);  // the button waits for the loop
}

TEST_F(CommandsTest, TheLoopRunsCommandsInOrderUntilAnEnd) {
  struct {
    const char* Name;
    std::vector<KeyCode> Keys;
    uint16_t Top;
  } const Cases[] = {
      {"Esc", {KeyPgDn, KeyPgDn, KeyEsc, KeyPgDn}, 45},
      {"right button, after the key waiting behind it", {KeyPgDn, ButtonRight, KeyPgDn}, 45},
      {"Ctrl-Break", {KeyDown, platform::KeyCtrlBreak, KeyDown}, 2},
      {"Ctrl-C pages, it does not stop", {KeyCtrlC, KeyCtrlC, KeyEsc}, 45},
      {"the end of input", {KeyDown, KeyDown}, 3},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    ReopenGraph(graph::Detect, 0);
    Place(1, 1);
    for (KeyCode Key : Case.Keys) {
      if (Key == ButtonRight) {
        Dev->QueueButtons(platform::ButtonMaskRight);
      } else {
        Dev->QueueKey(Key);
      }
    }
    lister::CommandLoop(*L);
    EXPECT_EQ(L->ViewState.TopLine, Case.Top);
  }
}

}  // namespace
}  // namespace lister_test
