// The loader: line ends, Ctrl-Z, tabs and cuts on small files; the first screen, LastTopLine and the
// 64,000-line limit; and each of its fatal ends reached by a real failure.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "lines/linetext.h"
#include "lister/endings.h"
#include "lister/loader.h"
#include "lister/state.h"
#include "platform/graph/graph.h"
#include "platform/os/textfile.h"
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

// UTF-8 text: each byte string is a whole file, read with the default rule and with --cp437.
struct TextCase {
  const char* Name;
  std::string Bytes;
  std::vector<std::string> Utf8;
  std::vector<std::string> Cp437;  // empty: the file's lines, byte for byte
};

std::string Repeat(const std::string& Piece, int Count) {
  std::string Text;
  for (int I = 0; I < Count; ++I) Text += Piece;
  return Text;
}

// Filler lines that end one byte short of the reader's buffer edge, so that what follows straddles
// it.
std::string UpToBufferEdge(size_t Short) {
  std::string Text;
  const std::string Line = std::string(99, 'f') + "\n";
  while (Text.size() + Line.size() < platform::TextBufferSize - Short) Text += Line;
  Text += std::string(platform::TextBufferSize - Short - Text.size() - 1, 'f') + "\n";
  return Text;
}

const std::vector<TextCase> TextCases = {
    {"two-byte sequences", "Caf\xC3\xA9 \xCF\x80 \xC2\xA0\n", {"Caf\x82 \xE3 \xFF"}, {}},
    {"three-byte sequences", "\xE2\x94\x80\xE2\x96\x91\xE2\x98\xBA\xE2\x8C\x82\n", {"\xC4\xB0\x01\x7F"}, {}},
    {"four-byte sequence", "a\xF0\x9F\x98\x80z\n", {"a\xFEz"}, {}},
    {"characters the PC set lacks",
     "\xC4\x80\xE2\x82\xAC\xEF\xBF\xBD\xF4\x8F\xBF\xBF\n",
     {"\xFE\xFE\xFE\xFE"},
     {}},
    {"the look-alike Greek beta", "\xCE\xB2\n", {"\xE1"}, {}},
    {"overlong forms",
     "\xC0\xAF\xC1\xBF\xE0\x80\xAF\xE0\x9F\xBF\xF0\x8F\xBF\xBF\n",
     {"\xC0\xAF\xC1\xBF\xE0\x80\xAF\xE0\x9F\xBF\xF0\x8F\xBF\xBF"},
     {}},
    {"surrogates", "\xED\xA0\x80\xED\xBF\xBF\xED\x9F\xBF\n", {"\xED\xA0\x80\xED\xBF\xBF\xFE"}, {}},
    {"beyond U+10FFFF",
     "\xF4\x90\x80\x80\xF5\x80\x80\x80\xFF\n",
     {"\xF4\x90\x80\x80\xF5\x80\x80\x80\xFF"},
     {}},
    {"lone continuation bytes", "\x80x\xBF\n", {"\x80x\xBF"}, {}},
    {"a sequence cut by the line end",
     "ab\xE2\x94\ncd\xF0\x9F\x98\r\n",
     {"ab\xE2\x94", "cd\xF0\x9F\x98"},
     {}},
    {"a sequence cut by another", "\xE2\xC3\xA9\xC3x\n", {"\xE2\x82\xC3x"}, {}},
    {"a sequence cut by the end of the file", "x\xE2\x94", {"x\xE2\x94"}, {}},
    {"a sequence cut by Ctrl-Z", "x\xE2\x1A\x94\x80", {"x\xE2"}, {}},
    {"a byte order mark", "\xEF\xBB\xBFone\ntwo\n", {"one", "two"}, {"\xEF\xBB\xBFone", "two"}},
    {"a byte order mark alone", "\xEF\xBB\xBF", {}, {"\xEF\xBB\xBF"}},
    {"a byte order mark later on",
     "a\n\xEF\xBB\xBF"
     "b\n",
     {"a",
      "\xFE"
      "b"},
     {}},
    {"a tab after a two-byte character",
     "\xC3\xA9\tb\n",
     {"\x82" + std::string(7, ' ') + "b"},
     {"\xC3\xA9" + std::string(6, ' ') + "b"}},
    {"a tab after a three-byte character", "\xE2\x94\x80\tb\n", {"\xC4" + std::string(7, ' ') + "b"}, {}},
    {"the cut counts characters",
     Repeat("\xC3\xA9", 200) + "\n",
     {std::string(128, '\x82')},
     {Repeat("\xC3\xA9", 64)}},
    {"the 128th character is a sequence",
     std::string(127, 'x') + "\xF0\x9F\x98\x80"
                             "y\n",
     {std::string(127, 'x') + "\xFE"},
     {std::string(127, 'x') + "\xF0"}},
    {"300 box characters",
     Repeat("\xE2\x94\x80", 300) + "\nnext\n",
     {std::string(128, '\xC4'), "next"},
     {Repeat("\xE2\x94\x80", 42) + "\xE2\x94", "next"}},
    {"a sequence across the reader's buffer edge", UpToBufferEdge(1) + "\xE2\x94\x80z\n", {"\xC4z"}, {}},
    {"a line across the reader's buffer edge",
     UpToBufferEdge(40) + std::string(60, 'y') + "\xC3\xA9\n",
     {std::string(60, 'y') + "\x82"},
     {}},
};

TEST_F(LoaderTest, Utf8AndTheCp437Rule) {
  for (const TextCase& Case : TextCases) {
    for (const lines::TextEncoding Encoding : {lines::TextEncoding::Utf8, lines::TextEncoding::Cp437}) {
      const bool Utf8 = Encoding == lines::TextEncoding::Utf8;
      // Cases with no line under --cp437 concern UTF-8 alone.
      if (!Utf8 && Case.Cp437.empty()) continue;
      SCOPED_TRACE(std::string(Case.Name) + (Utf8 ? "" : ", --cp437"));
      ResetForAnotherFile();
      lister::FileEncoding = Encoding;
      Load(Case.Bytes);
      lister::FileEncoding = lines::TextEncoding::Utf8;
      const std::vector<std::string>& Expected = Utf8 ? Case.Utf8 : Case.Cp437;
      std::vector<std::string> Got = Stored();
      // The filler lines in front of a buffer edge are the line table's concern.
      if (Case.Bytes.size() > platform::TextBufferSize / 2 && Got.size() > Expected.size()) {
        Got.erase(Got.begin(), Got.end() - static_cast<long>(Expected.size()));
      }
      EXPECT_EQ(Got, Expected);
    }
  }
}

TEST_F(LoaderTest, TheCp437RuleKeepsEveryByte) {
  lister::FileEncoding = lines::TextEncoding::Cp437;
  Load("Caf\xC3\xA9 \xE2\x94\x80\xF0\x9F\x98\x80\n");
  lister::FileEncoding = lines::TextEncoding::Utf8;
  EXPECT_EQ(Stored(), std::vector<std::string>{"Caf\xC3\xA9 \xE2\x94\x80\xF0\x9F\x98\x80"});
}

TEST_F(LoaderTest, FileCutSaysWhetherLinesWereLeft) {
  for (const auto& [Lines, Cut] :
       std::vector<std::pair<int, bool>>{{64000, false}, {64001, true}, {10, false}}) {
    SCOPED_TRACE(Lines);
    ResetForAnotherFile();
    Load(NumberedLines(Lines));
    EXPECT_EQ(lister::FileCut, Cut);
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

// Each line's element is the whole line buffer, as the loader leaves it after the line: the
// length, the characters, and behind them the characters of the longer lines before it, zeros
// beyond the longest. That holds on every page, also when a page's slot held another page before
// (two slots for three pages) and when the first screen was drawn in between.
TEST_F(LoaderTest, EachElementIsTheWholeLineBufferAsTheLinesLeftIt) {
  std::string Bytes;
  for (int N = 0; N < 1300; ++N) {
    const int Length = (N * 37) % 141;  // 0..140, longest first only after a while
    std::string Line(static_cast<size_t>(Length), static_cast<char>('a' + N % 26));
    if (N % 7 == 0 && Length > 3) Line[2] = '\t';
    if (N % 11 == 0 && Length > 5) Line.replace(3, 2, "\xC3\xA9");  // é, two bytes as one character
    Bytes += Line + (N % 2 == 0 ? "\r\n" : "\n");
  }
  CreateLines(2 * (65016 + 10));
  ASSERT_EQ(lister::Lines->SlotCount, 2);
  Load(Bytes);
  ASSERT_EQ(ViewState.LineCount, 1300);

  lines::StoredLine Model;  // the line buffer as the lines so far leave it
  for (uint16_t N = 1; N <= ViewState.LineCount; ++N) {
    const std::string Text = StoredText(N);
    Model.Length = static_cast<uint8_t>(Text.size());
    Text.copy(reinterpret_cast<char*>(Model.Chars), Text.size());
    lines::StoredLine Element;
    varray::GetElement(lister::Lines, N - 1, 0, &Element);
    ASSERT_EQ(std::memcmp(&Element, &Model, sizeof Element), 0) << "line " << N;
  }
}

// Runs of long lines are copied into their elements as they are found, other lines go through the
// line buffer; both must store the same bytes. The file mixes long runs with short lines, lines
// either side of the length at which the loader changes ways, tabs, UTF-8 and control characters in
// the middle of long runs, lines too long to keep, CR and LF endings, a CR LF split by the end of the
// reader's buffer and long lines across it; each element must be the line buffer that the general
// way (MakeLineText of every raw line) leaves, on pages whose slots held other pages before.
TEST_F(LoaderTest, LongRunsStoreWhatTheLineBufferWould) {
  std::vector<std::string> Raw;
  std::string Bytes;
  const auto Add = [&](const std::string& Line, const char* End) {
    Raw.push_back(Line);
    Bytes += Line + End;
  };
  for (int N = 0; Bytes.size() < 3 * platform::TextBufferSize; ++N) {
    if (Bytes.size() > platform::TextBufferSize - 300 && Bytes.size() < platform::TextBufferSize - 100) {
      // A line whose CR is the buffer's last byte and whose LF is the next buffer's first.
      Add(std::string(platform::TextBufferSize - 1 - Bytes.size(), 'c'), "\r\n");
      continue;
    }
    const int Kind = N % 23;
    size_t Length = Kind < 12   ? 120 + (N * 7) % 40
                    : Kind < 16 ? 44 + (N * 3) % 8
                    : Kind < 20 ? (N * 5) % 30
                                : 130;
    if (N % 97 == 0) Length = platform::MaxRawLine + 30;
    std::string Line(Length, static_cast<char>('A' + N % 50));
    if (N % 19 == 5 && Length > 70) Line[66] = '\t';
    if (N % 29 == 7 && Length > 90) Line.replace(80, 2, "\xC3\xA9");
    if (N % 31 == 3 && Length > 40) Line[33] = '\x1B';
    Add(Line, N % 5 == 0 ? "\n" : N % 13 == 0 ? "\r" : "\r\n");
  }
  CreateLines(2 * (65016 + 10));
  ASSERT_EQ(lister::Lines->SlotCount, 2);
  Load(Bytes);
  ASSERT_EQ(ViewState.LineCount, Raw.size());
  ASSERT_GT(Raw.size(), 2 * 504u);

  lines::StoredLine Model;
  for (uint16_t N = 1; N <= ViewState.LineCount; ++N) {
    const std::string& Line = Raw[N - 1];
    const size_t Kept = Line.size() < platform::MaxRawLine ? Line.size() : platform::MaxRawLine;
    Model.Length = static_cast<uint8_t>(lines::MakeLineText(reinterpret_cast<const uint8_t*>(Line.data()),
                                                            Kept, lister::FileEncoding, Model.Chars));
    lines::StoredLine Element;
    varray::GetElement(lister::Lines, N - 1, 0, &Element);
    ASSERT_EQ(std::memcmp(&Element, &Model, sizeof Element), 0) << "line " << N;
  }
}

TEST_F(LoaderTest, OpensThePathItWasGivenAsItIs) {
  // A name cut short or upper-cased would be another file: only this one holds "x".
  const std::string Path = *Dir / "Mixed.Case.Long-Name.text";
  WriteBytes(Path, "x\n");
  CreateLines();
  lister::LoadFile(Path);
  EXPECT_EQ(ViewState.LineCount, 1);
  EXPECT_EQ(StoredText(1), "x");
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
  EXPECT_EQ(Outcome.Errors, std::string(lister::MsgOpenFile) + "\n");
  EXPECT_TRUE(Exists(SwapPath));
}

TEST_F(LoaderTest, AFileThatFailsToRead) {
  // The process's own memory opens like a file, but reading it at position 0 fails.
  CreateLines();
  ChildOutcome Outcome = RunChild([] { lister::LoadFile("/proc/self/mem"); });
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
    lister::LoadFile(Path);
  });
  EXPECT_EQ(Outcome.ExitCode, 1);
  EXPECT_EQ(Outcome.Errors, std::string(lister::MsgWriteSwap) + "\n");
  EXPECT_TRUE(Exists(SwapPath));
}

}  // namespace
}  // namespace lister_test
