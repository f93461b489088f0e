// Going to a line and the filtered view, in both modes: ":" and its parsing, where it puts the
// view and its wait for lines still to come; "&" with its rows, moves, status row, markers, find,
// print, the way back to all lines, the notice for no match, and live input filtered as it comes.
// The whole command loop runs on the memory device with scripted keys.
#include <string>
#include <vector>

#include "lister/commands.h"
#include "lister/events.h"
#include "lister/goto.h"
#include "lister/state.h"
#include "lister/view.h"
#include "platform/input/input.h"
#include "tests/lister/harness.h"

namespace lister_test {
namespace {

using lister::LineTargetKind;
using platform::KeyCode;

constexpr KeyCode KeyEnter = 0x1C0D, KeyEsc = 0x011B, KeyColon = 0x273A, KeyCtrlG = 0x2207, KeyAmp = 0x0826,
                  KeyPgDn = 0x5100, KeyPgUp = 0x4900, KeyEnd = 0x4F00, KeyHome = 0x4700, KeyCtrlK = 0x250B,
                  KeyCtrlQ = 0x1011, KeyDown = 0x5000, KeyF = 0x2146, KeySlash = 0x352F, KeyTab = 0x0F09,
                  KeyBackspace = 0x0E08;

std::vector<KeyCode> Keys(KeyCode First, const std::string& Text, bool Enter = true) {
  std::vector<KeyCode> Out{First};
  for (const char C : Text) Out.push_back(static_cast<KeyCode>(0x1E00 | static_cast<uint8_t>(C)));
  if (Enter) Out.push_back(KeyEnter);
  return Out;
}

lister::FindText TextOf(const std::string& Text) {
  lister::FindText Out;
  Out.Length = static_cast<uint8_t>(Text.size());
  Text.copy(reinterpret_cast<char*>(Out.Chars), Text.size());
  return Out;
}

class LinesTest : public ScreenTest {
 protected:
  // One command: its key and the rest it reads.
  void Queue(const std::vector<KeyCode>& Script) {
    for (const KeyCode Code : Script) Dev->QueueKey(Code);
  }
  void Run(const std::vector<KeyCode>& Script) {
    Queue(Script);
    ASSERT_TRUE(lister::Dispatch(*L, lister::NextCode(*L)));
    lister::AfterCommand(*L);
  }
  void Start(SourceKind Kind, const std::vector<std::string>& Texts) {
    ASSERT_TRUE(StartSource(Kind, LinesFile(Texts)));
    ASSERT_TRUE(UntilDone());
  }
  // The notice's text, as drawn in the middle of the screen when Code was read.
  std::string NoticeWhenRead(KeyCode Code, const std::string& Notice) {
    const int Width = 8 * static_cast<int>(Notice.size()) + 16;
    return TextIn(CellsWhenRead(Code), (640 - Width) / 2 + 8, (480 - 24) / 2 + 8);
  }
  // The prompt opens with the last filter's text: it is taken off first.
  std::vector<KeyCode> FilterKeys(const std::string& Text) {
    std::vector<KeyCode> Script{KeyAmp};
    for (int I = 0; I < L->FilterTyped.Length; ++I) Script.push_back(KeyBackspace);
    const std::vector<KeyCode> Rest = Keys(0, Text);
    Script.insert(Script.end(), Rest.begin() + 1, Rest.end());
    return Script;
  }
  void Filter(const std::string& Text) {
    Run(FilterKeys(Text));
    ASSERT_TRUE(Until([&] { return !L->Filter.Filtered() || L->Filter.FilterBuilt(); }));
  }
  std::string Status() { return RowText(24); }
};

// Every cell's character, row after row.
std::string ScreenString(const CellPicture& Picture) {
  std::string Text;
  for (const platform::TextCell& Cell : Picture.Cells) Text += static_cast<char>(Cell.Char);
  return Text;
}

std::vector<std::string> Numbered(int Count) {
  std::vector<std::string> Texts;
  for (int N = 1; N <= Count; ++N) Texts.push_back("line " + std::to_string(N));
  return Texts;
}

// Every 10th line holds "ERROR", lines 5, 15, ... "error" in another case.
std::vector<std::string> Log(int Count) {
  std::vector<std::string> Texts;
  for (int N = 1; N <= Count; ++N) {
    std::string Text = "line " + std::to_string(N);
    if (N % 10 == 0) Text += " ERROR";
    if (N % 10 == 5) Text += " Error x";
    Texts.push_back(Text);
  }
  return Texts;
}

TEST(GoToLineText, ParsesAsALineAShareOrAMove) {
  const struct {
    const char* Text;
    LineTargetKind Kind;
    uint32_t N;
  } Cases[] = {
      {"42", LineTargetKind::Line, 42},
      {"  42 ", LineTargetKind::Line, 42},
      {"12,345,678", LineTargetKind::Line, 12345678},
      {"0", LineTargetKind::Line, 0},
      {"4294967295", LineTargetKind::Line, 4294967295u},
      {"50%", LineTargetKind::Percent, 50},
      {"250%", LineTargetKind::Percent, 250},
      {"+15", LineTargetKind::Forward, 15},
      {"-1,000", LineTargetKind::Back, 1000},
      {"", LineTargetKind::Invalid, 0},
      {"   ", LineTargetKind::Invalid, 0},
      {"abc", LineTargetKind::Invalid, 0},
      {"12a", LineTargetKind::Invalid, 0},
      {"4294967296", LineTargetKind::Invalid, 0},  // more than a line number holds
      {"99999999999999999999999", LineTargetKind::Invalid, 0},
      {",12", LineTargetKind::Invalid, 0},
      {"12,", LineTargetKind::Invalid, 0},
      {"1,,2", LineTargetKind::Invalid, 0},
      {"%", LineTargetKind::Invalid, 0},
      {"5%%", LineTargetKind::Invalid, 0},
      {"+", LineTargetKind::Invalid, 0},
      {"+5%", LineTargetKind::Invalid, 0},
      {"1 2", LineTargetKind::Invalid, 0},
  };
  for (const auto& Case : Cases) {
    const lister::LineTarget Got = lister::ParseLineTarget(TextOf(Case.Text));
    EXPECT_EQ(Got.Kind, Case.Kind) << '"' << Case.Text << '"';
    if (Case.Kind != LineTargetKind::Invalid) {
      EXPECT_EQ(Got.N, Case.N) << '"' << Case.Text << '"';
    }
  }
}

TEST_F(LinesTest, GoToLinePutsTheLineOnTopWithinTheLastScreenInBothModes) {
  const struct {
    const char* Text;
    uint32_t Top;
  } Cases[] = {
      {"50", 50}, {"1", 1},   {"0", 1},     {"78", 78},  {"79", 78}, {"1,000", 78}, {"+10", 30},
      {"-5", 15}, {"-30", 1}, {"+500", 78}, {"50%", 50}, {"0%", 1},  {"100%", 78},  {"150%", 78},
  };
  for (const SourceKind Kind : {SourceKind::Store, SourceKind::Index}) {
    Start(Kind, Numbered(100));
    for (const auto& Case : Cases) {
      SCOPED_TRACE(std::string(Kind == SourceKind::Store ? "store, " : "index, ") + Case.Text);
      L->ViewState.TopLine = 20;
      L->ViewState.FirstColumn = 21;
      lister::RedrawScreen(*L);
      Run(Keys(KeyColon, Case.Text));
      EXPECT_EQ(L->ViewState.TopLine, Case.Top);
      EXPECT_EQ(L->ViewState.FirstColumn, 21);
    }
    // Ctrl-G is the same prompt; Esc closes it with nothing moved.
    L->ViewState.TopLine = 20;
    Run(Keys(KeyCtrlG, "33"));
    EXPECT_EQ(L->ViewState.TopLine, 33);
    Run({KeyCtrlG, 0x1E35, KeyEsc});
    EXPECT_EQ(L->ViewState.TopLine, 33);
  }
}

TEST_F(LinesTest, WhatIsNoLineNumberIsANoticeAndNothingMoves) {
  Start(SourceKind::Store, Numbered(100));
  // Each notice is closed by a key of its own, to see the notice when that key was read.
  const struct {
    std::string Text;
    KeyCode Closer;
  } Cases[] = {{"abc", 0x0F09}, {"", 0x2C7A}, {"99999999999", 0x2D78}, {"1,,2", 0x1579}};
  for (const auto& [Text, Closer] : Cases) {
    SCOPED_TRACE(Text);
    L->ViewState.TopLine = 20;
    lister::RedrawScreen(*L);
    std::vector<KeyCode> Script = Keys(KeyColon, Text);
    Script.push_back(Closer);  // taken by the notice
    Run(Script);
    EXPECT_EQ(L->ViewState.TopLine, 20);
    const std::string Notice = "Not a line number: " + Text;
    EXPECT_EQ(NoticeWhenRead(Closer, Notice), Text.empty() ? "Not a line number:" : Notice);
  }
}

TEST_F(LinesTest, ALineStillToComeIsWaitedForUntilAKey) {
  for (const SourceKind Kind : {SourceKind::Store, SourceKind::Index}) {
    SCOPED_TRACE(Kind == SourceKind::Store ? "store" : "index");
    StartOnFifo(Kind);
    Send(LinesFromTo(1, 30));
    ASSERT_TRUE(UntilLines(30));
    Run(Keys(KeyColon, "500"));
    EXPECT_EQ(L->ViewState.TopLine, 1);
    Send(LinesFromTo(31, 600));
    ASSERT_TRUE(Until([&] { return L->ViewState.TopLine == 500; }));
    EXPECT_EQ(RowText(1), "line 500");
    // Another key ends the wait.
    Run(Keys(KeyColon, "900"));
    Run({KeyDown});
    Send(LinesFromTo(601, 1000));
    ASSERT_TRUE(UntilLines(1000));
    EXPECT_EQ(L->ViewState.TopLine, 501);
    if (Kind == SourceKind::Store) {
      // The store goes by lines: a share waits for them all (the index's is of the bytes, below).
      Run(Keys(KeyColon, "10%"));
      EXPECT_EQ(L->ViewState.TopLine, 501);
      EndInput();
      ASSERT_TRUE(Until([&] { return L->ViewState.TopLine == 100; }));
    } else {
      EndInput();
      ASSERT_TRUE(UntilDone());
    }
  }
}

TEST_F(LinesTest, AShareWhileTheWholeFileIsStillReadIsOfItsBytes) {
  StartOnFifo(SourceKind::Index);
  // Lines of growing length: the middle byte lies far past the middle line.
  std::string Bytes;
  for (int N = 1; N <= 1000; ++N)
    Bytes += "line " + std::to_string(N) + " " + std::string(N / 10, '.') + "\n";
  Send(Bytes);
  ASSERT_TRUE(UntilLines(1000));
  ASSERT_FALSE(L->Live.Seen.Done);
  uint32_t Middle = 1;
  for (size_t At = 0; At < Bytes.size() / 2; ++At) Middle += Bytes[At] == '\n';
  Run(Keys(KeyColon, "50%"));
  EXPECT_EQ(L->ViewState.TopLine, Middle);
  EXPECT_GT(Middle, 600u);
  EndInput();
  ASSERT_TRUE(UntilDone());
  // Once all lines are there, a share is of the lines.
  Run(Keys(KeyColon, "50%"));
  EXPECT_EQ(L->ViewState.TopLine, 500);
}

TEST_F(LinesTest, TheFilteredViewShowsTheMatchingLinesWithAScreenfulsMovesInBothModes) {
  for (const SourceKind Kind : {SourceKind::Store, SourceKind::Index}) {
    SCOPED_TRACE(Kind == SourceKind::Store ? "store" : "index");
    Start(Kind, Log(1000));
    L->ViewState.TopLine = 301;
    lister::RedrawScreen(*L);
    Filter("error");
    EXPECT_EQ(L->ViewState.LineCount, 200);
    EXPECT_EQ(L->ViewState.TopLine, 1);
    EXPECT_EQ(RowText(1), "line 5 Error x");
    EXPECT_EQ(RowText(23), "line 115 Error x");
    EXPECT_EQ(Status(), "only \"error\": 200 of 1,000 lines, top 5");
    // A page is 22 lines both ways and never goes past the last screenful, in the store too.
    Run({KeyPgDn});
    EXPECT_EQ(L->ViewState.TopLine, 23);
    EXPECT_EQ(Status(), "only \"error\": 200 of 1,000 lines, top 115");
    Run({KeyEnd});
    EXPECT_EQ(L->ViewState.TopLine, 178);
    EXPECT_EQ(RowText(23), "line 1000 ERROR");
    Run({KeyPgDn});
    EXPECT_EQ(L->ViewState.TopLine, 178);
    Run({KeyPgUp});
    EXPECT_EQ(L->ViewState.TopLine, 156);
    // ":" names the file's line, or the first shown one after it.
    Run(Keys(KeyColon, "500"));
    EXPECT_EQ(RowText(1), "line 500 ERROR");
    Run(Keys(KeyColon, "501"));
    EXPECT_EQ(RowText(1), "line 505 Error x");
    // A find looks only at the shown lines.
    SetFindText("line 7");
    L->ViewState.TopLine = 1;
    Recorder->HoldWhile = [this] { return L->Live.Finding; };  // no key until the find is over
    Run({KeySlash, KeyEnter});
    Recorder->HoldWhile = nullptr;
    EXPECT_EQ(L->Filter.FileLineOf(L->ViewState.TopLine), 70u);

    // "!" shows the others; "\!" looks for a real "!".
    Filter("!error");
    EXPECT_EQ(L->ViewState.LineCount, 800);
    EXPECT_EQ(RowText(1), "line 1");
    EXPECT_EQ(RowText(5), "line 6");
    EXPECT_EQ(Status(), "only \"!error\": 800 of 1,000 lines, top 1");
    // Back to all lines, with the top line in view.
    L->ViewState.TopLine = 400;
    lister::RedrawScreen(*L);
    const std::string Top = RowText(1);
    Run(FilterKeys(""));
    EXPECT_FALSE(L->Filter.Filtered());
    EXPECT_EQ(L->ViewState.LineCount, 1000);
    EXPECT_EQ(RowText(1), Top);
    EXPECT_EQ(L->Rules.PageUpExtra, Kind == SourceKind::Store ? 1 : -1);
  }
}

TEST_F(LinesTest, MarkersKeepTheirLinesAndOneTheFilterHidesShowsAllLines) {
  for (const SourceKind Kind : {SourceKind::Store, SourceKind::Index}) {
    SCOPED_TRACE(Kind == SourceKind::Store ? "store" : "index");
    Start(Kind, Log(1000));
    L->ViewState.TopLine = 300;
    Run({KeyCtrlK, 0x0231});  // marker 1 on line 300, which passes
    L->ViewState.TopLine = 301;
    Run({KeyCtrlK, 0x0332});  // marker 2 on line 301, which does not
    Filter("error");
    Run({KeyCtrlQ, 0x0231});
    EXPECT_TRUE(L->Filter.Filtered());
    EXPECT_EQ(RowText(1), "line 300 ERROR");
    L->ViewState.TopLine = 3;  // line 15
    Run({KeyCtrlK, 0x0433});   // marker 3: line 15
    Run({KeyCtrlQ, 0x0332});
    EXPECT_FALSE(L->Filter.Filtered());
    EXPECT_EQ(L->ViewState.TopLine, 301);
    Run({KeyCtrlQ, 0x0433});
    EXPECT_EQ(L->ViewState.TopLine, 15);
  }
}

TEST_F(LinesTest, AFilterNothingPassesIsANoticeAndAllLinesStay) {
  for (const SourceKind Kind : {SourceKind::Store, SourceKind::Index}) {
    SCOPED_TRACE(Kind == SourceKind::Store ? "store" : "index");
    Start(Kind, Log(100));
    L->ViewState.TopLine = 40;
    lister::RedrawScreen(*L);
    Queue(FilterKeys("nowhere"));
    // Tab is taken by the notice, which the store's filter shows at once and the index's once it
    // is through, before the next code ("z", which does nothing).
    Dev->QueueKeys({KeyTab, 0x2C7A});
    ASSERT_TRUE(lister::Dispatch(*L, lister::NextCode(*L)));
    ASSERT_TRUE(Until([&] { return !L->Filter.Filtered(); }));
    ASSERT_TRUE(lister::Dispatch(*L, lister::NextCode(*L)));
    EXPECT_EQ(NoticeWhenRead(KeyTab, "\"nowhere\" not found"), "\"nowhere\" not found");
    EXPECT_EQ(L->ViewState.TopLine, 40);
    EXPECT_EQ(L->ViewState.LineCount, 100);
    EXPECT_EQ(RowText(1), "line 40 ERROR");
  }
}

TEST_F(LinesTest, TabFiltersWithARegularExpressionAndOneThatDoesNotCompileIsANotice) {
  for (const SourceKind Kind : {SourceKind::Store, SourceKind::Index}) {
    SCOPED_TRACE(Kind == SourceKind::Store ? "store" : "index");
    Start(Kind, Log(100));
    std::vector<KeyCode> Script = FilterKeys("^line \\d0 e");
    Script.insert(Script.begin() + 1, KeyTab);
    Run(Script);
    ASSERT_TRUE(Until([&] { return L->Filter.FilterBuilt(); }));
    EXPECT_EQ(L->ViewState.LineCount, 9);
    EXPECT_EQ(RowText(1), "line 10 ERROR");
    EXPECT_EQ(RowText(9), "line 90 ERROR");
    // "!" before an expression too.
    Filter("!\\d5 ");
    EXPECT_EQ(L->ViewState.LineCount, 91);  // not lines 15, 25, ... 95
    EXPECT_EQ(L->FilterTyped.Kind, lister::FindKind::Regex);
    // The reason, and the filter stays.
    Script = FilterKeys("(a");
    Script.push_back(0x2C7A);  // taken by the notice
    Run(Script);
    EXPECT_EQ(L->ViewState.LineCount, 91);  // not lines 15, 25, ... 95
    EXPECT_NE(ScreenString(CellsWhenRead(0x2C7A)).find("Regex: "), std::string::npos);
  }
}

TEST_F(LinesTest, TwoThousandFilterPromptsOpenedAndClosedLoseNoKey) {
  for (const SourceKind Kind : {SourceKind::Store, SourceKind::Index}) {
    SCOPED_TRACE(Kind == SourceKind::Store ? "store" : "index");
    Start(Kind, Log(500));
    Filter("error");
    std::vector<KeyCode> Burst;
    for (int N = 0; N < 2000; ++N) Burst.insert(Burst.end(), {KeyAmp, KeyEsc});
    const std::vector<KeyCode> Move = Keys(KeyColon, "200");
    Burst.insert(Burst.end(), Move.begin(), Move.end());
    Queue(Burst);
    // Each "&" is a command whose prompt takes the Esc after it; the move comes last.
    for (int N = 0; N <= 2000; ++N) ASSERT_TRUE(lister::Dispatch(*L, lister::NextCode(*L))) << N;
    EXPECT_TRUE(L->Filter.Filtered());
    EXPECT_EQ(RowText(1), "line 200 ERROR");
  }
}

TEST_F(LinesTest, PrintGivesTheShownLines) {
  for (const SourceKind Kind : {SourceKind::Store, SourceKind::Index}) {
    SCOPED_TRACE(Kind == SourceKind::Store ? "store" : "index");
    Start(Kind, Log(30));
    Filter("0 e");
    ASSERT_FALSE(L->Source.PrintsByName());
    L->Source.RewindPrint();
    std::string All;
    size_t Count = 0;
    lines::Fault Failure = lines::Fault::None;
    while (const uint8_t* Block = L->Source.NextPrintBlock(Count, Failure))
      All.append(reinterpret_cast<const char*>(Block), Count);
    // The store gives its lines with line feeds, the index the file's own bytes.
    const std::string End = Kind == SourceKind::Store ? "\n" : "\r\n";
    EXPECT_EQ(All, "line 10 ERROR" + End + "line 20 ERROR" + End + "line 30 ERROR" + End);
  }
}

TEST_F(LinesTest, LiveInputIsFilteredAsItComesAndTheFilterKeepsFollowing) {
  for (const SourceKind Kind : {SourceKind::Store, SourceKind::Index}) {
    SCOPED_TRACE(Kind == SourceKind::Store ? "store" : "index");
    StartOnFifo(Kind);
    Send(LinesFromTo(1, 40));
    ASSERT_TRUE(UntilLines(40));
    Run({KeyF});
    ASSERT_TRUE(L->Live.Following);
    Run(FilterKeys("ERR"));
    EXPECT_TRUE(L->Live.Following);
    EXPECT_EQ(L->ViewState.LineCount, 0);  // nothing yet: an empty view that waits
    for (int N = 41; N <= 100; ++N) Send("line " + std::to_string(N) + (N % 2 == 0 ? " ERR\n" : "\n"));
    ASSERT_TRUE(Until([&] { return L->ViewState.LineCount == 30 && RowText(23) == "line 100 ERR"; }));
    EXPECT_EQ(L->ViewState.TopLine, 8);
    EXPECT_TRUE(L->Live.Following);
    // Another key stops following, as ever.
    Run({KeyHome});
    EXPECT_FALSE(L->Live.Following);
    EndInput();
    ASSERT_TRUE(UntilDone());
  }
}

}  // namespace
}  // namespace lister_test
