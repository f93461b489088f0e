// The whole file (--all) of inputs that are not a finished file on disk: a stream copied as it
// comes, a device of no told size, a copy that cannot be written, a file that grows or is cut
// short while it is indexed, and a followed file that another takes the name of.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "lister/commands.h"
#include "lister/endings.h"
#include "lister/events.h"
#include "lister/print.h"
#include "lister/state.h"
#include "tests/lister/harness.h"
#include "tests/support/scratch.h"

namespace lister_test {
namespace {

using platform::KeyCode;

constexpr KeyCode KeyEnd = 0x4F00, KeyF = 0x2146;
constexpr int StatusRow = 24;

class WholeInputTest : public ScreenTest {
 protected:
  bool StillIndexing() { return !L->Live.Seen.Done; }
};

TEST_F(WholeInputTest, AStreamShowsAsItComesAndLeavesNoFileBehind) {
  StartOnFifo(SourceKind::Index);
  // A byte order mark and a CR LF each split between writes, and a line whose end has not come.
  for (const std::string& Piece : {std::string("\xEF"),
                                   std::string("\xBB\xBF"
                                               "first\r"),
                                   std::string("\nsecond\nhal")}) {
    Send(Piece);
    ASSERT_TRUE(Until([this] { return StillIndexing(); }));
  }
  ASSERT_TRUE(Until([&] { return RowText(3) == "hal"; }));
  EXPECT_EQ(RowText(1), "first");
  EXPECT_EQ(RowText(2), "second");
  EXPECT_TRUE(StillIndexing());
  // The size is not known: the status row tells what has come so far.
  ASSERT_TRUE(Until([&] { return RowText(StatusRow) == "Indexing 20 bytes"; }));
  Send("f done\n" + LinesFromTo(4, 70000));
  EndInput();
  ASSERT_TRUE(UntilDone());
  EXPECT_EQ(L->ViewState.LineCount, 70000u);
  EXPECT_EQ(RowText(2), "second");
  EXPECT_EQ(RowText(3), "half done");
  Press({KeyEnd});
  EXPECT_EQ(RowText(23), "line 70000");
  EXPECT_EQ(RowText(StatusRow), "lines 69,978-70,000 of 70,000");
  // The copy has no name: the folder holds the FIFO alone.
  EXPECT_EQ(testsupport::EntriesOf(Dir->Path()),
            std::vector<std::string>{std::filesystem::path(FifoPath).filename().string()});
}

TEST_F(WholeInputTest, APrintOfAStreamIsWhatCameThroughIt) {
  // An lp first on PATH that keeps what it reads.
  WriteBytes(*Dir / "lp", "#!/bin/sh\ncat > \"" + (*Dir / "lp.in") + "\"\n");
  chmod((*Dir / "lp").c_str(), 0755);
  const char* Path = std::getenv("PATH");
  const std::string SavedPath = Path != nullptr ? Path : "";
  setenv("PATH", (Dir->Path() + ":" + SavedPath).c_str(), 1);
  StartOnFifo(SourceKind::Index);
  const std::string Bytes =
      "\xEF\xBB\xBF"
      "caf\xC3\xA9\r\n" +
      std::string(200000, 'x') + "\n\tlast";
  Send(Bytes);
  EndInput();
  ASSERT_TRUE(UntilDone());
  lister::PrintFile(*L);
  setenv("PATH", SavedPath.c_str(), 1);
  EXPECT_EQ(ReadBytes(*Dir / "lp.in"), Bytes);
}

TEST_F(WholeInputTest, StandardInputFromAFileStartsWhereItStands) {
  const std::string Path = *Dir / "in.txt";
  WriteBytes(Path, "one\ntwo\nthree\n");
  for (const off_t At : {off_t{0}, off_t{4}}) {
    SCOPED_TRACE(At);
    ASSERT_TRUE(StartOnStandardInput(SourceKind::Index, Path, At));
    ASSERT_TRUE(UntilDone());
    EXPECT_EQ(L->ViewState.LineCount, At == 0 ? 3u : 2u);
    EXPECT_EQ(RowText(1), At == 0 ? "one" : "two");
  }
}

TEST_F(WholeInputTest, ADeviceOfNoToldSizeIsOneEndlessLineUntilItsReadsEnd) {
  ASSERT_TRUE(StartIndex("/dev/zero"));
  // "Indexing 812.3 MB", "Indexing 21.4 GB", as fast as the machine reads it.
  const std::regex Read("Indexing [0-9,]+(\\.[0-9])? (KB|MB|GB|TB)");
  ASSERT_TRUE(Until([&] { return std::regex_match(RowText(StatusRow), Read); }));
  EXPECT_EQ(L->ViewState.LineCount, 1u);
  EXPECT_TRUE(StillIndexing());
  Press({KeyEnd});
  EXPECT_EQ(L->ViewState.TopLine, 1u);
  StopSource();  // the end comes at once, however much there is

  ASSERT_TRUE(StartIndex("/dev/null"));
  ASSERT_TRUE(UntilDone());
  EXPECT_EQ(L->ViewState.LineCount, 0u);
  EXPECT_EQ(RowText(StatusRow), "no lines");
}

TEST_F(WholeInputTest, ACopyThatCannotBeWrittenEndsWithTheReason) {
  const std::string Folder = Dir->Path();
  const ChildOutcome Outcome = RunChild([&, this] {
    LimitFileSize(64 * 1024);
    int Pipe[2];
    if (pipe(Pipe) != 0 || dup2(Pipe[0], STDIN_FILENO) < 0) return;
    std::thread([Out = Pipe[1]] {
      const std::string Text = LinesFromTo(1, 100000);
      (void)!write(Out, Text.data(), Text.size());
    }).detach();
    if (!StartSource(SourceKind::Index, "-", true)) lister::FatalError(lister::MessageFor(StartFailure));
    (void)Until([] { return false; });
  });
  EXPECT_EQ(Outcome.ExitCode, 1);
  EXPECT_EQ(Outcome.Errors, "quilby: cannot write the copy of the input in " + Folder +
                                ": File too large\nError while writing to swap file\n");
  EXPECT_EQ(testsupport::EntriesOf(Folder), std::vector<std::string>{});
}

TEST_F(WholeInputTest, AFileThatGrowsOrIsCutShortWhileIndexedIsIndexedOnOrAgain) {
  const std::string Path = *Dir / "big.log";
  WriteBytes(Path, LinesFromTo(1, 1000000));
  ASSERT_TRUE(StartIndex(Path));
  {
    const int Out = open(Path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_EQ(write(Out, "grown\n", 6), 6);
    close(Out);
  }
  ASSERT_TRUE(UntilDone());
  EXPECT_EQ(L->ViewState.LineCount, 1000001u);
  Press({KeyEnd});
  EXPECT_EQ(RowText(23), "grown");
  StopSource();

  ASSERT_TRUE(StartIndex(Path));
  {
    // Cut short in one step to its new text: a file emptied first and written after would be an
    // empty file for as long as that takes, and one not followed is not looked at again.
    const int Out = open(Path.c_str(), O_WRONLY);
    ASSERT_EQ(pwrite(Out, "short 1\nshort 2\n", 16, 0), 16);
    ASSERT_EQ(ftruncate(Out, 16), 0);
    close(Out);
  }
  ASSERT_TRUE(Until([this] { return !StillIndexing() && L->ViewState.LineCount == 2; }));
  EXPECT_EQ(RowText(1), "short 1");
  EXPECT_EQ(RowText(2), "short 2");
}

TEST_F(WholeInputTest, AFollowedFileWhoseNameAnotherTakesIsFollowedAnew) {
  const std::string Path = *Dir / "app.log";
  WriteBytes(Path, LinesFromTo(1, 30));
  ASSERT_TRUE(StartIndex(Path));
  ASSERT_TRUE(UntilDone());
  Press({KeyF});
  ASSERT_EQ(rename(Path.c_str(), (*Dir / "app.log.1").c_str()), 0);
  WriteBytes(Path, "new 1\nnew 2\n");
  // Kept to the end, which for a file shorter than a screen is its first line.
  ASSERT_TRUE(Until([&] { return L->ViewState.LineCount == 2 && RowText(2) == "new 2"; }));
  EXPECT_EQ(RowText(1), "new 1");
  {
    const int Out = open(Path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_EQ(write(Out, "new 3\n", 6), 6);
    close(Out);
  }
  ASSERT_TRUE(Until([&] { return L->ViewState.LineCount == 3 && RowText(3) == "new 3"; }));
  EXPECT_EQ(L->ViewState.TopLine, 1u);
}

}  // namespace
}  // namespace lister_test
