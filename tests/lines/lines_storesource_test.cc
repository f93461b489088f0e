// The line store as a source of lines, through its members, on real files and FIFOs: the line,
// text, tab and cut rules with every element byte for byte; the news as lines come and the first
// screen's batch; a row from a column; find in the stored lines and in lines still to come; print
// of standard input; following a file that grows, is cut short or is replaced; the full store;
// an input that has ended; a line whose end comes later; a load with no thread; Stop.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lines/linetext.h"
#include "lines/storesource.h"
#include "platform/os/process.h"
#include "platform/os/textfile.h"
#include "platform/os/thread.h"
#include "tests/lines/sourcefixture.h"
#include "tests/support/child.h"
#include "tests/support/scratch.h"
#include "tests/support/wait.h"
#include "varray/varray.h"

namespace lines_test {
namespace {

using lines::TextEncoding;
using testsupport::LinesFromTo;
using testsupport::NumberedLines;

// What the loader's posts saw: how many, and the line count each time (the loader posts between
// batches, with the store free).
std::atomic<int> Posts{0};
std::atomic<LineSource*> Watched{nullptr};
std::mutex PostedLock;
std::vector<uint32_t> PostedLines;

void CountPost() {
  Posts.fetch_add(1);
  LineSource* const Source = Watched.load();
  if (Source == nullptr) return;
  const uint32_t Lines = Source->Look().Lines;
  std::lock_guard<std::mutex> Guard(PostedLock);
  PostedLines.push_back(Lines);
}

class StoreSourceTest : public SourceFixture {
 protected:
  void SetUp() override {
    varray::ReportErrors = false;
    varray::HaltOnError = false;
    Posts.store(0);
  }
  void TearDown() override {
    Watched = nullptr;
    SourceFixture::TearDown();
    if (Store != nullptr) varray::DisposeVArray(Store, true);
  }

  void CreateStore(int32_t RamBudget = 16 * 1024 * 1024) {
    if (Store != nullptr) varray::DisposeVArray(Store, true);
    varray::CreateVArray(Store, lines::MaxLines, 1, lines::LineElementSize, Dir / "QUILBY.SWP", RamBudget);
    ASSERT_EQ(varray::VArrayResult(), 0);
  }

  // How the next start goes, on Path and the store of the moment.
  lines::StoreStart StartFor(const std::string& Path) {
    lines::StoreStart Start = How;
    Start.Path = Path;
    Start.Store = Store;
    return Start;
  }

  // A fresh store and a source on standard input, which reads Bytes from a file until its end;
  // standard input is the test's own again afterwards. Colours: the colour codes are read.
  void StartOnStandardInput(const std::string& Bytes, bool Colours) {
    const std::string Path = Dir / "stdin.txt";
    WriteBytes(Path, Bytes);
    const int Saved = dup(STDIN_FILENO);
    const int In = open(Path.c_str(), O_RDONLY);
    ASSERT_GE(In, 0);
    ASSERT_EQ(dup2(In, STDIN_FILENO), STDIN_FILENO);
    close(In);
    StopSource();
    CreateStore();
    lines::StoreStart Start = StartFor("-");
    Start.FromStandardInput = true;
    Start.Colours = Colours;
    Fault Failure;
    bool EndAsked;
    Source = lines::StartStoreSource(Start, Failure, EndAsked);
    ASSERT_NE(Source, nullptr);
    EXPECT_TRUE(UntilDone());
    dup2(Saved, STDIN_FILENO);
    close(Saved);
  }

  // A fresh store and a source on Path.
  void Start(const std::string& Path) {
    StopSource();
    CreateStore();
    Fault Failure;
    bool EndAsked;
    Source = lines::StartStoreSource(StartFor(Path), Failure, EndAsked);
    ASSERT_NE(Source, nullptr);
    EXPECT_EQ(Failure, Fault::None);
    EXPECT_FALSE(EndAsked);
  }
  void StartOnBytes(const std::string& Bytes) {
    const std::string Path = Dir / ("input" + std::to_string(++Files) + ".txt");
    WriteBytes(Path, Bytes);
    Start(Path);
  }
  // A source on a FIFO whose writer is the test.
  void StartOnFifo() {
    const std::string Path = Dir / ("pipe" + std::to_string(++Files));
    ASSERT_EQ(mkfifo(Path.c_str(), 0600), 0);
    Start(Path);
    Writer = open(Path.c_str(), O_WRONLY | O_NONBLOCK);  // the reader has it open already
    ASSERT_GE(Writer, 0);
    ASSERT_EQ(fcntl(Writer, F_SETFL, 0), 0);
  }
  bool UntilDone() {
    return NewsUntil([](const SourceNews& N) { return N.Done; });
  }

  std::string Row(uint32_t Line, int64_t Column = 1, size_t Max = lines::MaxLineLength) {
    const lines::RowText Text = Source->Characters(Line, Column, Max);
    EXPECT_EQ(Text.Failure, Fault::None);
    EXPECT_FALSE(Text.More);
    return std::string(reinterpret_cast<const char*>(Text.Chars), Text.Count);
  }
  std::vector<std::string> Stored() {
    std::vector<std::string> Texts;
    const uint32_t Count = Source->Look().Lines;
    for (uint32_t N = 1; N <= Count; ++N) Texts.push_back(Row(N));
    return Texts;
  }
  // Waits until the stored lines are Want, the last of them in part or not.
  bool UntilStored(const std::vector<std::string>& Want) {
    return WaitUntil([&] { return Stored() == Want; }, 10000, 2);
  }
  lines::StoredLine Element(uint32_t Line) {
    lines::StoredLine E;
    varray::GetElement(Store, static_cast<uint16_t>(Line - 1), 0, &E);
    EXPECT_EQ(varray::VArrayResult(), 0);
    return E;
  }

  varray::VArray* Store = nullptr;
  // The settings of every start but its path and store.
  lines::StoreStart How = [] {
    lines::StoreStart Defaults;
    Defaults.Post = CountPost;
    return Defaults;
  }();
  int Files = 0;
};

void AppendTo(const std::string& Path, const std::string& Bytes) {
  const int Fd = open(Path.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(Fd, 0);
  ASSERT_EQ(write(Fd, Bytes.data(), Bytes.size()), static_cast<ssize_t>(Bytes.size()));
  close(Fd);
}

struct TextCase {
  const char* Name;
  std::string Bytes;
  std::vector<std::string> Utf8;
  std::vector<std::string> Cp437;  // empty: the same as Utf8
};

std::string Repeat(const std::string& Piece, int Count) {
  std::string Text;
  for (int I = 0; I < Count; ++I) Text += Piece;
  return Text;
}

// Filler lines that end Short bytes before the reader's buffer edge, so that what follows
// straddles it.
std::string UpToBufferEdge(size_t Short) {
  std::string Text;
  const std::string Line = std::string(99, 'f') + "\n";
  while (Text.size() + Line.size() < platform::TextBufferSize - Short) Text += Line;
  Text += std::string(platform::TextBufferSize - Short - Text.size() - 1, 'f') + "\n";
  return Text;
}

const std::string Spaces8(8, ' ');

const std::vector<TextCase> TextCases = {
    {"CR LF", "one\r\ntwo\r\n", {"one", "two"}, {}},
    {"LF alone", "one\ntwo\n", {"one", "two"}, {}},
    {"CR alone", "one\rtwo\r", {"one", "two"}, {}},
    {"no line end at the end", "one\ntwo", {"one", "two"}, {}},
    {"empty lines in the middle", "one\r\n\r\n\ntwo", {"one", "", "", "two"}, {}},
    {"LF then CR is two ends", "one\n\rtwo", {"one", "", "two"}, {}},
    {"Ctrl-Z in the middle", "one\r\ntw\x1Ao\r\nthree\r\n", {"one", "tw"}, {}},
    {"Ctrl-Z first", "\x1Aone\r\n", {}, {}},
    {"empty file", "", {}, {}},
    {"a single line end", "\n", {""}, {}},
    {"300 characters, then a line", std::string(300, 'x') + "\nnext\n", {std::string(128, 'x'), "next"}, {}},
    {"a tab to column 9", "a\tb\n", {"a       b"}, {}},
    {"a lone tab", "\t\n", {Spaces8}, {}},
    {"20 tabs", std::string(20, '\t') + "\n", {std::string(128, ' ')}, {}},
    {"control and PC characters kept", "\x01\x7F\x80\xFF\x0C\n", {"\x01\x7F\x80\xFF\x0C"}, {}},
    {"two-byte sequences", "Caf\xC3\xA9 \xCF\x80\n", {"Caf\x82 \xE3"}, {"Caf\xC3\xA9 \xCF\x80"}},
    {"a four-byte sequence", "a\xF0\x9F\x98\x80z\n", {"a\xFEz"}, {"a\xF0\x9F\x98\x80z"}},
    {"a sequence cut by the line end", "ab\xE2\x94\ncd\n", {"ab\xE2\x94", "cd"}, {}},
    {"a sequence cut by the end of the file", "x\xE2\x94", {"x\xE2\x94"}, {}},
    {"a byte order mark", "\xEF\xBB\xBFone\ntwo\n", {"one", "two"}, {"\xEF\xBB\xBFone", "two"}},
    {"a byte order mark alone", "\xEF\xBB\xBF", {}, {"\xEF\xBB\xBF"}},
    {"the start of a byte order mark alone", "\xEF\xBB", {"\xEF\xBB"}, {}},
    {"a byte order mark later on",
     "a\n\xEF\xBB\xBF"
     "b\n",
     {"a",
      "\xFE"
      "b"},
     {"a",
      "\xEF\xBB\xBF"
      "b"}},
    {"a tab after a two-byte character",
     "\xC3\xA9\tb\n",
     {"\x82" + std::string(7, ' ') + "b"},
     {"\xC3\xA9" + std::string(6, ' ') + "b"}},
    {"the cut counts characters",
     Repeat("\xC3\xA9", 200) + "\n",
     {std::string(128, '\x82')},
     {Repeat("\xC3\xA9", 64)}},
    // Letters with a combining mark after them: the set's letter with that accent, else the letter
    // alone; a mark of no letter (at the start, after a tab, a second one) stands in for itself.
    {"letters with combining marks",
     "e\xCC\x81 E\xCC\x81 a\xCC\x80 o\xCC\x82 n\xCC\x83 N\xCC\x83 u\xCC\x88 U\xCC\x88 a\xCC\x8A A\xCC\x8A "
     "c\xCC\xA7 "
     "C\xCC\xA7 y\xCC\x88\n"
     "x\xCC\x81 E\xCC\x80 e\xCC\x84 a\xCD\xAF\n"
     "\xCC\x81"
     "a\t\xCC\x81 e\xCC\x81\xCC\x81 \xC3\xA9\xCC\x80 a\xCD\xB0 e\xCC\n" +
         Repeat("e\xCC\x81", 200) + "\n",
     {"\x82 \x90 \x85 \x93 \xA4 \xA5 \x81 \x9A \x86 \x8F \x87 \x80 \x98", "x E e a",
      "\xFE"
      "a" +
          std::string(6, ' ') + "\xFE \x82\xFE \x82 a\xFE e\xCC",
      std::string(128, '\x82')},
     {"e\xCC\x81 E\xCC\x81 a\xCC\x80 o\xCC\x82 n\xCC\x83 N\xCC\x83 u\xCC\x88 U\xCC\x88 a\xCC\x8A A\xCC\x8A "
      "c\xCC\xA7 "
      "C\xCC\xA7 y\xCC\x88",
      "x\xCC\x81 E\xCC\x80 e\xCC\x84 a\xCD\xAF",
      "\xCC\x81"
      "a" +
          std::string(5, ' ') + "\xCC\x81 e\xCC\x81\xCC\x81 \xC3\xA9\xCC\x80 a\xCD\xB0 e\xCC",
      Repeat("e\xCC\x81", 42) + "e\xCC"}},
    {"a sequence across the reader's buffer edge",
     UpToBufferEdge(1) + "\xE2\x94\x80z\n",
     {"\xC4z"},
     {"\xE2\x94\x80z"}},
};

TEST_F(StoreSourceTest, LineTextTabAndCutRulesUnderBothEncodings) {
  for (const TextCase& Case : TextCases) {
    for (const TextEncoding E : {TextEncoding::Utf8, TextEncoding::Cp437}) {
      const bool Utf8 = E == TextEncoding::Utf8;
      SCOPED_TRACE(std::string(Case.Name) + (Utf8 ? "" : ", cp437"));
      How.Encoding = E;
      StartOnBytes(Case.Bytes);
      ASSERT_TRUE(UntilDone());
      const std::vector<std::string>& Want = Utf8 || Case.Cp437.empty() ? Case.Utf8 : Case.Cp437;
      std::vector<std::string> Got = Stored();
      // The filler in front of a buffer edge is the reader's concern.
      if (Case.Bytes.size() > platform::TextBufferSize / 2 && Got.size() > Want.size())
        Got.erase(Got.begin(), Got.end() - static_cast<long>(Want.size()));
      EXPECT_EQ(Got, Want);
      const SourceNews News = Source->Look();
      EXPECT_EQ(News.Failure, Fault::None);
      EXPECT_FALSE(News.Full);
      EXPECT_FALSE(News.Cut);
      EXPECT_EQ(News.Doing, lines::Work::Idle);
    }
  }
}

// Each line's element is the whole line buffer as the loader leaves it after the line: the length,
// the characters, and behind them the characters of the longer lines before it, zeros beyond the
// longest; on every page, also when a page's slot held another page before (two slots for three
// pages), and when the first screen went in a batch of its own. Runs of long lines (copied into their
// elements as they are found) and other lines (through the line buffer) must store the same bytes.
TEST_F(StoreSourceTest, EachElementIsTheLineBufferAsTheLinesLeftIt) {
  std::vector<std::string> Raw;
  std::string Bytes;
  for (int N = 0; Bytes.size() < 3 * platform::TextBufferSize; ++N) {
    if (Bytes.size() > platform::TextBufferSize - 300 && Bytes.size() < platform::TextBufferSize - 100) {
      // A line whose CR is the buffer's last byte and whose LF is the next buffer's first.
      Raw.push_back(std::string(platform::TextBufferSize - 1 - Bytes.size(), 'c'));
      Bytes += Raw.back() + "\r\n";
      continue;
    }
    const int Kind = N % 23;
    size_t Length = Kind < 12   ? 120 + (N * 7) % 40
                    : Kind < 16 ? 44 + (N * 3) % 8
                    : Kind < 20 ? (N * 37) % 141
                                : 130;
    if (N % 97 == 0) Length = platform::MaxRawLine + 30;
    std::string Line(Length, static_cast<char>('A' + N % 50));
    if (N % 19 == 5 && Length > 70) Line[66] = '\t';
    if (N % 29 == 7 && Length > 90) Line.replace(80, 2, "\xC3\xA9");
    if (N % 31 == 3 && Length > 40) Line[33] = '\x1B';
    Raw.push_back(Line);
    Bytes += Line + (N % 5 == 0 ? "\n" : N % 13 == 0 ? "\r" : "\r\n");
  }
  const std::string Path = Dir / "mixed.txt";
  WriteBytes(Path, Bytes);
  CreateStore(2 * (65016 + 10));
  ASSERT_EQ(Store->SlotCount, 2);
  Fault Failure;
  bool EndAsked;
  Source = lines::StartStoreSource(StartFor(Path), Failure, EndAsked);
  ASSERT_NE(Source, nullptr);
  ASSERT_TRUE(UntilDone());
  ASSERT_EQ(Source->Look().Lines, Raw.size());
  ASSERT_GT(Raw.size(), 2 * 504u);

  lines::StoredLine Model;  // the line buffer as the lines so far leave it
  for (uint32_t N = 1; N <= Raw.size(); ++N) {
    const std::string& Line = Raw[N - 1];
    const size_t Kept = Line.size() < platform::MaxRawLine ? Line.size() : platform::MaxRawLine;
    Model.Length = static_cast<uint8_t>(lines::MakeLineText(reinterpret_cast<const uint8_t*>(Line.data()),
                                                            Kept, TextEncoding::Utf8, Model.Chars));
    const lines::StoredLine Got = Element(N);
    ASSERT_EQ(std::memcmp(&Got, &Model, sizeof Got), 0) << "line " << N;
  }
}

TEST_F(StoreSourceTest, TheFirstScreensLinesComeInABatchOfTheirOwn) {
  for (const uint16_t Screen : {uint16_t{23}, uint16_t{5}}) {
    SCOPED_TRACE(Screen);
    How.RowsPerScreen = Screen;
    StartOnFifo();
    {
      std::lock_guard<std::mutex> Guard(PostedLock);
      PostedLines.clear();
    }
    Watched = Source.get();
    Send(NumberedLines(3000));
    ASSERT_TRUE(NewsUntil([](const SourceNews& N) { return N.Lines == 3000; }));
    EndInput();
    ASSERT_TRUE(UntilDone());
    Watched = nullptr;
    // The first post that sees the first screen sees it alone.
    uint32_t FirstAtScreen = 0;
    std::lock_guard<std::mutex> Guard(PostedLock);
    for (const uint32_t Lines : PostedLines) {
      if (Lines >= Screen) {
        FirstAtScreen = Lines;
        break;
      }
    }
    EXPECT_EQ(FirstAtScreen, Screen) << testing::PrintToString(PostedLines);
    EXPECT_EQ(Row(3000), "line 3000");
  }
}

TEST_F(StoreSourceTest, TheProgramIsWokenAtMostEvery16msForProgress) {
  const int64_t Began_us = platform::MonotonicNow_us();
  StartOnBytes(NumberedLines(64000));
  ASSERT_TRUE(UntilDone());
  const int64_t Took_us = platform::MonotonicNow_us() - Began_us;
  // Beside the progress: the first screen, the end, and a spare.
  EXPECT_LE(Posts.load(), Took_us / 16000 + 4) << "in " << Took_us << " us";
  EXPECT_GE(Posts.load(), 1);
}

TEST_F(StoreSourceTest, ARowIsTheLineFromItsColumnOn) {
  const std::string Full(128, 'z');
  StartOnBytes("abcdef\n\n" + Full.substr(0, 127) + "Q\n");
  ASSERT_TRUE(UntilDone());
  struct {
    uint32_t Line;
    int64_t Column;
    size_t Max;
    std::string Shown;
  } const Cases[] = {
      {1, 1, 128, "abcdef"}, {1, 3, 128, "cdef"}, {1, 6, 128, "f"},   {1, 7, 128, ""},
      {1, 3, 2, "cd"},       {2, 1, 128, ""},     {3, 128, 128, "Q"}, {3, 121, 80, "zzzzzzzQ"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(std::to_string(Case.Line) + " from " + std::to_string(Case.Column));
    EXPECT_EQ(Row(Case.Line, Case.Column, Case.Max), Case.Shown);
  }
}

lines::FindOutcome FindNow(LineSource& Source, const std::string& Text, uint32_t From, bool Forward) {
  Source.StartFind({TextOf(Text), From, Forward});
  return Source.LookAtFind();
}

TEST_F(StoreSourceTest, FindLooksAtEveryStoredLineOnceWrappingRound) {
  // "Needle" in lines 2, 5 and 9 of ten; è (8Ah) matches E.
  StartOnBytes("a\nxx NEEDLE\nc\nd\nneedle\nf\ng\nh\n   nEedle\ncaf\xC3\xA8\n");
  ASSERT_TRUE(UntilDone());
  struct {
    std::string Text;
    uint32_t From;
    bool Forward;
    FindState State;
    uint32_t Line;
    int64_t Column;
  } const Cases[] = {
      {"needle", 0, true, FindState::Found, 2, 4},  {"needle", 2, true, FindState::Found, 5, 1},
      {"needle", 9, true, FindState::Found, 2, 4},  {"needle", 5, false, FindState::Found, 2, 4},
      {"needle", 2, false, FindState::Found, 9, 4}, {"cafe", 3, true, FindState::Found, 10, 1},
      {"a", 10, true, FindState::Found, 1, 1},      {"absent", 4, true, FindState::NotFound, 0, 0},
      {"", 1, true, FindState::NotFound, 0, 0},     {"needle", 50, true, FindState::Found, 2, 4},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Text + " from " + std::to_string(Case.From) + (Case.Forward ? " on" : " back"));
    const lines::FindOutcome Got = FindNow(*Source, Case.Text, Case.From, Case.Forward);
    EXPECT_EQ(Got.State, Case.State);
    EXPECT_EQ(Got.Line, Case.Line);
    EXPECT_EQ(Got.Column, Case.Column);
    EXPECT_EQ(Got.Failure, Fault::None);
  }
  // A line that alone holds the text is found last, from itself.
  EXPECT_EQ(FindNow(*Source, "caf", 10, true).Line, 10u);
}

// A regular expression sees the stored characters: tabs already spaces, a long line's first 128
// characters with `$` after the 128th, UTF-8 as the PC characters it became.
TEST_F(StoreSourceTest, ARegexFindMatchesTheStoredCharacters) {
  StartOnBytes("a\r\nxx ERROR 42 ms\r\n\tTAB\n" + std::string(127, 'y') + "Zq\ncaf\xC3\xA8\n");
  ASSERT_TRUE(UntilDone());
  struct {
    std::string Expression;
    uint32_t From;
    bool Forward;
    uint32_t Line;  // 0: not found
    int64_t Column;
  } const Cases[] = {
      {"error [0-9]+ ms$", 1, true, 2, 4},
      {"^ {8}tab", 1, true, 3, 1},
      {"\\t", 1, true, 0, 0},
      {"z$", 1, true, 4, 128},
      {"q", 1, true, 0, 0},
      {"^caf[e]$", 1, true, 5, 1},
      {"^.$", 2, true, 1, 1},
      {"^a$|s$", 1, false, 2, 14},
      {"[a-z]{3}", 5, true, 2, 4},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Expression);
    lines::FindText Text = TextOf(Case.Expression);
    Text.Kind = lines::FindKind::Regex;
    Source->StartFind({Text, Case.From, Case.Forward});
    const lines::FindOutcome Got = Source->LookAtFind();
    EXPECT_EQ(Got.State, Case.Line == 0 ? FindState::NotFound : FindState::Found);
    EXPECT_EQ(Got.Line, Case.Line);
    EXPECT_EQ(Got.Column, Case.Column);
  }
}

// A typed letter with an accent (é, 82h) finds it written as e and U+0301: the text shows one
// character there, never the letter and a stand-in.
TEST_F(StoreSourceTest, FindOfALetterWithAnAccentFindsItWrittenWithACombiningMark) {
  StartOnBytes("plain cafe\nCafe\xCC\x81 au lait\n");
  ASSERT_TRUE(UntilDone());
  struct {
    std::string Text;
    FindState State;
    uint32_t Line;
    int64_t Column;
  } const Cases[] = {
      {"caf\x82", FindState::Found, 2, 1},
      {"\x90 au", FindState::Found, 2, 4},
      {"e\xFE", FindState::NotFound, 0, 0},
      {"fe ", FindState::NotFound, 0, 0},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Text);
    const lines::FindOutcome Got = FindNow(*Source, Case.Text, 1, true);
    EXPECT_EQ(Got.State, Case.State);
    EXPECT_EQ(Got.Line, Case.Line);
    EXPECT_EQ(Got.Column, Case.Column);
  }
}

TEST_F(StoreSourceTest, FindWaitsForTheTextInLinesStillToCome) {
  StartOnFifo();
  Send(LinesFromTo(1, 30));
  ASSERT_TRUE(NewsUntil([](const SourceNews& N) { return N.Lines == 30; }));
  Source->StartFind({TextOf("NEEDLE"), 1, true});
  EXPECT_EQ(Source->LookAtFind().State, FindState::Running);
  Send(LinesFromTo(31, 40) + "the nee");
  ASSERT_TRUE(NewsUntil([](const SourceNews& N) { return N.Lines == 41; }));
  EXPECT_EQ(Source->LookAtFind().State, FindState::Running);
  // The line in part is looked at again as it grows.
  Send("dle\nmore\n");
  lines::FindOutcome Got;
  ASSERT_TRUE(WaitUntil(
      [&] {
        Got = Source->LookAtFind();
        return Got.State != FindState::Running;
      },
      10000, 2));
  EXPECT_EQ(Got.State, FindState::Found);
  EXPECT_EQ(Got.Line, 41u);
  EXPECT_EQ(Got.Column, 5);

  // Stopped, it looks no further.
  Source->StartFind({TextOf("absent"), 1, true});
  EXPECT_EQ(Source->LookAtFind().State, FindState::Running);
  Source->StopFind();
  Send("absent\n");
  ASSERT_TRUE(NewsUntil([](const SourceNews& N) { return N.Lines == 43; }));
  EXPECT_EQ(Source->LookAtFind().State, FindState::Idle);

  // The input's end ends a find that runs, with lines that came last looked at first.
  Source->StartFind({TextOf("gone"), 1, true});
  EXPECT_EQ(Source->LookAtFind().State, FindState::Running);
  Send("still not\n");
  EndInput();
  ASSERT_TRUE(WaitUntil([&] { return Source->LookAtFind().State == FindState::NotFound; }, 10000, 2));
}

TEST_F(StoreSourceTest, StandardInputIsPrintedAsTheCharactersItShowsInUtf8) {
  StartOnStandardInput("plain\n\nCaf\xC3\xA9\n\x01\tx\n", false);
  EXPECT_FALSE(Source->PrintsByName());
  for (int Round = 0; Round < 2; ++Round) {
    SCOPED_TRACE(Round);
    // é is stored as 82h, which shows é; 01h shows the smiley; the tab's spaces print as spaces.
    EXPECT_EQ(Printed(*Source), "plain\n\nCaf\xC3\xA9\n\xE2\x98\xBA       x\n");
  }

  StartOnBytes("named\n");
  EXPECT_TRUE(Source->PrintsByName());
}

// With the colour codes read, a line is stored with its codes and a tab to the stop of the characters
// shown; print sends a code as its bytes, and any other ESC as the character it shows.
TEST_F(StoreSourceTest, StandardInputWithColourCodesIsPrintedWithTheCodesBytes) {
  StartOnStandardInput("\x1b[31mred\x1b[0m\tx\n\x1b[2Kz \x1b[3\n", true);
  EXPECT_EQ(Printed(*Source), "\x1b[31mred\x1b[0m     x\n\xE2\x86\x90[2Kz \xE2\x86\x90[3\n");
  const lines::RowText Row = Source->Characters(1, 4, 80);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Row.Chars), Row.Count), "     x");
  ASSERT_NE(Row.Colours, nullptr);
  EXPECT_EQ(Row.Colours[0].Fore, lines::TextColour);
}

TEST_F(StoreSourceTest, FollowingAFileThatGrowsIsCutShortAndIsReplaced) {
  const std::string Path = Dir / "app.log";
  WriteBytes(Path, LinesFromTo(1, 30));
  Start(Path);
  ASSERT_TRUE(UntilDone());
  EXPECT_FALSE(Source->Look().Following);
  // Not followed, what is added is not read.
  AppendTo(Path, LinesFromTo(31, 32));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(Source->Look().Lines, 30u);

  Source->SetFollowing(true);
  ASSERT_TRUE(NewsUntil([](const SourceNews& N) { return N.Lines == 32 && N.Following && !N.Done; }));
  AppendTo(Path, LinesFromTo(33, 35) + "half");
  ASSERT_TRUE(NewsUntil([](const SourceNews& N) { return N.Lines == 36 && N.LastInPart; }));
  EXPECT_EQ(Row(36), "half");
  EXPECT_TRUE(Source->Look().Waiting);
  AppendTo(Path, " done\n");
  ASSERT_TRUE(NewsUntil([](const SourceNews& N) { return N.Lines == 36 && !N.LastInPart; }));
  EXPECT_EQ(Row(36), "half done");
  EXPECT_EQ(Source->Look().Restarts, 0u);

  // Cut short: read again from its start.
  WriteBytes(Path, "new 1\nnew 2\n");
  ASSERT_TRUE(NewsUntil([](const SourceNews& N) { return N.Restarts == 1 && N.Lines == 2; }));
  EXPECT_EQ(Stored(), (std::vector<std::string>{"new 1", "new 2"}));

  // Replaced: another file takes its name, rotated away as a log is.
  const std::string Next = Dir / "app.log.new";
  WriteBytes(Next, LinesFromTo(1, 3) + "rotated\n");
  ASSERT_EQ(rename(Path.c_str(), (Dir / "app.log.1").c_str()), 0);
  ASSERT_EQ(rename(Next.c_str(), Path.c_str()), 0);
  ASSERT_TRUE(NewsUntil([](const SourceNews& N) { return N.Restarts == 2 && N.Lines == 4; }));
  EXPECT_EQ(Row(4), "rotated");
  AppendTo(Path, "after\n");
  ASSERT_TRUE(NewsUntil([](const SourceNews& N) { return N.Lines == 5; }));
  EXPECT_EQ(Row(5), "after");

  // Following off: the end is the end again.
  Source->SetFollowing(false);
  ASSERT_TRUE(NewsUntil([](const SourceNews& N) { return N.Done && !N.Following; }));
}

// Once MaxLines lines are in, the store is full for good: the cut says whether the input had more,
// and following neither starts nor reads on.
TEST_F(StoreSourceTest, AFullStoreStaysFullAndIsNotFollowed) {
  for (const int Count : {64000, 64001, 64100}) {
    SCOPED_TRACE(Count);
    const std::string Path = Dir / ("full" + std::to_string(Count) + ".txt");
    WriteBytes(Path, NumberedLines(Count));
    Start(Path);
    ASSERT_TRUE(UntilDone());
    const bool Cut = Count > 64000;
    SourceNews News = Source->Look();
    EXPECT_EQ(News.Lines, 64000u);
    EXPECT_TRUE(News.Full);
    EXPECT_EQ(News.Cut, Cut);
    EXPECT_EQ(Row(64000), "line 64000");
    Source->SetFollowing(true);
    AppendTo(Path, "more\n");
    for (int Look = 0; Look < 5; ++Look) {
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
      News = Source->Look();
      EXPECT_TRUE(News.Full);
      EXPECT_EQ(News.Cut, Cut);
      EXPECT_FALSE(News.Following);
      EXPECT_TRUE(News.Done);
      EXPECT_EQ(News.Lines, 64000u);
      EXPECT_EQ(News.Failure, Fault::None);
    }
  }
}

TEST_F(StoreSourceTest, FollowingThatFillsTheStoreSaysItIsFull) {
  const std::string Path = Dir / "growing.log";
  WriteBytes(Path, NumberedLines(63990));
  Start(Path);
  ASSERT_TRUE(UntilDone());
  Source->SetFollowing(true);
  ASSERT_TRUE(NewsUntil([](const SourceNews& N) { return N.Following; }));
  AppendTo(Path, LinesFromTo(63991, 64010));
  ASSERT_TRUE(NewsUntil([](const SourceNews& N) { return N.Full && N.Done; }));
  const SourceNews News = Source->Look();
  EXPECT_EQ(News.Lines, 64000u);
  EXPECT_TRUE(News.Cut);
  EXPECT_FALSE(News.Following);
  EXPECT_EQ(Row(64000), "line 64000");
}

// A pipe that has ended stays ended: following it reads nothing more and fails nothing.
TEST_F(StoreSourceTest, AnInputThatEndedIsNotReadAgain) {
  StartOnFifo();
  Send(NumberedLines(1000));
  EndInput();
  ASSERT_TRUE(UntilDone());
  Source->SetFollowing(true);
  for (int Look = 0; Look < 5; ++Look) {
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    const SourceNews News = Source->Look();
    EXPECT_EQ(News.Failure, Fault::None);
    EXPECT_FALSE(News.Following);
    EXPECT_TRUE(News.Done);
    EXPECT_EQ(News.Lines, 1000u);
  }
}

// A regular file's last line without its end stays one line however following goes on and off
// while the rest of it is written: shown as if whole while not followed, and whole once its end
// comes.
TEST_F(StoreSourceTest, ALineWhoseEndComesLaterStaysOneLine) {
  enum Act { Follow, Unfollow, Write };
  struct Step {
    Act Do;
    std::string Bytes;
    std::vector<std::string> Shown;  // after the step
  };
  const std::vector<std::string> Whole = {"first", "half-done"};
  const std::vector<std::vector<Step>> Plays = {
      {{Write, "done\n", {"first", "half-"}}, {Follow, "", Whole}},
      {{Follow, "", {"first", "half-"}},
       {Unfollow, "", {"first", "half-"}},
       {Write, "do", {"first", "half-"}},
       {Follow, "", {"first", "half-do"}},
       {Unfollow, "", {"first", "half-do"}},
       {Write, "ne\n", {"first", "half-do"}},
       {Follow, "", Whole}},
      {{Follow, "", {"first", "half-"}},
       {Write, "do", {"first", "half-do"}},
       {Unfollow, "", {"first", "half-do"}},
       {Write, "ne\nnext", {"first", "half-do"}},
       {Follow, "", {"first", "half-done", "next"}}},
  };
  for (size_t Play = 0; Play < Plays.size(); ++Play) {
    SCOPED_TRACE(Play);
    const std::string Path = Dir / ("half" + std::to_string(Play) + ".log");
    WriteBytes(Path, "first\nhalf-");
    Start(Path);
    ASSERT_TRUE(UntilDone());
    EXPECT_EQ(Stored(), (std::vector<std::string>{"first", "half-"}));
    EXPECT_TRUE(Source->Look().LastInPart);
    for (size_t I = 0; I < Plays[Play].size(); ++I) {
      const Step& S = Plays[Play][I];
      SCOPED_TRACE(I);
      if (S.Do == Write) {
        AppendTo(Path, S.Bytes);
        // Not followed, nothing is read: give it the time it would take.
        if (!Source->Look().Following) std::this_thread::sleep_for(std::chrono::milliseconds(120));
      } else {
        Source->SetFollowing(S.Do == Follow);
        ASSERT_TRUE(NewsUntil([&](const SourceNews& N) { return N.Following == (S.Do == Follow); }));
      }
      EXPECT_TRUE(UntilStored(S.Shown)) << testing::PrintToString(Stored());
    }
    Source->SetFollowing(false);
    ASSERT_TRUE(UntilDone());
    EXPECT_EQ(Stored().at(1), "half-done");
  }
}

// A UTF-8 sequence that a regular file's end cuts short shows as its bytes while the file is not
// followed, is held back while it is, and becomes its character when the rest comes.
TEST_F(StoreSourceTest, ACutSequenceAtTheEndOfAFileShowsAsItsBytesUntilFollowed) {
  const std::string Path = Dir / "cafe.log";
  WriteBytes(Path, "caf\xC3");
  Start(Path);
  ASSERT_TRUE(UntilDone());
  EXPECT_EQ(Row(1), "caf\xC3");
  Source->SetFollowing(true);
  ASSERT_TRUE(UntilStored({"caf"}));
  AppendTo(Path, "\xA9\n");
  ASSERT_TRUE(UntilStored({"caf\x82"}));
  EXPECT_FALSE(Source->Look().LastInPart);
  // The element is what the line would have stored had it come whole.
  const lines::StoredLine E = Element(1);
  EXPECT_EQ(E.Length, 4);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(E.Chars), 6), std::string("caf\x82\0\0", 6));
}

TEST_F(StoreSourceTest, ALineInPartFromAPipeShowsAsFarAsItGoes) {
  struct Case {
    const char* Name;
    std::vector<std::string> Pieces;
    std::vector<std::vector<std::string>> Lines;  // what is stored after each piece
  };
  const Case Cases[] = {
      {"a writer that stops half-way",
       {"alpha\nbet", "a\ngam", "ma\n"},
       {{"alpha", "bet"}, {"alpha", "beta", "gam"}, {"alpha", "beta", "gamma"}}},
      {"a CR whose LF comes in the next write", {"x\r", "\ny\n"}, {{"x"}, {"x", "y"}}},
      {"a UTF-8 sequence cut between writes", {"caf\xC3", "\xA9\n"}, {{"caf"}, {"caf\x82"}}},
      {"a byte order mark in pieces", {"\xEF\xBB", "\xBFhi\n"}, {{}, {"hi"}}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    StartOnFifo();
    for (size_t Step = 0; Step < C.Pieces.size(); ++Step) {
      SCOPED_TRACE(Step);
      Send(C.Pieces[Step]);
      if (C.Lines[Step].empty()) {
        ASSERT_TRUE(NewsUntil([](const SourceNews& N) { return N.Waiting; }));
      }
      EXPECT_TRUE(UntilStored(C.Lines[Step])) << testing::PrintToString(Stored());
    }
    EndInput();
    ASSERT_TRUE(UntilDone());
    EXPECT_EQ(Stored(), C.Lines.back());
  }
}

TEST_F(StoreSourceTest, InputsThatCannotBeRead) {
  CreateStore();
  for (const std::string& Path : {Dir / "missing.txt", Dir.Path()}) {
    SCOPED_TRACE(Path);
    Fault Failure;
    bool EndAsked;
    EXPECT_EQ(lines::StartStoreSource(StartFor(Path), Failure, EndAsked), nullptr);
    EXPECT_EQ(Failure, Fault::OpenFile);
  }
  // The process's own memory opens like a file, but reading it at position 0 fails.
  Start("/proc/self/mem");
  ASSERT_TRUE(UntilDone());
  EXPECT_EQ(Source->Look().Failure, Fault::ReadFile);
}

TEST_F(StoreSourceTest, ASwapFileWhoseWritesFail) {
  const std::string Path = Dir / "long.txt";
  WriteBytes(Path, NumberedLines(3000));
  // Three slots for six pages: loading must write pages out, and the file may not grow.
  CreateStore(3 * 65026);
  const int64_t SwapSize = static_cast<int64_t>(testsupport::ReadBytes(Dir / "QUILBY.SWP").size());
  const testsupport::ChildOutcome Outcome = testsupport::RunChild([&] {
    testsupport::LimitFileSize(SwapSize);
    signal(SIGXFSZ, SIG_IGN);
    Fault Failure;
    bool EndAsked;
    std::unique_ptr<LineSource> S = lines::StartStoreSource(StartFor(Path), Failure, EndAsked);
    if (S == nullptr) return 2;
    if (!WaitUntil([&] { return S->Look().Done; }, 10000, 2)) return 3;
    const Fault Got = S->Look().Failure;
    S->Stop();
    return Got == Fault::WriteSwap ? 0 : 4;
  });
  EXPECT_EQ(Outcome.ExitCode, 0);
}

// With no descriptor left for the loader's wakeup, the whole load runs inside the start, and a
// give-way or a stop request ends it at once; nothing waits at the end.
TEST_F(StoreSourceTest, WithNoWakeupTheLoadRunsInsideTheStart) {
  const std::string Path = Dir / "here.txt";
  WriteBytes(Path, NumberedLines(2000) + "last");
  const std::string Fifo = Dir / "silent";
  ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
  CreateStore();
  {
    // A source made and stopped here first: under the sanitizers, the first check of an object's
    // type needs a pipe of its own, which the children below may not have.
    Fault Failure;
    bool EndAsked;
    std::unique_ptr<LineSource> Warm = lines::StartStoreSource(StartFor(Path), Failure, EndAsked);
    ASSERT_NE(Warm, nullptr);
    (void)Warm->Look();
    Warm->Stop();
  }
  // The descriptors the child may have: those open now, and the input's.
  const auto LimitDescriptors = [] {
    const int Free = dup(0);
    close(Free);
    const rlimit Limit{static_cast<rlim_t>(Free + 1), static_cast<rlim_t>(Free + 1)};
    return setrlimit(RLIMIT_NOFILE, &Limit) == 0;
  };
  const testsupport::ChildOutcome Loaded = testsupport::RunChild([&] {
    alarm(20);
    if (!LimitDescriptors()) return 2;
    Fault Failure;
    bool EndAsked;
    std::unique_ptr<LineSource> S = lines::StartStoreSource(StartFor(Path), Failure, EndAsked);
    if (S == nullptr || EndAsked) return 3;
    // All of it is in already.
    const SourceNews News = S->Look();
    if (!News.Done || News.Lines != 2001 || !News.LastInPart || News.Failure != Fault::None) return 4;
    S->SetFollowing(true);
    if (S->Look().Following) return 5;
    const lines::RowText Last = S->Characters(2001, 1, 128);
    if (std::string(reinterpret_cast<const char*>(Last.Chars), Last.Count) != "last") return 6;
    S->Stop();
    return 0;
  });
  EXPECT_EQ(Loaded.ExitCode, 0);

  struct {
    const char* Name;
    bool (*GiveWay)();
    bool Stop;
  } const Ends[] = {
      {"a give-way", [] { return true; }, false},
      {"a stop request", nullptr, true},
  };
  for (const auto& End : Ends) {
    SCOPED_TRACE(End.Name);
    const testsupport::ChildOutcome Ended = testsupport::RunChild([&] {
      alarm(20);
      // A writer that never writes keeps the FIFO open.
      const int Silent = open(Fifo.c_str(), O_RDWR);
      if (Silent < 0 || !LimitDescriptors()) return 2;
      if (End.Stop) platform::RequestStop();
      lines::StoreStart Start = StartFor(Fifo);
      Start.GiveWay = End.GiveWay;
      Fault Failure;
      bool EndAsked;
      std::unique_ptr<LineSource> S = lines::StartStoreSource(Start, Failure, EndAsked);
      if (S == nullptr) return 3;
      if (!EndAsked) return 4;
      S->Stop();
      return 0;
    });
    EXPECT_EQ(Ended.ExitCode, 0);
  }
}

TEST_F(StoreSourceTest, StopEndsALoaderThatWaitsAndCanBeCalledAgain) {
  StartOnFifo();
  Send("one\ntw");
  ASSERT_TRUE(NewsUntil([](const SourceNews& N) { return N.Lines == 2 && N.Waiting; }));
  const int64_t Began_us = platform::MonotonicNow_us();
  Source->Stop();
  EXPECT_LT(platform::MonotonicNow_us() - Began_us, 2000000);
  Source->Stop();
  // What was stored stays readable.
  EXPECT_EQ(Row(1), "one");
  EXPECT_EQ(Row(2), "tw");
}

TEST_F(StoreSourceTest, TheStoresRulesAndTexts) {
  StartOnBytes("x\n");
  EXPECT_EQ(Source->CutTitleEnd(), " (first 64,000 lines; --all shows all)");
  EXPECT_EQ(Source->FullText(), "64,000 lines, the most without --all");
  const lines::ViewRules& Rules = Source->Rules();
  EXPECT_EQ(Rules.PageUpExtra, 1);
  EXPECT_FALSE(Rules.PageDownToLastTop);
  EXPECT_EQ(Rules.LineDownDistance, 20);
  EXPECT_EQ(Rules.LastColumnStop, 128);
  ASSERT_TRUE(UntilDone());
  EXPECT_TRUE(Source->FaultReason().empty());
}

}  // namespace
}  // namespace lines_test
