// The whole file (--all) of inputs that are not a finished file on disk: a stream copied as it
// comes, a device of no told size, a copy that cannot be written, a file that grows or is cut
// short while it is indexed, and a followed file that another takes the name of.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "lister/commands.h"
#include "lister/endings.h"
#include "lister/live.h"
#include "lister/loader.h"
#include "lister/state.h"
#include "lister/wholefile.h"
#include "tests/lister/harness.h"
#include "tests/support/scratch.h"
#include "tests/support/wait.h"

namespace lister_test {
namespace {

using lister::ViewState;
using platform::KeyCode;
using testsupport::WaitUntil;

constexpr KeyCode KeyEnd = 0x4F00, KeyF = 0x2146;
constexpr int StatusRow = 24;

class WholeInputTest : public ScreenTest {
 protected:
  void TearDown() override {
    lister::StopWholeFile();
    lister::WholeFile = false;
    if (Writer >= 0) close(Writer);
    ScreenTest::TearDown();
  }
  void Start(const std::string& Path) {
    lister::WholeFile = true;
    lister::StartWholeFile(Path, false, Dir->Path());
  }
  // Lists a FIFO whose writer is the test.
  void StartOnFifo() {
    const std::string Path = *Dir / "pipe";
    ASSERT_EQ(mkfifo(Path.c_str(), 0600), 0);
    Start(Path);
    Writer = open(Path.c_str(), O_WRONLY | O_NONBLOCK);  // the program has it open already
    ASSERT_GE(Writer, 0);
    ASSERT_EQ(fcntl(Writer, F_SETFL, 0), 0);
  }
  void Send(const std::string& Bytes) {
    ASSERT_EQ(write(Writer, Bytes.data(), Bytes.size()), static_cast<ssize_t>(Bytes.size()));
  }
  bool Until(const std::function<bool()>& Done, int Limit_ms = 10000) {
    return WaitUntil(
        [&] {
          lister::CatchUp();
          return Done();
        },
        Limit_ms, 2);
  }
  bool UntilIndexed() {
    return Until([] { return !lister::StillLoading(); });
  }
  void Press(std::initializer_list<KeyCode> Keys) {
    Dev->QueueKeys(Keys);
    ASSERT_TRUE(lister::Dispatch(lister::NextCode()));
    lister::AfterCommand();
  }
  int Writer = -1;
};

TEST_F(WholeInputTest, AStreamShowsAsItComesAndLeavesNoFileBehind) {
  StartOnFifo();
  // A byte order mark and a CR LF each split between writes, and a line whose end has not come.
  for (const std::string& Piece : {std::string("\xEF"),
                                   std::string("\xBB\xBF"
                                               "first\r"),
                                   std::string("\nsecond\nhal")}) {
    Send(Piece);
    ASSERT_TRUE(Until([] { return lister::StillLoading(); }));
  }
  ASSERT_TRUE(Until([&] { return RowText(3) == "hal"; }));
  EXPECT_EQ(RowText(1), "first");
  EXPECT_EQ(RowText(2), "second");
  EXPECT_TRUE(lister::StillLoading());
  // The size is not known: the status row tells what has come so far.
  ASSERT_TRUE(Until([&] { return RowText(StatusRow) == "Indexing 20 bytes"; }));
  Send("f done\n" + LinesFromTo(4, 70000));
  close(Writer);
  Writer = -1;
  ASSERT_TRUE(UntilIndexed());
  EXPECT_EQ(ViewState.LineCount, 70000u);
  EXPECT_EQ(RowText(2), "second");
  EXPECT_EQ(RowText(3), "half done");
  Press({KeyEnd});
  EXPECT_EQ(RowText(23), "line 70000");
  EXPECT_EQ(RowText(StatusRow), "lines 69,978-70,000 of 70,000");
  // The copy has no name: the folder holds the FIFO alone.
  EXPECT_EQ(testsupport::EntriesOf(Dir->Path()), std::vector<std::string>{"pipe"});
}

TEST_F(WholeInputTest, APrintOfAStreamIsWhatCameThroughIt) {
  // An lp first on PATH that keeps what it reads.
  WriteBytes(*Dir / "lp", "#!/bin/sh\ncat > \"" + (*Dir / "lp.in") + "\"\n");
  chmod((*Dir / "lp").c_str(), 0755);
  const char* Path = std::getenv("PATH");
  const std::string SavedPath = Path != nullptr ? Path : "";
  setenv("PATH", (Dir->Path() + ":" + SavedPath).c_str(), 1);
  StartOnFifo();
  const std::string Bytes =
      "\xEF\xBB\xBF"
      "caf\xC3\xA9\r\n" +
      std::string(200000, 'x') + "\n\tlast";
  Send(Bytes);
  close(Writer);
  Writer = -1;
  ASSERT_TRUE(UntilIndexed());
  lister::PrintFile();
  setenv("PATH", SavedPath.c_str(), 1);
  EXPECT_EQ(ReadBytes(*Dir / "lp.in"), Bytes);
}

TEST_F(WholeInputTest, StandardInputFromAFileStartsWhereItStands) {
  const std::string Path = *Dir / "in.txt";
  WriteBytes(Path, "one\ntwo\nthree\n");
  for (const off_t At : {off_t{0}, off_t{4}}) {
    SCOPED_TRACE(At);
    const int Saved = dup(STDIN_FILENO);
    const int In = open(Path.c_str(), O_RDONLY);
    ASSERT_EQ(lseek(In, At, SEEK_SET), At);
    ASSERT_EQ(dup2(In, STDIN_FILENO), STDIN_FILENO);
    close(In);
    lister::WholeFile = true;
    lister::StartWholeFile("-", true, Dir->Path());
    dup2(Saved, STDIN_FILENO);
    close(Saved);
    ASSERT_TRUE(UntilIndexed());
    EXPECT_EQ(ViewState.LineCount, At == 0 ? 3u : 2u);
    EXPECT_EQ(RowText(1), At == 0 ? "one" : "two");
    lister::StopWholeFile();
  }
}

TEST_F(WholeInputTest, ADeviceOfNoToldSizeIsOneEndlessLineUntilItsReadsEnd) {
  Start("/dev/zero");
  // "Indexing 812.3 MB", "Indexing 21.4 GB", as fast as the machine reads it.
  const std::regex Read("Indexing [0-9,]+(\\.[0-9])? (KB|MB|GB|TB)");
  ASSERT_TRUE(Until([&] { return std::regex_match(RowText(StatusRow), Read); }));
  EXPECT_EQ(ViewState.LineCount, 1u);
  EXPECT_TRUE(lister::StillLoading());
  Press({KeyEnd});
  EXPECT_EQ(ViewState.TopLine, 1u);
  lister::StopWholeFile();  // the end comes at once, however much there is

  Start("/dev/null");
  ASSERT_TRUE(UntilIndexed());
  EXPECT_EQ(ViewState.LineCount, 0u);
  EXPECT_EQ(RowText(StatusRow), "no lines");
}

TEST_F(WholeInputTest, ACopyThatCannotBeWrittenEndsWithTheReason) {
  const std::string Folder = Dir->Path();
  const ChildOutcome Outcome = RunChild([&] {
    LimitFileSize(64 * 1024);
    int Pipe[2];
    if (pipe(Pipe) != 0 || dup2(Pipe[0], STDIN_FILENO) < 0) return;
    std::thread([Out = Pipe[1]] {
      const std::string Text = LinesFromTo(1, 100000);
      (void)!write(Out, Text.data(), Text.size());
    }).detach();
    lister::WholeFile = true;
    lister::StartWholeFile("-", true, Folder);
    (void)WaitUntil(
        [] {
          lister::CatchUp();
          return false;
        },
        10000, 2);
  });
  EXPECT_EQ(Outcome.ExitCode, 1);
  EXPECT_EQ(Outcome.Errors, "quilby: cannot write the copy of the input in " + Folder +
                                ": File too large\nError while writing to swap file\n");
  EXPECT_EQ(testsupport::EntriesOf(Folder), std::vector<std::string>{});
}

TEST_F(WholeInputTest, AFileThatGrowsOrIsCutShortWhileIndexedIsIndexedOnOrAgain) {
  const std::string Path = *Dir / "big.log";
  WriteBytes(Path, LinesFromTo(1, 1000000));
  Start(Path);
  {
    const int Out = open(Path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_EQ(write(Out, "grown\n", 6), 6);
    close(Out);
  }
  ASSERT_TRUE(UntilIndexed());
  EXPECT_EQ(ViewState.LineCount, 1000001u);
  Press({KeyEnd});
  EXPECT_EQ(RowText(23), "grown");
  lister::StopWholeFile();

  Start(Path);
  {
    const int Out = open(Path.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_EQ(write(Out, "short 1\nshort 2\n", 16), 16);
    close(Out);
  }
  ASSERT_TRUE(Until([] { return !lister::StillLoading() && ViewState.LineCount == 2; }));
  EXPECT_EQ(RowText(1), "short 1");
  EXPECT_EQ(RowText(2), "short 2");
}

TEST_F(WholeInputTest, AFollowedFileWhoseNameAnotherTakesIsFollowedAnew) {
  const std::string Path = *Dir / "app.log";
  WriteBytes(Path, LinesFromTo(1, 30));
  Start(Path);
  ASSERT_TRUE(UntilIndexed());
  Press({KeyF});
  ASSERT_EQ(rename(Path.c_str(), (*Dir / "app.log.1").c_str()), 0);
  WriteBytes(Path, "new 1\nnew 2\n");
  ASSERT_TRUE(Until([&] { return ViewState.LineCount == 2 && RowText(1) == "new 2"; }));
  {
    const int Out = open(Path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_EQ(write(Out, "new 3\n", 6), 6);
    close(Out);
  }
  ASSERT_TRUE(Until([&] { return ViewState.LineCount == 3 && RowText(1) == "new 3"; }));
}

}  // namespace
}  // namespace lister_test
