// The load beside the command loop: lines that arrive through a FIFO in pieces, with the keys and
// the view taking turns with the store's source; End and find on lines still to come; following a
// file on disk; the status row; keys before the first screen.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "lister/commands.h"
#include "lister/endkeys.h"
#include "lister/events.h"
#include "lister/state.h"
#include "tests/lister/harness.h"

namespace lister_test {
namespace {

using platform::KeyCode;

constexpr KeyCode KeyUp = 0x4800, KeyEnd = 0x4F00, KeyPgDn = 0x5100, Keyn = 0x316E, KeyX = 0x2D78,
                  KeyF = 0x2146, KeyCtrlK = 0x250B, Key1 = 0x0231, KeyEsc = 0x011B;
constexpr int LightGrey = 7;

class LiveTest : public ScreenTest {
 protected:
  void StartOnFifo() { ScreenTest::StartOnFifo(SourceKind::Store); }
  // The user types nothing until the source is done.
  void HoldUntilDone() {
    Recorder->HoldWhile = [this] { return !Source->Look().Done; };
  }
};

TEST_F(LiveTest, KeysActOnTheLinesSoFarAndTheViewStaysAsMoreCome) {
  StartOnFifo();
  Send(LinesFromTo(1, 30));
  ASSERT_TRUE(UntilLines(30));
  EXPECT_EQ(RowText(1), "line 1");
  EXPECT_EQ(RowText(23), "line 23");
  EXPECT_EQ(L->ViewState.LastTopLine, 8);

  Press({KeyPgDn});
  EXPECT_EQ(L->ViewState.TopLine, 23);
  EXPECT_EQ(RowText(8), "line 30");
  EXPECT_EQ(RowText(9), "");

  // The rows that were empty take the new lines; the view itself does not move.
  Send(LinesFromTo(31, 60));
  ASSERT_TRUE(Until([&] { return RowText(9) == "line 31"; }));
  EXPECT_EQ(L->ViewState.TopLine, 23);
  EXPECT_EQ(RowText(1), "line 23");
  EXPECT_EQ(L->ViewState.LineCount, 60);
  EXPECT_EQ(L->ViewState.LastTopLine, 38);
  Press({KeyPgDn});
  EXPECT_EQ(L->ViewState.TopLine, 45);

  EndInput();
  ASSERT_TRUE(UntilDone());
  EXPECT_EQ(L->ViewState.LineCount, 60);
  EXPECT_EQ(L->ViewState.TopLine, 45);
}

TEST_F(LiveTest, EndKeepsToTheEndUntilAnotherKeyOrTheLoadsEnd) {
  StartOnFifo();
  Send(LinesFromTo(1, 30));
  ASSERT_TRUE(UntilLines(30));
  Press({KeyEnd});
  EXPECT_EQ(L->ViewState.TopLine, 8);
  Send(LinesFromTo(31, 50));
  ASSERT_TRUE(Until([&] { return RowText(23) == "line 50"; }));
  EXPECT_EQ(L->ViewState.TopLine, 28);

  // Another key ends it: the view stays where that key put it.
  Press({KeyUp});
  Send(LinesFromTo(51, 70));
  ASSERT_TRUE(UntilLines(70));
  EXPECT_EQ(L->ViewState.TopLine, 27);
  EXPECT_EQ(RowText(1), "line 27");

  // Kept to the end until the load ends, with the last line on the last row.
  Press({KeyEnd});
  Send(LinesFromTo(71, 90));
  EndInput();
  ASSERT_TRUE(UntilDone());
  ASSERT_TRUE(Until([&] { return RowText(23) == "line 90"; }));
  EXPECT_EQ(L->ViewState.TopLine, 68);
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
      EXPECT_TRUE(Until([&] { return SourceLines() == Want; })) << testing::PrintToString(SourceLines());
      for (size_t Row = 0; Row < Want.size(); ++Row) {
        // What a row shows of a stored character is its PC glyph; é is 82h.
        EXPECT_TRUE(Until([&] { return RowText(static_cast<int>(Row) + 1) == Want[Row]; }));
      }
    }
    EndInput();
    ASSERT_TRUE(UntilDone());
    EXPECT_EQ(SourceLines(), C.Lines.back());
  }
}

TEST_F(LiveTest, FindLooksThroughTheLinesAsTheyCome) {
  StartOnFifo();
  Send(LinesFromTo(1, 30));
  ASSERT_TRUE(UntilLines(30));
  L->SearchText = {lister::FindKind::Plain, 6, {'N', 'E', 'E', 'D', 'L', 'E'}};
  // The user types nothing more while the text comes: the search waits for it. (The script's end
  // is a Ctrl-Break, so nothing may come until the search is over.)
  Recorder->HoldWhile = [this] { return L->ViewState.LineCount < 41 || L->Live.Finding; };
  std::thread Later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Send(LinesFromTo(31, 40) + "the needle\n");
  });
  Press({Keyn});
  Later.join();
  // The match's line as far up as a full last screen lets it go.
  EXPECT_EQ(L->ViewState.TopLine, 19);
  EXPECT_EQ(RowText(23), "the");  // up to the match, which is highlighted
  EXPECT_EQ(TextIn(Cells(), 1 + 4 * 8, 22 * 8, 0), "needle");
  Recorder->HoldWhile = nullptr;

  // A key stops the wait, and is taken by it: nothing moves and no notice comes.
  L->SearchText = {lister::FindKind::Plain, 6, {'a', 'b', 's', 'e', 'n', 't'}};
  const auto Until_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
  Recorder->HoldWhile = [&] { return std::chrono::steady_clock::now() < Until_; };
  Press({Keyn, KeyX});
  EXPECT_EQ(L->ViewState.TopLine, 19);
  EXPECT_EQ(Dev->Pending(), 0u);
  EXPECT_EQ(TextIn(Cells(), 1 + 4 * 8, 22 * 8, 0), "needle");

  // The load's end ends the search with the notice, which takes the next key.
  HoldUntilDone();
  std::thread Closing([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EndInput();
  });
  Press({Keyn, KeyEsc});
  Closing.join();
  EXPECT_EQ(TextIn(CellsWhenRead(KeyEsc), (640 - 8 * 18 - 16) / 2 + 8, (480 - 24) / 2 + 8),
            "\"absent\" not found");
  EXPECT_EQ(L->ViewState.TopLine, 19);
}

TEST_F(LiveTest, AMarkerSetWhileTheFileLoadsStays) {
  StartOnFifo();
  Send(LinesFromTo(1, 30));
  ASSERT_TRUE(UntilLines(30));
  Press({KeyPgDn});
  Press({KeyCtrlK, Key1});
  Send(LinesFromTo(31, 40));
  EndInput();
  ASSERT_TRUE(UntilDone());
  EXPECT_TRUE(L->MarkerTable[1].Set);
  EXPECT_EQ(L->MarkerTable[1].TopLine, 23);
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
  EXPECT_EQ(L->ViewState.TopLine, L->ViewState.LastTopLine);
  EXPECT_EQ(RowText(24), "Following, 1,234 lines (any key stops)");
  Send(LinesFromTo(1235, 1240));
  ASSERT_TRUE(Until([&] { return RowText(23) == "line 1240"; }));
  EXPECT_EQ(RowText(24), "Following, 1,240 lines (any key stops)");
  // A pipe that has ended cannot grow: following ends with it, and the row no longer says it.
  EndInput();
  ASSERT_TRUE(UntilDone());
  EXPECT_FALSE(L->Live.Following);
  EXPECT_EQ(RowText(24), "");
  EXPECT_EQ(RowText(23), "line 1240");
}

TEST_F(LiveTest, FollowingAFileOnDiskReadsWhatIsAddedAndReadsAgainWhenItShrinks) {
  const std::string File = *Dir / "app.log";
  WriteBytes(File, LinesFromTo(1, 30));
  ASSERT_TRUE(StartStore(File));
  ASSERT_TRUE(UntilDone());
  EXPECT_EQ(L->ViewState.LineCount, 30);
  Press({KeyCtrlK, Key1});
  Press({KeyF});
  EXPECT_EQ(L->ViewState.TopLine, 8);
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
  EXPECT_EQ(L->ViewState.LineCount, 36);
  EXPECT_EQ(L->ViewState.TopLine, 14);

  WriteBytes(File, "new 1\nnew 2\n");
  ASSERT_TRUE(Until([&] { return L->ViewState.LineCount == 2 && StoredText(1) == "new 1"; }));
  EXPECT_FALSE(L->MarkerTable[1].Set);
}

TEST_F(LiveTest, BeforeTheFirstScreenOnlyAnEndingKeyActs) {
  StartOnFifo();
  Dev->QueueKeys({KeyPgDn, KeyEsc});
  EXPECT_TRUE(lister::EndsLoop(lister::NextCode(*L)));
  EXPECT_EQ(L->ViewState.TopLine, 1);
  EXPECT_TRUE(ScreenBlank());
}

}  // namespace
}  // namespace lister_test
