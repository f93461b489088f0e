// The filter around the whole file's index, through its members: the lines it shows and their
// numbers both ways, negation, find among the shown lines, print of them, and lines that come or
// go while the file is followed. (The lister's tests run it over the store too.)
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "lines/filtersource.h"
#include "lines/indexsource.h"
#include "tests/lines/sourcefixture.h"
#include "tests/support/scratch.h"
#include "tests/support/wait.h"

namespace lines_test {
namespace {

void Append(const std::string& Path, const std::string& Bytes) {
  FILE* Out = std::fopen(Path.c_str(), "ab");
  ASSERT_NE(Out, nullptr);
  ASSERT_EQ(std::fwrite(Bytes.data(), 1, Bytes.size(), Out), Bytes.size());
  std::fclose(Out);
}

std::atomic<int> Posts{0};
void CountPost() { Posts.fetch_add(1); }

class FilterSourceTest : public SourceFixture {
 protected:
  void TearDown() override {
    SourceFixture::TearDown();  // the index's threads end before the filter goes
    Filter.reset();
  }

  void StartOn(const std::string& Bytes) {
    Path = Dir / "log";
    WriteBytes(Path, Bytes);
    lines::IndexStart How;
    How.Path = Path;
    How.Post = CountPost;
    Fault Failure = Fault::None;
    std::string Reason;
    Source = lines::StartIndexSource(How, Failure, Reason);
    ASSERT_NE(Source, nullptr);
    Filter = std::make_unique<lines::FilterSource>(*Source);
    ASSERT_TRUE(Settled());
  }
  // Until the filter's news say done.
  bool Settled() {
    return WaitUntil([&] { return Filter->Look().Done; }, testsupport::DefaultTimeoutMs, 2);
  }
  std::vector<std::string> Shown() {
    std::vector<std::string> Rows;
    const uint32_t Count = Filter->Look().Lines;
    for (uint32_t N = 1; N <= Count; ++N) {
      const lines::RowText Row = Filter->Characters(N, 1, 200);
      Rows.emplace_back(reinterpret_cast<const char*>(Row.Chars), Row.Count);
    }
    return Rows;
  }
  FindState FindOver(const std::string& Text, uint32_t From, bool Forward = true) {
    Filter->StartFind({TextOf(Text), From, Forward});
    EXPECT_TRUE(WaitUntil([&] { return Filter->LookAtFind().State != FindState::Running; },
                          testsupport::DefaultTimeoutMs, 2));
    return Filter->LookAtFind().State;
  }

  std::string Path;
  std::unique_ptr<lines::FilterSource> Filter;
};

const std::string Log =
    "a ok\n"
    "b ERROR x\r\n"
    "c ok x\n"
    "d error\r"
    "e ok\n"
    "f Error x\n"
    "g ok";

TEST_F(FilterSourceTest, ShowsOnlyThePassingLinesWithTheirNumbersBothWays) {
  StartOn(Log);
  Filter->SetFilter(TextOf("error"), false);
  ASSERT_TRUE(Settled());
  EXPECT_EQ(Shown(), (std::vector<std::string>{"b ERROR x", "d error", "f Error x"}));
  EXPECT_EQ(Filter->AllLines(), 7u);
  EXPECT_EQ(Filter->FileLineOf(2), 4u);
  EXPECT_EQ(Filter->FileLineOf(4), 0u);
  bool Exact = false;
  EXPECT_EQ(Filter->ShownLineOf(4, Exact), 2u);
  EXPECT_TRUE(Exact);
  EXPECT_EQ(Filter->ShownLineOf(5, Exact), 3u);  // the first shown one after it
  EXPECT_FALSE(Exact);
  EXPECT_EQ(Filter->ShownLineOf(7, Exact), 3u);  // none after: the last
  EXPECT_FALSE(Exact);

  Filter->SetFilter(TextOf("error"), true);
  ASSERT_TRUE(Settled());
  EXPECT_EQ(Shown(), (std::vector<std::string>{"a ok", "c ok x", "e ok", "g ok"}));

  Filter->ClearFilter();
  EXPECT_EQ(Filter->Look().Lines, 7u);
  EXPECT_EQ(Filter->FileLineOf(5), 5u);
  EXPECT_TRUE(Filter->PrintsByName());
}

TEST_F(FilterSourceTest, MillionsOfLinesMapBothWaysAcrossTheBitmapsPieces) {
  // Every 1,000th line holds "hit"; with "!hit" every other one passes. More than two of the
  // bitmap's pieces of a million lines.
  constexpr uint32_t Count = 2200000;
  std::string Text;
  for (uint32_t N = 1; N <= Count; ++N) Text += (N % 1000 == 0 ? "hit " : "") + std::to_string(N) + "\n";
  StartOn(Text);
  Filter->SetFilter(TextOf("HIT"), false);
  ASSERT_TRUE(Settled());
  EXPECT_EQ(Filter->Look().Lines, Count / 1000);
  for (const uint32_t Shown : {1u, 1048u, 1049u, 2097u, 2098u, 2200u}) {
    EXPECT_EQ(Filter->FileLineOf(Shown), Shown * 1000) << Shown;
    bool Exact = false;
    EXPECT_EQ(Filter->ShownLineOf(Shown * 1000 - 1, Exact), Shown) << Shown;
    EXPECT_FALSE(Exact);
  }
  Filter->SetFilter(TextOf("hit"), true);
  ASSERT_TRUE(Settled());
  EXPECT_EQ(Filter->Look().Lines, Count - Count / 1000);
  // Row after row across the first piece's end, as the view asks them.
  const uint32_t From = 1048576 - 1048 - 10;
  for (uint32_t Shown = From; Shown < From + 40; ++Shown) {
    const uint32_t File = Shown + (Shown - 1) / 999;
    const lines::RowText Row = Filter->Characters(Shown, 1, 20);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Row.Chars), Row.Count), std::to_string(File))
        << Shown;
  }
  EXPECT_EQ(Filter->FileLineOf(Count - Count / 1000), Count - 1);
}

TEST_F(FilterSourceTest, TheProgramIsToldOfTheLinesAsTheyAreMarkedAndOfTheEnd) {
  StartOn(testsupport::NumberedLines(300000));
  Posts.store(0);
  Filter->SetFilter(TextOf("line 1"), false);
  (void)Filter->Look();  // the run starts
  // Nobody looks until told: the news of the first lines, and of the run's end, come by themselves.
  ASSERT_TRUE(WaitUntil([] { return Posts.load() >= 2; }));
  ASSERT_TRUE(Settled());
  EXPECT_EQ(Filter->Look().Lines, 111111u);  // 1, 10-19, 100-199, ..., 100000-199999
}

TEST_F(FilterSourceTest, FindLooksOnlyAtTheShownLinesAndComesRound) {
  StartOn(Log);
  Filter->SetFilter(TextOf("error"), false);
  ASSERT_TRUE(Settled());
  // "x" is in lines 2, 3 and 6; line 3 is hidden.
  ASSERT_EQ(FindOver("x", 1), FindState::Found);
  EXPECT_EQ(Filter->LookAtFind().Line, 3u);  // file line 6, past hidden line 3
  ASSERT_EQ(FindOver("x", 3), FindState::Found);
  EXPECT_EQ(Filter->LookAtFind().Line, 1u);  // round to the first
  ASSERT_EQ(FindOver("x", 3, false), FindState::Found);
  EXPECT_EQ(Filter->LookAtFind().Line, 1u);
  // In hidden lines only.
  EXPECT_EQ(FindOver("ok", 1), FindState::NotFound);
}

TEST_F(FilterSourceTest, PrintGivesTheShownLinesAsTheFileHoldsThem) {
  StartOn(Log);
  Filter->SetFilter(TextOf("x"), false);
  ASSERT_TRUE(Settled());
  EXPECT_FALSE(Filter->PrintsByName());
  EXPECT_EQ(Printed(*Filter), "b ERROR x\r\nc ok x\nf Error x\n");
}

TEST_F(FilterSourceTest, AFollowedFileIsFilteredAsItGrowsAndAgainWhenCut) {
  StartOn("one ERROR\ntwo\nthree ERR");
  Filter->SetFilter(TextOf("error"), false);
  Filter->SetFollowing(true);
  ASSERT_TRUE(WaitUntil([&] { return Filter->Look().Lines == 1; }));
  // The last line goes on, and more come.
  Append(Path, "OR\nfour\nfive error\n");
  ASSERT_TRUE(WaitUntil([&] { return Filter->Look().Lines == 3; }));
  EXPECT_EQ(Shown(), (std::vector<std::string>{"one ERROR", "three ERROR", "five error"}));
  const uint32_t Restarts = Filter->Look().Restarts;
  // Cut short and written anew: filtered again from its start.
  WriteBytes(Path, "error again\nnone\n");
  ASSERT_TRUE(WaitUntil([&] {
    const SourceNews News = Filter->Look();
    return News.Restarts != Restarts && News.Lines == 1 && Filter->AllLines() == 2;
  }));
  EXPECT_EQ(Shown(), (std::vector<std::string>{"error again"}));
}

}  // namespace
}  // namespace lines_test
