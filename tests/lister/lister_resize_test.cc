// A resize of the terminal while the program runs, on the memory device: the rows, LastTopLine and
// the status row follow the new size in both modes, the top line stays and a view at the end stays
// at the end, a box open at the resize closes as Esc closes it, and a storm of resizes among keys
// ends at the last size with every key done. After each resize the screen is what a redraw at the
// new size draws: nothing of the old one is left.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "lister/commands.h"
#include "lister/events.h"
#include "lister/state.h"
#include "lister/view.h"
#include "platform/graph/graph.h"
#include "platform/input/input.h"
#include "tests/lister/harness.h"

namespace lister_test {
namespace {

using platform::KeyCode;

constexpr KeyCode Keyn = 0x316E, KeyDown = 0x5000, KeyF1 = 0x3B00, KeySlash = 0x352F, KeyEnter = 0x1C0D,
                  KeyZ = 0x2C7A, KeyCtrlK = 0x250B, Probe = 0x3920;

class ResizeTest : public ScreenTest {
 protected:
  // 100 lines on a terminal of 80 x 25 cells, in the source of Kind.
  void StartOn(SourceKind Kind) {
    ReopenGraphAtSize(640, 200);
    std::vector<std::string> Texts;
    for (int N = 1; N <= 100; ++N) Texts.push_back("line " + std::to_string(N));
    ASSERT_TRUE(StartSource(Kind, LinesFile(Texts)));
    ASSERT_TRUE(UntilDone());
  }
  // The screen is what the view at its state draws now, at the screen's size.
  void ExpectRedrawnWhole() {
    const CellPicture Shown = Cells();
    EXPECT_EQ(Shown.Columns, (graph::GetMaxX() + 1) / 8);
    lister::RedrawScreen(*L);
    lister::AfterCommand(*L);
    const CellPicture Drawn = Cells();
    EXPECT_TRUE(Shown.Cells == Drawn.Cells) << "the screen after the resize is not a redraw of it";
  }
  // The next code of the command loop, with the resizes before it taken.
  KeyCode Next() { return lister::NextCode(*L); }
};

TEST_F(ResizeTest, RowsLastTopLineAndTheStatusRowFollowTheSizeInBothModes) {
  struct Case {
    const char* Name;
    uint32_t TopBefore;  // 0: GoBottom first
    int Columns, Rows;
    uint16_t RowsPerScreen;
    uint32_t Top, LastTop;
    const char* Status;  // --all's; the default mode shows none
  } const Cases[] = {
      {"smaller", 1, 60, 15, 13, 1, 88, "lines 1-13 of 100"},
      {"the top line stays", 30, 80, 50, 48, 30, 53, "lines 30-77 of 100"},
      {"at the end, larger", 0, 100, 40, 38, 63, 63, "lines 63-100 of 100"},
      {"at the end, smaller", 0, 40, 10, 8, 93, 93, "lines 93-100 of 100"},
      {"one row and its status row", 1, 10, 3, 1, 1, 100, "lines 1-1"},
      {"one row and no status row", 5, 10, 1, 1, 5, 100, ""},
      {"wider than any line", 1, 320, 200, 198, 1, 1, "lines 1-100 of 100"},
  };
  for (const SourceKind Kind : {SourceKind::Store, SourceKind::Index}) {
    for (const Case& C : Cases) {
      SCOPED_TRACE(std::string(C.Name) + (Kind == SourceKind::Index ? ", --all" : ""));
      StartOn(Kind);
      if (C.TopBefore == 0) {
        lister::GoBottom(*L);
      } else {
        L->ViewState.TopLine = C.TopBefore;
        lister::RedrawScreen(*L);
      }
      Dev->QueueResize(8 * C.Columns, 8 * C.Rows);
      Dev->QueueKey(Probe);
      ASSERT_EQ(Next(), Probe);
      const lister::View& V = L->ViewState;
      EXPECT_EQ(graph::GetMaxY() + 1, 8 * C.Rows);
      EXPECT_EQ(V.RowsPerScreen, C.RowsPerScreen);
      EXPECT_EQ(V.TopLine, C.Top);
      // The store's rule for a short file is its LineCount.
      const uint32_t LastTop = Kind == SourceKind::Store && C.LastTop == 1 ? 100 : C.LastTop;
      EXPECT_EQ(V.LastTopLine, LastTop);
      EXPECT_EQ(RowText(1), "line " + std::to_string(C.Top));
      if (C.Rows > C.RowsPerScreen) {
        const std::string Status = Kind == SourceKind::Index ? C.Status : "";
        EXPECT_EQ(RowText(C.RowsPerScreen + 1), Status.substr(0, C.Columns));
      }
      ExpectRedrawnWhole();
    }
  }
}

// On a screen of one row a page is still a line: PgDn goes on, in both modes.
TEST_F(ResizeTest, OnOneRowAPageDownGoesOnALine) {
  for (const SourceKind Kind : {SourceKind::Store, SourceKind::Index}) {
    SCOPED_TRACE(Kind == SourceKind::Index ? "--all" : "the default mode");
    StartOn(Kind);
    Dev->QueueResize(8 * 10, 8 * 3);
    Dev->QueueKey(Probe);
    ASSERT_EQ(Next(), Probe);
    ASSERT_EQ(L->ViewState.RowsPerScreen, 1);
    lister::PageDown(*L);
    lister::PageDown(*L);
    EXPECT_EQ(L->ViewState.TopLine, 3u);
    EXPECT_EQ(RowText(1), "line 3");
  }
}

// A box open when the terminal is resized closes as Esc closes it, and then the screen takes the
// new size: the find's prompt (its text not taken), the help panel, a prefix's second key, and a
// notice that a find shows (its text taken, nothing found).
TEST_F(ResizeTest, ABoxOpenAtAResizeClosesAsEscClosesItAndTheScreenFollows) {
  struct Case {
    const char* Name;
    std::vector<KeyCode> Open;
    std::string SearchText;
  } const Cases[] = {
      {"the find's prompt", {KeySlash, KeyZ}, ""},
      {"the help panel", {KeyF1}, ""},
      {"a prefix's second key", {KeyCtrlK}, ""},
      {"the notice of a find", {KeySlash, KeyZ, KeyZ, KeyEnter}, "zz"},
  };
  for (const SourceKind Kind : {SourceKind::Store, SourceKind::Index}) {
    for (const Case& C : Cases) {
      SCOPED_TRACE(std::string(C.Name) + (Kind == SourceKind::Index ? ", --all" : ""));
      StartOn(Kind);
      for (const KeyCode Code : C.Open) Dev->QueueKey(Code);
      Dev->QueueResize(8 * 50, 8 * 20);
      Dev->QueueKey(KeyDown);
      Dev->QueueKey(Probe);
      ASSERT_TRUE(lister::Dispatch(*L, Next()));
      lister::AfterCommand(*L);
      EXPECT_EQ(L->ViewState.RowsPerScreen, 18);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(L->SearchText.Chars), L->SearchText.Length),
                C.SearchText);
      ExpectRedrawnWhole();
      // The key after the resize is the command loop's, at the new size.
      ASSERT_TRUE(lister::Dispatch(*L, Next()));
      lister::AfterCommand(*L);
      EXPECT_EQ(L->ViewState.TopLine, 2u);
      EXPECT_EQ(RowText(18), "line 19");
      ASSERT_EQ(Next(), Probe);
    }
  }
}

// A find that waits for its text in lines still to come is no box: a resize meanwhile leaves it
// running, the screen follows, and the match shows at the new size once its line comes.
TEST_F(ResizeTest, AFindThatWaitsGoesOnThroughAResize) {
  for (const SourceKind Kind : {SourceKind::Store, SourceKind::Index}) {
    SCOPED_TRACE(Kind == SourceKind::Index ? "--all" : "the store");
    ReopenGraphAtSize(640, 200);
    StartOnFifo(Kind);
    Send(LinesFromTo(1, 30));
    ASSERT_TRUE(UntilLines(30));
    L->SearchText = {lister::FindKind::Plain, 6, {'N', 'E', 'E', 'D', 'L', 'E'}};
    // Once the resize is taken the user types nothing more while the text comes and the search
    // runs (the script's end is a Ctrl-Break, which would stop it).
    Recorder->HoldWhile = [this] {
      return graph::GetMaxX() + 1 == 400 && (L->ViewState.LineCount < 41 || L->Live.Finding);
    };
    std::thread Later([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      Send(LinesFromTo(31, 40) + "the needle\n");
    });
    Dev->QueueKey(Keyn);
    Dev->QueueResize(400, 8 * 12);
    ASSERT_TRUE(lister::Dispatch(*L, Next()));
    Later.join();
    lister::AfterCommand(*L);
    Recorder->HoldWhile = nullptr;
    EXPECT_EQ(L->ViewState.RowsPerScreen, 10);
    EXPECT_EQ(L->LastMatch.Line, 41u);
    EXPECT_LE(L->ViewState.TopLine, 41u);
    EXPECT_GT(L->ViewState.TopLine + 10, 41u) << "the match's line in view";
    EXPECT_EQ(Dev->Pending(), 0u);
    EndInput();
    StopSource();
  }
}

// 200 resizes with 20 keys among them: every key acts, and the screen ends at the last size.
TEST_F(ResizeTest, AStormOfResizesAmongKeysEndsAtTheLastSizeWithEveryKeyDone) {
  StartOn(SourceKind::Store);
  for (int N = 0; N < 200; ++N) {
    Dev->QueueResize(8 * (20 + N * 37 % 100), 8 * (3 + N * 13 % 60));
    if (N % 10 == 0) Dev->QueueKey(KeyDown);
  }
  Dev->QueueResize(8 * 70, 8 * 22);
  Dev->QueueKey(Probe);
  for (KeyCode Code = Next(); Code != Probe; Code = Next()) {
    ASSERT_EQ(Code, KeyDown);
    ASSERT_TRUE(lister::Dispatch(*L, Code));
    lister::AfterCommand(*L);
  }
  EXPECT_EQ(L->ViewState.TopLine, 21u);
  EXPECT_EQ(L->ViewState.RowsPerScreen, 20);
  EXPECT_EQ(graph::GetMaxX() + 1, 8 * 70);
  ExpectRedrawnWhole();
}

}  // namespace
}  // namespace lister_test
