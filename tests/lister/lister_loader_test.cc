// Loading through the lister: the first screen and LastTopLine as the lines come from the store's
// source, the 64,000-line limit and the title that says the input was cut, and each of the load's
// fatal ends reached by a real failure.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "lister/endings.h"
#include "lister/events.h"
#include "lister/state.h"
#include "platform/graph/graph.h"
#include "tests/lister/harness.h"
#include "varray/varray.h"

namespace lister_test {
namespace {

class LoaderTest : public ScreenTest {
 protected:
  // Writes Bytes to a file, loads it into a fresh store and waits until the view has all of it.
  // The title to show once the input is found cut is CutTitle, as start-up makes it.
  void Load(const std::string& Bytes) {
    const std::string Path = *Dir / ("input" + std::to_string(++Inputs) + ".txt");
    WriteBytes(Path, Bytes);
    ASSERT_TRUE(StartStore(Path));
    L->CutTitle = CutTitle;
    ASSERT_TRUE(UntilDone());
  }
  static constexpr const char* CutTitle = "input (cut)";
  // In a child: the program's start on Path and its command loop, with the store disposed of at
  // every end as start-up has it.
  [[noreturn]] void RunTheProgramOn(const std::string& Path) {
    SwapCopy = Store->SwapFile;
    lister::DisposeOfStoreAtEveryEnd(&Store, &SwapCopy);
    if (!StartStore(Path)) lister::FatalError(lister::MessageFor(StartFailure));
    for (;;) (void)lister::NextCode(*L);
  }
  int Inputs = 0;
  platform::File SwapCopy;
};

// The title ends in the cut's words once the input had more lines than the store holds.
TEST_F(LoaderTest, TheTitleSaysWhetherLinesWereLeft) {
  for (const auto& [Lines, Cut] :
       std::vector<std::pair<int, bool>>{{64000, false}, {64001, true}, {10, false}}) {
    SCOPED_TRACE(Lines);
    graph::SetCaption("input");
    Load(NumberedLines(Lines));
    EXPECT_EQ(Recorder->Inner.Title(), Cut ? CutTitle : "input");
  }
}

TEST_F(LoaderTest, FirstScreenAndLastTopLine) {
  struct {
    int Lines;
    uint32_t LastTopLine;
  } const Cases[] = {{0, 0}, {22, 22}, {23, 1}, {24, 2}, {100, 78}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Lines);
    graph::ClearDevice();
    Load(NumberedLines(Case.Lines));
    EXPECT_EQ(L->ViewState.LineCount, static_cast<uint32_t>(Case.Lines));
    EXPECT_EQ(L->ViewState.LastTopLine, Case.LastTopLine);
    EXPECT_EQ(L->ViewState.TopLine, 1u);
    EXPECT_EQ(L->ViewState.FirstColumn, 1);
    // The screen shows the file's first lines in colour 15, and nothing beyond them.
    const int Shown = Case.Lines < 23 ? Case.Lines : 23;
    for (int Row = 1; Row <= 23; ++Row) {
      EXPECT_EQ(RowText(Row), Row <= Shown ? "line " + std::to_string(Row) : "") << Row;
    }
    if (Shown > 0) {
      EXPECT_EQ(RowColour(1), graph::White);
    }
  }
}

TEST_F(LoaderTest, TheFirstScreenIsDrawnOnceItsLastLineIsStored) {
  // With RowsPerScreen 5 the first screen holds lines 1..5 and nothing is drawn below them, however
  // many lines come after.
  Rows = 5;
  Load(NumberedLines(30));
  EXPECT_EQ(L->ViewState.LastTopLine, 26u);
  EXPECT_EQ(RowText(5), "line 5");
  EXPECT_EQ(RowText(6), "");
}

TEST_F(LoaderTest, StoresExactlyTheFirst64000Lines) {
  Load(NumberedLines(64005));
  EXPECT_EQ(L->ViewState.LineCount, 64000u);
  EXPECT_EQ(L->ViewState.LastTopLine, 64000u - 23 + 1);
  EXPECT_EQ(StoredText(64000), "line 64000");
  EXPECT_EQ(StoredText(1), "line 1");
}

TEST_F(LoaderTest, OpensThePathItWasGivenAsItIs) {
  // A name cut short or upper-cased would be another file: only this one holds "x".
  const std::string Path = *Dir / "Mixed.Case.Long-Name.text";
  WriteBytes(Path, "x\n");
  ASSERT_TRUE(StartStore(Path));
  ASSERT_TRUE(UntilDone());
  EXPECT_EQ(L->ViewState.LineCount, 1u);
  EXPECT_EQ(RowText(1), "x");
}

// The fatal ends, each from a real failure of the file or the swap file.

TEST_F(LoaderTest, AFileThatCannotBeOpened) {
  const std::string Path = *Dir / "secret.txt";
  WriteBytes(Path, "hidden\n");
  ASSERT_EQ(chmod(Path.c_str(), 0), 0);
  CreateLines();
  ChildOutcome Outcome = RunChild([&] {
    // Mode 000 stops everyone but the superuser, so a test run as root drops to another user.
    if (geteuid() == 0 && setuid(65534) != 0) _exit(98);
    RunTheProgramOn(Path);
  });
  EXPECT_EQ(Outcome.ExitCode, 1);
  EXPECT_EQ(Outcome.Errors, std::string(lister::MsgOpenFile) + "\n");
  EXPECT_TRUE(Exists(SwapPath));
}

TEST_F(LoaderTest, AFileThatFailsToRead) {
  // The process's own memory opens like a file, but reading it at position 0 fails.
  CreateLines();
  ChildOutcome Outcome = RunChild([this] { RunTheProgramOn("/proc/self/mem"); });
  EXPECT_EQ(Outcome.ExitCode, 1);
  EXPECT_EQ(Outcome.Errors, std::string(lister::MsgReadFile) + "\n");
  EXPECT_TRUE(Exists(SwapPath));
}

TEST_F(LoaderTest, ASwapFileWhoseWritesFail) {
  // Three slots for six pages: loading must write pages out, and the file may not grow.
  CreateLines(3 * 65026);
  const std::string Path = *Dir / "long.txt";
  WriteBytes(Path, NumberedLines(3000));
  const int64_t SwapSize = static_cast<int64_t>(ReadBytes(SwapPath).size());
  ChildOutcome Outcome = RunChild([&] {
    LimitFileSize(SwapSize);
    RunTheProgramOn(Path);
  });
  EXPECT_EQ(Outcome.ExitCode, 1);
  // The swap file named, with the system's reason for the failed write.
  EXPECT_EQ(Outcome.Errors,
            "quilby: " + SwapPath + ": File too large\n" + std::string(lister::MsgWriteSwap) + "\n");
  EXPECT_TRUE(Exists(SwapPath));
}

}  // namespace
}  // namespace lister_test
