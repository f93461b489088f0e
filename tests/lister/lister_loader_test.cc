// The loader: line ends, Ctrl-Z, tabs and cuts on small files; the first screen, LastTopLine and the
// 64,000-line limit; and each of its fatal ends reached by a real failure.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "lister/endings.h"
#include "lister/loader.h"
#include "lister/state.h"
#include "platform/graph/graph.h"
#include "tests/lister/harness.h"
#include "varray/varray.h"

namespace lister_test {
namespace {

using lister::ViewState;

class LoaderTest : public ScreenTest {
 protected:
  // Writes Bytes to a file and loads it into a fresh store.
  void Load(const std::string& Bytes) {
    const std::string Path = *Dir / "input.txt";
    WriteBytes(Path, Bytes);
    if (lister::Lines == nullptr) CreateLines();
    lister::LoadFile(Path);
  }
  // The store is reused: only lines 1..LineCount are ever read back.
  void ResetForAnotherFile() {
    graph::ClearDevice();
    ViewState = lister::View{};
  }
  std::vector<std::string> Stored() {
    std::vector<std::string> Texts;
    for (uint16_t N = 1; N <= ViewState.LineCount; ++N) Texts.push_back(StoredText(N));
    return Texts;
  }
};

struct LineCase {
  const char* Name;
  std::string Bytes;
  std::vector<std::string> Lines;
};

const std::string Spaces8(8, ' ');

const std::vector<LineCase> LineCases = {
    {"CR LF", "one\r\ntwo\r\n", {"one", "two"}},
    {"LF alone", "one\ntwo\n", {"one", "two"}},
    {"CR alone", "one\rtwo\r", {"one", "two"}},
    {"no line end at the end", "one\ntwo", {"one", "two"}},
    {"empty lines in the middle", "one\r\n\r\n\ntwo", {"one", "", "", "two"}},
    {"LF then CR is two ends", "one\n\rtwo", {"one", "", "two"}},
    {"Ctrl-Z in the middle", "one\r\ntw\x1Ao\r\nthree\r\n", {"one", "tw"}},
    {"Ctrl-Z first", "\x1Aone\r\n", {}},
    {"empty file", "", {}},
    {"a single line end", "\n", {""}},
    {"300 characters, then a line", std::string(300, 'x') + "\nnext\n", {std::string(128, 'x'), "next"}},
    {"a tab to column 9", "a\tb\n", {"a       b"}},
    {"a lone tab", "\t\n", {Spaces8}},
    {"a tab at a stop", "abcdefgh\tb\n", {"abcdefgh" + Spaces8 + "b"}},
    {"20 tabs", std::string(20, '\t') + "\n", {std::string(128, ' ')}},
    {"control and PC characters kept", "\x01\x7F\x80\xFF\x0C\n", {"\x01\x7F\x80\xFF\x0C"}},
};

TEST_F(LoaderTest, LineTabAndLengthRules) {
  for (const LineCase& Case : LineCases) {
    SCOPED_TRACE(Case.Name);
    ResetForAnotherFile();
    Load(Case.Bytes);
    EXPECT_EQ(Stored(), Case.Lines);
    EXPECT_EQ(ViewState.LineCount, Case.Lines.size());
    EXPECT_EQ(ViewState.LastTopLine, Case.Lines.size());  // all shorter than a screen
    EXPECT_EQ(ViewState.TopLine, 1);
    EXPECT_EQ(ViewState.FirstColumn, 1);
  }
}

TEST_F(LoaderTest, FirstScreenAndLastTopLine) {
  struct {
    int Lines;
    uint16_t LastTopLine;
  } const Cases[] = {{0, 0}, {22, 22}, {23, 1}, {24, 2}, {100, 78}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Lines);
    ResetForAnotherFile();
    ViewState.TopLine = 7;
    ViewState.FirstColumn = 41;
    lister::MarkerTable[3] = {true, 50, 21};
    Load(NumberedLines(Case.Lines));
    EXPECT_EQ(ViewState.LineCount, Case.Lines);
    EXPECT_EQ(ViewState.LastTopLine, Case.LastTopLine);
    EXPECT_EQ(ViewState.TopLine, 1);
    EXPECT_EQ(ViewState.FirstColumn, 1);
    // The screen shows the file's first lines in colour 15, and nothing beyond them.
    const int Shown = Case.Lines < 23 ? Case.Lines : 23;
    for (int Row = 1; Row <= 23; ++Row) {
      EXPECT_EQ(RowText(Row), Row <= Shown ? "line " + std::to_string(Row) : "") << Row;
    }
    if (Shown > 0) {
      EXPECT_EQ(RowColour(1), graph::White);
    }
    for (const lister::Marker& M : lister::MarkerTable) {
      EXPECT_FALSE(M.Set);
      EXPECT_EQ(M.TopLine, 0);
      EXPECT_EQ(M.FirstColumn, 0);
    }
  }
}

TEST_F(LoaderTest, TheFirstScreenIsDrawnWhenItsLastLineIsStored) {
  // A drawing after line 23 would show line 24 nowhere; one after the end would show the last
  // lines, so a screen of lines 1..23 in a 30-line file was drawn exactly when line 23 came.
  // With RowsPerScreen 5 the first screen then holds lines 1..5 and the loader never draws again.
  ViewState.RowsPerScreen = 5;
  Load(NumberedLines(30));
  EXPECT_EQ(ViewState.LastTopLine, 26);
  EXPECT_EQ(RowText(5), "line 5");
  EXPECT_EQ(RowText(6), "");
}

TEST_F(LoaderTest, StoresExactlyTheFirst64000Lines) {
  Load(NumberedLines(64005));
  EXPECT_EQ(ViewState.LineCount, 64000);
  EXPECT_EQ(ViewState.LastTopLine, 64000 - 23 + 1);
  EXPECT_EQ(StoredText(64000), "line 64000");
  EXPECT_EQ(StoredText(1), "line 1");
}

TEST_F(LoaderTest, KeepsThePathItWasGiven) {
  const std::string Path = *Dir / "Mixed.Case.Long-Name.text";
  WriteBytes(Path, "x\n");
  CreateLines();
  lister::LoadFile(Path);
  EXPECT_EQ(lister::FileName, Path);
  EXPECT_EQ(ViewState.LineCount, 1);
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
    lister::LoadFile(Path);
  });
  EXPECT_EQ(Outcome.ExitCode, 1);
  EXPECT_EQ(Outcome.Output, std::string(lister::MsgOpenFile) + "\n");
  EXPECT_TRUE(Exists(SwapPath));
}

TEST_F(LoaderTest, AFileThatFailsToRead) {
  // The process's own memory opens like a file, but reading it at position 0 fails.
  CreateLines();
  ChildOutcome Outcome = RunChild([] { lister::LoadFile("/proc/self/mem"); });
  EXPECT_EQ(Outcome.ExitCode, 1);
  EXPECT_EQ(Outcome.Output, std::string(lister::MsgReadFile) + "\n");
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
    lister::LoadFile(Path);
  });
  EXPECT_EQ(Outcome.ExitCode, 1);
  EXPECT_EQ(Outcome.Output, std::string(lister::MsgWriteSwap) + "\n");
  EXPECT_TRUE(Exists(SwapPath));
}

}  // namespace
}  // namespace lister_test
