// The load beside the command loop: lines that arrive through a FIFO in pieces, with the keys and
// the view taking turns with the loader; End and find on lines still to come; following a file
// on disk; the status row; the ends a live load can reach.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "lister/commands.h"
#include "lister/endkeys.h"
#include "lister/live.h"
#include "lister/loader.h"
#include "lister/state.h"
#include "tests/lister/harness.h"
#include "tests/support/wait.h"

namespace lister_test {
namespace {

using lister::ViewState;
using platform::KeyCode;
using testsupport::WaitUntil;

constexpr KeyCode KeyUp = 0x4800, KeyEnd = 0x4F00, KeyPgDn = 0x5100, Keyn = 0x316E, KeyX = 0x2D78,
                  KeyF = 0x2146, KeyCtrlK = 0x250B, Key1 = 0x0231, KeyPgUp = 0x4900, KeyEsc = 0x011B;
constexpr int LightGrey = 7;

class LiveTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    CreateLines();
  }
  void TearDown() override {
    lister::ForgetLoad();
    if (Writer >= 0) close(Writer);
    ScreenTest::TearDown();
  }

  // Starts the load on a FIFO whose writer is the test.
  void StartOnFifo() {
    if (Writer >= 0) close(Writer);
    lister::ForgetLoad();
    ViewState = lister::View{};
    ViewState.RowsPerScreen = 23;
    Path = *Dir / ("pipe" + std::to_string(++Fifos));
    ASSERT_EQ(mkfifo(Path.c_str(), 0600), 0);
    lister::StartLoad(Path);
    Writer = open(Path.c_str(), O_WRONLY | O_NONBLOCK);  // the reader has it open already
    ASSERT_GE(Writer, 0);
    ASSERT_EQ(fcntl(Writer, F_SETFL, 0), 0);
  }
  void Send(const std::string& Bytes) {
    ASSERT_EQ(write(Writer, Bytes.data(), Bytes.size()), static_cast<ssize_t>(Bytes.size()));
  }
  void EndInput() {
    close(Writer);
    Writer = -1;
  }
  // Brings the view up to date with the loader until Done holds (redraws come at most every 16 ms).
  bool Until(const std::function<bool()>& Done, int Limit_ms = 5000) {
    return WaitUntil(
        [&] {
          lister::CatchUp();
          return Done();
        },
        Limit_ms, 2);
  }
  bool UntilLines(uint16_t Count) {
    return Until([&] { return ViewState.LineCount == Count; });
  }
  // One turn of the command loop: the keys go to the script, the first is read and run.
  void Press(std::initializer_list<KeyCode> Keys) {
    Dev->QueueKeys(Keys);
    ASSERT_TRUE(lister::Dispatch(lister::NextCode()));
    lister::AfterCommand();
  }
  std::vector<std::string> StoredLines() {
    std::vector<std::string> Texts;
    for (uint16_t N = 1; N <= ViewState.LineCount; ++N) Texts.push_back(StoredText(N));
    return Texts;
  }

  std::string Path;
  int Writer = -1;
  int Fifos = 0;
};

TEST_F(LiveTest, KeysActOnTheLinesSoFarAndTheViewStaysAsMoreCome) {
  StartOnFifo();
  Send(LinesFromTo(1, 30));
  ASSERT_TRUE(UntilLines(30));
  EXPECT_EQ(RowText(1), "line 1");
  EXPECT_EQ(RowText(23), "line 23");
  EXPECT_EQ(ViewState.LastTopLine, 8);

  Press({KeyPgDn});
  EXPECT_EQ(ViewState.TopLine, 23);
  EXPECT_EQ(RowText(8), "line 30");
  EXPECT_EQ(RowText(9), "");

  // The rows that were empty take the new lines; the view itself does not move.
  Send(LinesFromTo(31, 60));
  ASSERT_TRUE(Until([&] { return RowText(9) == "line 31"; }));
  EXPECT_EQ(ViewState.TopLine, 23);
  EXPECT_EQ(RowText(1), "line 23");
  EXPECT_EQ(ViewState.LineCount, 60);
  EXPECT_EQ(ViewState.LastTopLine, 38);
  Press({KeyPgDn});
  EXPECT_EQ(ViewState.TopLine, 45);

  EndInput();
  ASSERT_TRUE(Until([] { return !lister::StillLoading(); }));
  EXPECT_EQ(ViewState.LineCount, 60);
  EXPECT_EQ(ViewState.TopLine, 45);
}

TEST_F(LiveTest, EndKeepsToTheEndUntilAnotherKeyOrTheLoadsEnd) {
  StartOnFifo();
  Send(LinesFromTo(1, 30));
  ASSERT_TRUE(UntilLines(30));
  Press({KeyEnd});
  EXPECT_EQ(ViewState.TopLine, 8);
  Send(LinesFromTo(31, 50));
  ASSERT_TRUE(Until([&] { return RowText(23) == "line 50"; }));
  EXPECT_EQ(ViewState.TopLine, 28);

  // Another key ends it: the view stays where that key put it.
  Press({KeyUp});
  Send(LinesFromTo(51, 70));
  ASSERT_TRUE(UntilLines(70));
  EXPECT_EQ(ViewState.TopLine, 27);
  EXPECT_EQ(RowText(1), "line 27");

  // Kept to the end until the load ends, with the last line on the last row.
  Press({KeyEnd});
  Send(LinesFromTo(71, 90));
  EndInput();
  ASSERT_TRUE(Until([] { return !lister::StillLoading(); }));
  ASSERT_TRUE(Until([&] { return RowText(23) == "line 90"; }));
  EXPECT_EQ(ViewState.TopLine, 68);
}

TEST_F(LiveTest, ALineThatComesInPiecesShowsAsFarAsItGoesAndIsStoredWhole) {
  struct Case {
    const char* Name;
    std::vector<std::string> Pieces;
    std::vector<std::vector<std::string>> Lines;  // what is stored after each piece
  };
  const Case Cases[] = {
      {"a writer that stops half-way",
       {"alpha\nbet", "a\ngam", "ma\n"},
       {{"alpha", "bet"}, {"alpha", "beta", "gam"}, {"alpha", "beta", "gamma"}}},
      {"one byte at a time", {"a", "b", "\n", "c"}, {{"a"}, {"ab"}, {"ab"}, {"ab", "c"}}},
      {"a CR whose LF comes in the next write", {"x\r", "\ny\n"}, {{"x"}, {"x", "y"}}},
      {"a CR that another line follows", {"x\r", "y\n"}, {{"x"}, {"x", "y"}}},
      {"a UTF-8 sequence cut between writes", {"caf\xC3", "\xA9\n"}, {{"caf"}, {"caf\x82"}}},
      {"a byte order mark in pieces", {"\xEF\xBB", "\xBFhi\n"}, {{}, {"hi"}}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    StartOnFifo();
    for (size_t Step = 0; Step < C.Pieces.size(); ++Step) {
      SCOPED_TRACE(Step);
      Send(C.Pieces[Step]);
      const std::vector<std::string>& Want = C.Lines[Step];
      EXPECT_TRUE(Until([&] { return StoredLines() == Want; })) << testing::PrintToString(StoredLines());
      for (size_t Row = 0; Row < Want.size(); ++Row) {
        // What a row shows of a stored character is its PC glyph; é is 82h.
        EXPECT_TRUE(Until([&] { return RowText(static_cast<int>(Row) + 1) == Want[Row]; }));
      }
    }
    EndInput();
    ASSERT_TRUE(Until([] { return !lister::StillLoading(); }));
    EXPECT_EQ(StoredLines(), C.Lines.back());
  }
}

TEST_F(LiveTest, FindLooksThroughTheLinesAsTheyCome) {
  StartOnFifo();
  Send(LinesFromTo(1, 30));
  ASSERT_TRUE(UntilLines(30));
  lister::SearchText = {6, {'N', 'E', 'E', 'D', 'L', 'E'}};
  // The user types nothing more while the text comes: the search waits for it.
  Recorder->HoldWhile = [] { return ViewState.LineCount < 41; };
  std::thread Later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Send(LinesFromTo(31, 40) + "the needle\n");
  });
  Press({Keyn});
  Later.join();
  // The match's line as far up as a full last screen lets it go.
  EXPECT_EQ(ViewState.TopLine, 19);
  EXPECT_EQ(RowText(23), "the");  // up to the match, which is highlighted
  EXPECT_EQ(TextIn(Cells(), 1 + 4 * 8, 22 * 8, 0), "needle");
  Recorder->HoldWhile = nullptr;

  // A key stops the wait, and is taken by it: nothing moves and no notice comes.
  lister::SearchText = {6, {'a', 'b', 's', 'e', 'n', 't'}};
  const auto Until_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
  Recorder->HoldWhile = [&] { return std::chrono::steady_clock::now() < Until_; };
  Press({Keyn, KeyX});
  EXPECT_EQ(ViewState.TopLine, 19);
  EXPECT_EQ(Dev->Pending(), 0u);
  EXPECT_EQ(TextIn(Cells(), 1 + 4 * 8, 22 * 8, 0), "needle");

  // The load's end ends the search with the notice, which takes the next key.
  Recorder->HoldWhile = [] { return lister::StillLoading(); };
  std::thread Closing([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EndInput();
  });
  Press({Keyn, KeyEsc});
  Closing.join();
  EXPECT_EQ(TextIn(CellsWhenRead(KeyEsc), (640 - 8 * 18 - 16) / 2 + 8, (480 - 24) / 2 + 8),
            "\"absent\" not found");
  EXPECT_EQ(ViewState.TopLine, 19);
}

TEST_F(LiveTest, AMarkerSetWhileTheFileLoadsStays) {
  StartOnFifo();
  Send(LinesFromTo(1, 30));
  ASSERT_TRUE(UntilLines(30));
  Press({KeyPgDn});
  Press({KeyCtrlK, Key1});
  Send(LinesFromTo(31, 40));
  EndInput();
  ASSERT_TRUE(Until([] { return !lister::StillLoading(); }));
  EXPECT_TRUE(lister::MarkerTable[1].Set);
  EXPECT_EQ(lister::MarkerTable[1].TopLine, 23);
}

TEST_F(LiveTest, TheStatusRowTellsOfALongLoadAndOfFollowing) {
  StartOnFifo();
  Send(LinesFromTo(1, 1234));
  ASSERT_TRUE(UntilLines(1234));
  EXPECT_EQ(RowText(24), "");  // not before a second has passed
  ASSERT_TRUE(Until([&] { return RowText(24) == "Loading... 1,234 lines"; }, 5000));
  EXPECT_EQ(RowColour(24), LightGrey);
  // Drawn again over every redraw.
  Press({KeyPgDn});
  EXPECT_EQ(RowText(24), "Loading... 1,234 lines");

  Press({KeyF});
  EXPECT_EQ(ViewState.TopLine, ViewState.LastTopLine);
  EXPECT_EQ(RowText(24), "Following, 1,234 lines (any key stops)");
  Send(LinesFromTo(1235, 1240));
  ASSERT_TRUE(Until([&] { return RowText(23) == "line 1240"; }));
  EXPECT_EQ(RowText(24), "Following, 1,240 lines (any key stops)");
  EndInput();
  ASSERT_TRUE(Until([] { return !lister::StillLoading(); }));
  EXPECT_EQ(RowText(24), "Following, 1,240 lines (any key stops)");
  Press({KeyPgUp});
  EXPECT_EQ(RowText(24), "");
}

TEST_F(LiveTest, FollowingAFileOnDiskReadsWhatIsAddedAndReadsAgainWhenItShrinks) {
  const std::string File = *Dir / "app.log";
  WriteBytes(File, LinesFromTo(1, 30));
  lister::StartLoad(File);
  ASSERT_TRUE(Until([] { return !lister::StillLoading(); }));
  EXPECT_EQ(ViewState.LineCount, 30);
  Press({KeyCtrlK, Key1});
  Press({KeyF});
  EXPECT_EQ(ViewState.TopLine, 8);
  {
    const int Fd = open(File.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(Fd, 0);
    const std::string More = LinesFromTo(31, 35) + "half";
    ASSERT_EQ(write(Fd, More.data(), More.size()), static_cast<ssize_t>(More.size()));
    ASSERT_TRUE(Until([&] { return RowText(23) == "half"; }));
    ASSERT_EQ(write(Fd, " done\n", 6), 6);
    close(Fd);
  }
  ASSERT_TRUE(Until([&] { return RowText(23) == "half done"; }));
  EXPECT_EQ(ViewState.LineCount, 36);
  EXPECT_EQ(ViewState.TopLine, 14);

  WriteBytes(File, "new 1\nnew 2\n");
  ASSERT_TRUE(Until([&] { return ViewState.LineCount == 2 && StoredText(1) == "new 1"; }));
  EXPECT_FALSE(lister::MarkerTable[1].Set);
}

TEST_F(LiveTest, BeforeTheFirstScreenOnlyAnEndingKeyActs) {
  StartOnFifo();
  Dev->QueueKeys({KeyPgDn, KeyEsc});
  EXPECT_TRUE(lister::EndsLoop(lister::NextCode()));
  EXPECT_EQ(ViewState.TopLine, 1);
  EXPECT_TRUE(ScreenBlank());
}

TEST_F(LiveTest, AReadErrorOnTheLoadersThreadEndsTheProgramWithItsMessage) {
  const ChildOutcome Outcome = RunChild([] {
    lister::StartLoad("/proc/self/mem");
    for (;;) (void)lister::NextCode();
  });
  EXPECT_EQ(Outcome.ExitCode, 1);
  EXPECT_NE(Outcome.Errors.find("Error while trying to read file"), std::string::npos);
}

}  // namespace
}  // namespace lister_test
