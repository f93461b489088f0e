// The view: its operations' conditions and moves, the worked figures for 100 lines at 23 rows, and
// what a redraw puts on the screen (row origins, column cuts, blank rows, the colour).
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "lister/endings.h"
#include "lister/state.h"
#include "lister/view.h"
#include "platform/graph/graph.h"
#include "tests/lister/harness.h"
#include "varray/varray.h"

namespace lister_test {
namespace {

using ViewTest = ScreenTest;

struct OpCase {
  const char* Name;
  void (*Op)(lister::Lister&);
  uint16_t TopBefore;
  int16_t ColumnBefore;
  bool Acts;
  uint16_t TopAfter;
  int16_t ColumnAfter;
};

// 100 lines at 23 rows per screen: LastTopLine 78.
const OpCase HundredLineCases[] = {
    {"LineUp at top", lister::LineUp, 1, 1, false, 1, 1},
    {"LineUp", lister::LineUp, 2, 5, true, 1, 5},
    {"LineDown to its limit", lister::LineDown, 79, 1, true, 80, 1},
    {"LineDown at its limit", lister::LineDown, 80, 1, false, 80, 1},
    {"LineDown beyond LastTopLine", lister::LineDown, 78, 21, true, 79, 21},
    {"PageUp at top", lister::PageUp, 1, 1, false, 1, 1},
    {"PageUp from RowsPerScreen + 2", lister::PageUp, 25, 1, true, 1, 1},
    {"PageUp from RowsPerScreen + 3", lister::PageUp, 26, 1, true, 2, 1},
    {"PageUp from 2", lister::PageUp, 2, 1, true, 1, 1},
    {"PageUp from 40000", lister::PageUp, 40000, 1, true, 39976, 1},
    {"PageDown from top", lister::PageDown, 1, 41, true, 23, 41},
    {"PageDown capped by LineCount", lister::PageDown, 77, 1, true, 99, 1},
    {"PageDown at LastTopLine", lister::PageDown, 78, 1, false, 78, 1},
    {"PageDown beyond LastTopLine", lister::PageDown, 89, 1, false, 89, 1},
    {"ScrollLeft at column 1", lister::ScrollLeft, 5, 1, false, 5, 1},
    {"ScrollLeft to 1", lister::ScrollLeft, 5, 8, true, 5, 1},
    {"ScrollLeft", lister::ScrollLeft, 5, 128, true, 5, 108},
    {"ScrollRight at 128", lister::ScrollRight, 5, 128, false, 5, 128},
    {"ScrollRight to 128", lister::ScrollRight, 5, 121, true, 5, 128},
    {"ScrollRight", lister::ScrollRight, 5, 1, true, 5, 21},
    {"GoTop at top", lister::GoTop, 1, 1, false, 1, 1},
    {"GoTop from a column", lister::GoTop, 1, 21, true, 1, 1},
    {"GoTop from a line", lister::GoTop, 50, 41, true, 1, 1},
    {"GoBottom at LastTopLine", lister::GoBottom, 78, 1, false, 78, 1},
    {"GoBottom beyond LastTopLine", lister::GoBottom, 89, 1, false, 89, 1},
    {"GoBottom back from beyond with a column", lister::GoBottom, 89, 21, true, 78, 1},
    {"GoBottom from top", lister::GoBottom, 1, 1, true, 78, 1},
};

TEST_F(ViewTest, EveryOperationActsOnlyOnItsConditionAndMovesAsTabled) {
  StoreNumberedLines(100);
  ASSERT_EQ(L->ViewState.LastTopLine, 78);
  for (const OpCase& Case : HundredLineCases) {
    SCOPED_TRACE(Case.Name);
    L->ViewState.TopLine = Case.TopBefore;
    L->ViewState.FirstColumn = Case.ColumnBefore;
    PaintSentinel();
    Case.Op(*L);
    EXPECT_EQ(Redrawn(), Case.Acts);
    EXPECT_EQ(L->ViewState.TopLine, Case.TopAfter);
    EXPECT_EQ(L->ViewState.FirstColumn, Case.ColumnAfter);
    EXPECT_EQ(L->ViewState.LastTopLine, 78);
    EXPECT_EQ(L->ViewState.LineCount, 100);
  }
}

// Repeats Op until it stops acting and returns the top lines (or columns) it visited.
std::vector<int> Visits(lister::Lister& L, void (*Op)(lister::Lister&), bool Columns) {
  std::vector<int> Seen;
  for (int Guard = 0; Guard < 200; ++Guard) {
    const int Before = Columns ? L.ViewState.FirstColumn : L.ViewState.TopLine;
    Op(L);
    const int After = Columns ? L.ViewState.FirstColumn : L.ViewState.TopLine;
    if (After == Before) break;
    Seen.push_back(After);
  }
  return Seen;
}

TEST_F(ViewTest, WorkedFiguresForAHundredLines) {
  StoreNumberedLines(100);
  EXPECT_EQ(Visits(*L, lister::PageDown, false), (std::vector<int>{23, 45, 67, 89}));
  // At 89 the screen shows lines 89..100 and blank rows after them.
  EXPECT_EQ(RowText(1), "line 89");
  EXPECT_EQ(RowText(12), "line 100");
  EXPECT_EQ(RowText(13), "");

  L->ViewState.TopLine = 1;
  const std::vector<int> Down = Visits(*L, lister::LineDown, false);
  ASSERT_FALSE(Down.empty());
  EXPECT_EQ(Down.back(), 80);
  EXPECT_EQ(RowText(21), "line 100");  // the last line rises no further than row 21
  EXPECT_EQ(RowText(22), "");

  lister::GoBottom(*L);
  EXPECT_EQ(L->ViewState.TopLine, 80);  // already beyond LastTopLine with column 1: no move
  lister::ScrollRight(*L);
  lister::GoBottom(*L);
  EXPECT_EQ(L->ViewState.TopLine, 78);
  EXPECT_EQ(RowText(23), "line 100");

  // A page down and a page up end two lines before where they began.
  L->ViewState.TopLine = 30;
  lister::PageDown(*L);
  lister::PageUp(*L);
  EXPECT_EQ(L->ViewState.TopLine, 28);
}

TEST_F(ViewTest, ColumnMovesVisitTwentyColumnSteps) {
  StoreNumberedLines(30);
  EXPECT_EQ(Visits(*L, lister::ScrollRight, true), (std::vector<int>{21, 41, 61, 81, 101, 121, 128}));
  EXPECT_EQ(Visits(*L, lister::ScrollLeft, true), (std::vector<int>{108, 88, 68, 48, 28, 8, 1}));
  EXPECT_EQ(L->ViewState.TopLine, 1);
}

TEST_F(ViewTest, FilesOfAScreenOrLess) {
  StoreNumberedLines(23);  // exactly RowsPerScreen: LastTopLine 1
  ASSERT_EQ(L->ViewState.LastTopLine, 1);
  PaintSentinel();
  lister::PageDown(*L);
  EXPECT_FALSE(Redrawn());
  EXPECT_EQ(Visits(*L, lister::LineDown, false), (std::vector<int>{2, 3}));  // while TopLine + 20 < 23

  StoreNumberedLines(10);  // shorter than a screen: LastTopLine = LineCount
  ASSERT_EQ(L->ViewState.LastTopLine, 10);
  lister::GoBottom(*L);
  EXPECT_EQ(L->ViewState.TopLine, 10);
  EXPECT_EQ(RowText(1), "line 10");
  EXPECT_EQ(RowText(2), "");
  L->ViewState.TopLine = 1;
  lister::PageDown(*L);
  EXPECT_EQ(L->ViewState.TopLine, 10);
  EXPECT_EQ(RowText(1), "line 10");
}

TEST_F(ViewTest, EmptyFileNeverAsksTheStoreForLineZero) {
  CreateLines();
  varray::RangeChecks = true;  // a request for line 0 (row 65535) would then end the program
  ChildOutcome Outcome = RunChild([this] {
    StoreLines({});
    int Failures = 0;
    for (void (*Op)(lister::Lister&) : {lister::LineUp, lister::LineDown, lister::PageUp, lister::PageDown,
                                        lister::GoTop, lister::GoBottom}) {
      PaintSentinel();
      Op(*L);
      if (Redrawn()) ++Failures;  // nothing may act in an empty file at column 1
    }
    lister::ScrollRight(*L);
    if (!Redrawn()) ++Failures;
    lister::GoBottom(*L);  // LastTopLine 0: row 1 now names line 0
    if (L->ViewState.TopLine != 0 || L->ViewState.FirstColumn != 1 || !ScreenBlank()) ++Failures;
    lister::NextColour(*L);
    lister::PrevColour(*L);
    if (!ScreenBlank()) ++Failures;
    _exit(Failures);
  });
  varray::RangeChecks = false;
  EXPECT_EQ(Outcome.ExitCode, 0) << Outcome.Output;
}

TEST_F(ViewTest, RowsStartAtXZeroThenOneAndAreEightPixelsApart) {
  StoreLines({"first", "second", "third"});
  lister::RedrawScreen(*L);
  EXPECT_EQ(PixelTextAt(0, 0), "first");
  EXPECT_EQ(PixelTextAt(1, 8), "second");
  EXPECT_EQ(PixelTextAt(1, 16), "third");
  EXPECT_NE(PixelTextAt(0, 8), "second");
  // Rows past the end are blank but keep their place: the drawing position ends below row 23.
  EXPECT_EQ(RowText(4), "");
  EXPECT_EQ(graph::GetY(), 23 * 8);
}

TEST_F(ViewTest, LinesAreCutAtFirstColumn) {
  const std::string Full(128, 'x');
  std::string Numbered;
  for (int N = 0; N < 128; ++N) Numbered += static_cast<char>('A' + N % 26);
  StoreLines({"abcdefghij", "abcdefghijk", "", Full, Numbered});
  struct {
    int16_t Column;
    std::vector<std::string> Rows;
  } const Cases[] = {
      {1, {"abcdefghij", "abcdefghijk", "", Full, Numbered}},
      {10, {"j", "jk", "", Full.substr(9), Numbered.substr(9)}},
      {11, {"", "k", "", Full.substr(10), Numbered.substr(10)}},
      {128, {"", "", "", "x", Numbered.substr(127)}},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Column);
    L->ViewState.FirstColumn = Case.Column;
    lister::RedrawScreen(*L);
    for (size_t Row = 0; Row < Case.Rows.size(); ++Row) {
      // The screen holds 79 whole characters of a row that starts at x 1; the rest is clipped.
      EXPECT_EQ(RowText(static_cast<int>(Row) + 1).substr(0, 79), Case.Rows[Row].substr(0, 79));
    }
    EXPECT_EQ(StoredText(4), Full);  // the cut works on the buffer, never on the store
  }
  L->ViewState.FirstColumn = -3;
  lister::RedrawScreen(*L);
  EXPECT_EQ(L->ViewState.FirstColumn, 1);
  EXPECT_EQ(RowText(1), "abcdefghij");
}

TEST_F(ViewTest, ColoursCycleThroughOneToFifteen) {
  StoreNumberedLines(5);
  struct {
    void (*Op)(lister::Lister&);
    uint16_t Before, After;
  } const Cases[] = {
      {lister::NextColour, 15, 1}, {lister::NextColour, 7, 8}, {lister::NextColour, 1, 2},
      {lister::PrevColour, 1, 15}, {lister::PrevColour, 8, 7}, {lister::PrevColour, 15, 14},
  };
  for (const auto& Case : Cases) {
    graph::SetColor(Case.Before);
    PaintSentinel();
    Case.Op(*L);
    EXPECT_EQ(graph::GetColor(), Case.After);
    EXPECT_TRUE(Redrawn());
    EXPECT_EQ(RowColour(1), Case.After);
    EXPECT_EQ(RowText(5), "line 5");
  }
}

TEST_F(ViewTest, ALineThatCannotBeReadBackEndsTheProgram) {
  // Three slots for a file of six pages of 504 lines: pages 0..2 go to the swap file while
  // storing. Showing them again writes pages 3..5 out, so that every page has its record and the
  // slots hold clean pages, which leave without a write.
  CreateLines(3 * 65026);
  StoreNumberedLines(3000);
  for (uint16_t Top : {1, 600, 1100}) {
    L->ViewState.TopLine = Top;
    lister::RedrawScreen(*L);
  }
  EXPECT_EQ(RowText(1), "line 1100");
  // Cut the file inside page 3's record, the first of the three written last.
  constexpr int64_t FirstRecord = 25 + 4 * 127, RecordBytes = 504 * 129;
  ASSERT_EQ(truncate(SwapPath.c_str(), FirstRecord + 3 * RecordBytes + 1000), 0);
  ChildOutcome Outcome = RunChild([this] { lister::GoBottom(*L); });
  EXPECT_EQ(Outcome.ExitCode, 1);
  EXPECT_EQ(Outcome.Errors, std::string(lister::MsgReadSwap) + "\n");
  EXPECT_TRUE(Exists(SwapPath));
}

TEST_F(ViewTest, ADamagedLengthInTheSwapFileStaysWithinTheLine) {
  // Line 1's record, in the first page written to the swap file, gets the length byte 255.
  CreateLines(3 * 65026);
  StoreNumberedLines(3000);
  {
    std::FILE* Swap = std::fopen(SwapPath.c_str(), "r+b");
    ASSERT_NE(Swap, nullptr);
    std::fseek(Swap, 25 + 4 * 127, SEEK_SET);
    std::fputc(0xFF, Swap);
    std::fclose(Swap);
  }
  L->ViewState.TopLine = 1;
  lister::RedrawScreen(*L);  // page 0 comes back from the file
  EXPECT_EQ(RowText(1).substr(0, 6), "line 1");
  EXPECT_EQ(RowText(2), "line 2");
  L->ViewState.FirstColumn = 128;
  lister::RedrawScreen(*L);
  EXPECT_EQ(RowText(2), "");
}

}  // namespace
}  // namespace lister_test
