// The line index against the line reader (platform::TakeLine), which is the one line rule, and
// against a byte-by-byte model of the same rule for where each line starts: on a table of files
// under chunk sizes that put every line and block boundary across a chunk boundary, with one thread
// and with many, with the AVX2 count and the SSE2 one; then a file that grows, one that is
// truncated, a read that fails, the line limit, and queries that run beside the build.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "lines/lineindex.h"
#include "platform/os/textfile.h"
#include "tests/support/scratch.h"
#include "tests/support/textlines.h"

namespace lines_test {
namespace {

using testsupport::NumberedLines;
using testsupport::ScratchDir;
using testsupport::WriteBytes;

using lines::IndexResult;
using lines::LineIndexSettings;

const std::string Bom = "\xEF\xBB\xBF";

// The lines as the line reader gives them (each cut to MaxRawLine).
std::vector<std::string> ReaderLines(const std::string& Path, bool SkipBom) {
  return testsupport::ReadTextLines(Path, SkipBom);
}

// Where line Line starts and its length without its line end, from the index's queries alone: the
// length is the first byte from the line's start that the line does not have, found by halves.
IndexResult LineExtent(lines::LineIndex& Index, uint32_t Line, uint64_t& Start, uint64_t& Length,
                       lines::WaitMode Mode = lines::WaitMode::Wait) {
  const IndexResult Started = Index.LineStart(Line, Start, Mode);
  if (Started != IndexResult::Ok) return Started;
  uint64_t Low = 0, High = uint64_t{1} << 40;  // the line has byte Low - 1, not byte High
  while (Low < High) {
    const uint64_t Mid = Low + (High - Low) / 2;
    uint8_t Byte;
    size_t Count = 0;
    const IndexResult Read = Index.ReadLineBytes(Line, Mid, &Byte, 1, Count, Mode);
    if (Read != IndexResult::Ok) return Read;
    if (Count == 1) {
      Low = Mid + 1;
    } else {
      High = Mid;
    }
  }
  Length = Low;
  return IndexResult::Ok;
}

struct ModelLine {
  uint64_t Start;
  uint64_t Length;
};

// Where each line starts and how long it is, by the same rule taken one byte at a time.
struct Model {
  uint64_t ContentStart = 0;
  uint64_t End = 0;  // the file's end: a Ctrl-Z is a character like any other
  std::vector<ModelLine> Lines;
};

Model MakeModel(const std::string& Bytes, bool SkipBom) {
  Model M;
  M.ContentStart = SkipBom && Bytes.compare(0, 3, Bom) == 0 ? 3 : 0;
  M.End = Bytes.size();
  for (uint64_t P = M.ContentStart; P < M.End;) {
    const uint64_t Start = P;
    while (P < M.End && Bytes[P] != '\r' && Bytes[P] != '\n') ++P;
    M.Lines.push_back({Start, P - Start});
    if (P < M.End) P += Bytes[P] == '\r' && P + 1 < M.End && Bytes[P + 1] == '\n' ? 2 : 1;
  }
  return M;
}

// Small blocks, so that even short files have many kept starts, and short long spans.
LineIndexSettings SmallSettings(unsigned Threads, size_t ChunkBytes, bool Narrow = false) {
  LineIndexSettings S;
  S.Threads = Threads;
  S.ChunkBytes = ChunkBytes;
  S.BlockShift = 2;
  S.LongSpanBytes = 16;
  S.LineLimit = 1000000;
  S.Narrow = Narrow;
  return S;
}

LineIndexSettings Growing(unsigned Threads, size_t FirstChunkBytes, size_t ChunkBytes) {
  LineIndexSettings S = SmallSettings(Threads, ChunkBytes);
  S.FirstChunkBytes = FirstChunkBytes;
  return S;
}

class LineIndexTest : public ::testing::Test {
 protected:
  ~LineIndexTest() override {
    Built.End();
    if (Handle >= 0) close(Handle);
  }

  lines::LineIndex Built;

  void Index(const std::string& Bytes, bool SkipBom, const LineIndexSettings& Settings) {
    ASSERT_EQ(Built.SetUp(Settings), IndexResult::Ok);
    WriteBytes(Path, Bytes);
    Reopen();
    ASSERT_EQ(Built.Start(Handle, SkipBom), IndexResult::Ok);
  }
  void Reopen() {
    if (Handle >= 0) close(Handle);
    Handle = open(Path.c_str(), O_RDONLY);
    ASSERT_GE(Handle, 0);
  }
  void Append(const std::string& Bytes) {
    const int Out = open(Path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_EQ(write(Out, Bytes.data(), Bytes.size()), static_cast<ssize_t>(Bytes.size()));
    close(Out);
  }
  // Asking for a line beyond any waits until the build has ended.
  lines::LineIndexProgress WaitForBuild() {
    uint64_t Offset;
    (void)Built.LineStart(lines::MaxIndexedLines, Offset);
    return Built.Progress();
  }

  // The finished index holds exactly the model's lines and the reader's texts.
  void ExpectIndexOf(const std::string& Bytes, bool SkipBom, bool EveryOffset = true) {
    const Model M = MakeModel(Bytes, SkipBom);
    const std::vector<std::string> Texts = ReaderLines(Path, SkipBom);
    const lines::LineIndexProgress Progress = WaitForBuild();
    ASSERT_TRUE(Progress.Done);
    EXPECT_EQ(Progress.Result, IndexResult::Ok);
    // The line reader ends a file at its first Ctrl-Z; the index does not.
    const bool ReaderAgrees = Bytes.find('\x1A') == std::string::npos;
    if (ReaderAgrees) {
      ASSERT_EQ(Texts.size(), M.Lines.size());
    }
    ASSERT_EQ(Progress.Lines, M.Lines.size());
    EXPECT_EQ(Progress.IndexedEnd, M.End);
    std::vector<uint8_t> Out;
    for (uint32_t N = 1; N <= M.Lines.size(); ++N) {
      const ModelLine& L = M.Lines[N - 1];
      uint64_t Start = 0, Length = 0;
      ASSERT_EQ(Built.LineStart(N, Start), IndexResult::Ok) << "line " << N;
      EXPECT_EQ(Start, L.Start) << "line " << N;
      ASSERT_EQ(LineExtent(Built, N, Start, Length), IndexResult::Ok) << "line " << N;
      EXPECT_EQ(Start, L.Start) << "line " << N;
      EXPECT_EQ(Length, L.Length) << "line " << N;
      Out.assign(L.Length + 8, 0);
      size_t Count = 0;
      ASSERT_EQ(Built.ReadLineBytes(N, 0, Out.data(), Out.size(), Count), IndexResult::Ok);
      const std::string Got(reinterpret_cast<const char*>(Out.data()), Count);
      EXPECT_EQ(Got, Bytes.substr(L.Start, L.Length)) << "line " << N;
      if (ReaderAgrees) {
        EXPECT_EQ(Got.substr(0, platform::MaxRawLine), Texts[N - 1]) << "line " << N;
      }
    }
    uint64_t Offset;
    EXPECT_EQ(Built.LineStart(static_cast<uint32_t>(M.Lines.size() + 1), Offset), IndexResult::NoLine);
    uint32_t Line;
    for (uint64_t O = M.ContentStart; O < M.End; O += EveryOffset ? 1 : 97) {
      ASSERT_EQ(Built.LineOfOffset(O, Line), IndexResult::Ok) << "offset " << O;
      const auto After = std::upper_bound(M.Lines.begin(), M.Lines.end(), O,
                                          [](uint64_t Value, const ModelLine& L) { return Value < L.Start; });
      EXPECT_EQ(Line, After - M.Lines.begin()) << "offset " << O;
    }
    EXPECT_EQ(Built.LineOfOffset(M.End, Line), IndexResult::NoLine);
    if (M.ContentStart > 0) {
      EXPECT_EQ(Built.LineOfOffset(0, Line), IndexResult::NoLine);
    }
  }

  ScratchDir Dir;
  std::string Path = Dir / "file.txt";
  int Handle = -1;
};

// Lines of every length from 0 to Count - 1, with the three line ends in turn: a line end falls
// on every byte of a small chunk, and lines cross every block boundary.
std::string EveryLength(int Count) {
  static const char* const Ends[] = {"\n", "\r\n", "\r"};
  std::string Bytes;
  for (int N = 0; N < Count; ++N) Bytes += std::string(N, static_cast<char>('a' + N % 26)) + Ends[N % 3];
  return Bytes;
}

struct FileCase {
  const char* Name;
  std::string Bytes;
  bool SkipBom;
};

const std::vector<FileCase> FileCases = {
    {"empty", "", false},
    {"no line end", "abc", false},
    {"CR alone", "one\rtwo\r", false},
    {"CR LF", "one\r\ntwo\r\n", false},
    {"LF alone", "one\ntwo\n", false},
    {"mixed, empty lines between", "a\r\n\n\r\rb\n\r\nc", false},
    {"LF then CR is two ends", "one\n\rtwo", false},
    {"line ends only", "\r\n\r\n\n\r\r", false},
    {"every length and line end", EveryLength(150), false},
    {"a CR ends one chunk, its LF starts the next",
     std::string(63, 'a') + "\r\nb\r" + std::string(60, 'c') + "\r\n", false},
    {"Ctrl-Z in the middle", "one\r\ntw\x1Ao\r\nthree\r\n", false},
    {"Ctrl-Z first",
     "\x1A"
     "abc\n",
     false},
    {"Ctrl-Z after a CR, LF after it", "ab\r\x1A\n", false},
    {"Ctrl-Z first in a chunk",
     std::string(64, 'a') + "\x1A"
                            "more\n",
     false},
    {"Ctrl-Z last in a chunk",
     std::string(63, 'a') + "\x1A"
                            "more\n",
     false},
    {"one line of many blocks and pieces", std::string(9000, 'x'), false},
    {"long lines among short ones",
     std::string(5000, 'l') + "\n\ns\r\n" + std::string(9000, 'm') + "\r" + EveryLength(40) +
         std::string(4097, 'n'),
     false},
    {"byte order mark skipped", Bom + "one\ntwo", true},
    {"byte order mark kept", Bom + "one\ntwo", false},
    {"byte order mark alone, skipped", Bom, true},
    {"byte order mark then a line end", Bom + "\r\n", true},
    {"half a byte order mark",
     "\xEF\xBB"
     "x\n",
     true},
};

struct BuildCase {
  const char* Name;
  LineIndexSettings Settings;
};

const std::vector<BuildCase> Builds = {
    {"one thread, 1-byte chunks", SmallSettings(1, 1)},
    {"eight threads, 1-byte chunks", SmallSettings(8, 1)},
    {"eight threads, 7-byte chunks", SmallSettings(8, 7)},
    {"three threads, 64-byte chunks", SmallSettings(3, 64)},
    {"eight threads, 64-byte chunks, SSE2", SmallSettings(8, 64, true)},
    {"four threads, chunks of a piece and more", SmallSettings(4, 4099)},
    {"the machine's threads, default chunks", SmallSettings(0, size_t{1} << 20)},
    {"five threads, chunks growing from 3 bytes to 100", Growing(5, 3, 100)},
};

TEST_F(LineIndexTest, EveryFileUnderEveryBuildHasTheReadersLines) {
  for (const BuildCase& Build : Builds) {
    for (const FileCase& Case : FileCases) {
      SCOPED_TRACE(std::string(Build.Name) + ": " + Case.Name);
      Index(Case.Bytes, Case.SkipBom, Build.Settings);
      ExpectIndexOf(Case.Bytes, Case.SkipBom);
      if (HasFatalFailure()) return;
    }
  }
}

// Random lines of random lengths (some far beyond the reader's cut, some beyond a long span) and
// line ends: the bytes of a line from anywhere in it, and the line of any byte.
TEST_F(LineIndexTest, RandomLinesReadFromAnywhere) {
  std::mt19937 Random(12345);
  std::string Bytes;
  static const char* const Ends[] = {"\n", "\r\n", "\r"};
  for (int N = 0; N < 4000; ++N) {
    const int Kind = static_cast<int>(Random() % 100);
    const size_t Length = Kind < 90   ? Random() % 120
                          : Kind < 98 ? 1000 + Random() % 3000
                                      : 20000 + Random() % 40000;
    for (size_t C = 0; C < Length; ++C) Bytes += static_cast<char>(' ' + Random() % 95);
    Bytes += Ends[Random() % 3];
  }
  for (bool Narrow : {false, true}) {
    SCOPED_TRACE(Narrow ? "SSE2" : "as the machine has it");
    LineIndexSettings Settings;
    Settings.Threads = 8;
    Settings.ChunkBytes = 10007;
    Settings.BlockShift = 5;
    Settings.LongSpanBytes = 8192;
    Settings.Narrow = Narrow;
    Index(Bytes, false, Settings);
    ExpectIndexOf(Bytes, false, false);
    const Model M = MakeModel(Bytes, false);
    std::vector<uint8_t> Out(70000);
    for (int Trial = 0; Trial < 3000; ++Trial) {
      const uint32_t N = static_cast<uint32_t>(1 + Random() % M.Lines.size());
      const ModelLine& L = M.Lines[N - 1];
      const uint64_t From = Random() % (L.Length + 3);
      const size_t Max = Random() % 3 == 0 ? Out.size() : Random() % 200;
      size_t Count = 0;
      ASSERT_EQ(Built.ReadLineBytes(N, From, Out.data(), Max, Count), IndexResult::Ok);
      const std::string Want =
          From < L.Length ? Bytes.substr(L.Start + From, std::min<uint64_t>(Max, L.Length - From)) : "";
      ASSERT_EQ(std::string(reinterpret_cast<const char*>(Out.data()), Count), Want)
          << "line " << N << " from " << From;
      const uint64_t Offset = Random() % M.End;
      uint32_t Line;
      ASSERT_EQ(Built.LineOfOffset(Offset, Line), IndexResult::Ok);
      const auto After = std::upper_bound(M.Lines.begin(), M.Lines.end(), Offset,
                                          [](uint64_t Value, const ModelLine& L) { return Value < L.Start; });
      ASSERT_EQ(Line, After - M.Lines.begin()) << "offset " << Offset;
    }
  }
}

// Queries made while the build runs wait for the lines they need and give what the finished index
// gives.
TEST_F(LineIndexTest, QueriesBesideTheBuildWaitForTheirLines) {
  std::string Bytes;
  for (int N = 0; N < 200000; ++N) Bytes += "line " + std::to_string(N) + (N % 7 == 0 ? "\r\n" : "\n");
  const Model M = MakeModel(Bytes, false);
  LineIndexSettings Settings;
  Settings.ChunkBytes = 4096;
  Settings.BlockShift = 6;
  Index(Bytes, false, Settings);
  for (size_t N = M.Lines.size(); N >= 1; N = N * 3 / 4) {
    uint64_t Start = 0, Length = 0;
    ASSERT_EQ(LineExtent(Built, static_cast<uint32_t>(N), Start, Length), IndexResult::Ok);
    EXPECT_EQ(Start, M.Lines[N - 1].Start);
    EXPECT_EQ(Length, M.Lines[N - 1].Length);
    uint64_t Offset;
    EXPECT_EQ(Built.LineStart(static_cast<uint32_t>(N), Offset, lines::WaitMode::NoWait), IndexResult::Ok);
  }
  ExpectIndexOf(Bytes, false, false);
}

// A file of 16 GB that is one line (a sparse file: zeros, read without the disk): its start and
// first bytes are at hand at once, while the line's end is not yet known.
TEST_F(LineIndexTest, ALongLineIsAtHandWhileTheBuildRuns) {
  ASSERT_EQ(Built.SetUp(), IndexResult::Ok);
  WriteBytes(Path, "");
  ASSERT_EQ(truncate(Path.c_str(), int64_t{16} << 30), 0);
  Reopen();
  ASSERT_EQ(Built.Start(Handle, false), IndexResult::Ok);
  uint64_t Offset = 1, Length = 0;
  EXPECT_EQ(Built.LineStart(2, Offset, lines::WaitMode::NoWait), IndexResult::NotYet);
  EXPECT_EQ(LineExtent(Built, 1, Offset, Length, lines::WaitMode::NoWait), IndexResult::NotYet);
  ASSERT_EQ(Built.LineStart(1, Offset), IndexResult::Ok);
  EXPECT_EQ(Offset, 0u);
  uint8_t Out[100];
  std::memset(Out, 1, sizeof Out);
  size_t Count = 0;
  ASSERT_EQ(Built.ReadLineBytes(1, 1000, Out, sizeof Out, Count), IndexResult::Ok);
  EXPECT_EQ(Count, sizeof Out);
  EXPECT_EQ(std::count(Out, Out + sizeof Out, 0), 100);
  lines::LineIndexProgress Progress = Built.Progress();
  EXPECT_FALSE(Progress.Done);
  EXPECT_EQ(Progress.Lines, 1u);
  EXPECT_EQ(Progress.TargetEnd, uint64_t{16} << 30);
  // Stopped half-way, the index keeps what it has: one line, as far as it got.
  Built.StopBuild();
  Progress = Built.Progress();
  EXPECT_TRUE(Progress.Done);
  EXPECT_EQ(Progress.Result, IndexResult::Ok);
  EXPECT_LT(Progress.IndexedEnd, Progress.TargetEnd);
  ASSERT_EQ(LineExtent(Built, 1, Offset, Length), IndexResult::Ok);
  EXPECT_EQ(Length, Progress.IndexedEnd);
  EXPECT_EQ(Built.LineStart(2, Offset), IndexResult::NoLine);
}

TEST_F(LineIndexTest, AGrowingFileIsIndexedOnToItsNewEnd) {
  for (const BuildCase& Build : {Builds[1], Builds[3]}) {
    SCOPED_TRACE(Build.Name);
    std::string Bytes = "one\ntwo";
    Index(Bytes, false, Build.Settings);
    ExpectIndexOf(Bytes, false);
    // The last line goes on; the file then ends in a CR (the fourth line end: a block's start
    // follows it) that an LF alone makes a CR LF; lines come after.
    for (const std::string& More : {std::string("\n\nthree\r"), std::string("\n"),
                                    std::string("four") + EveryLength(30), std::string(""),
                                    std::string("\x1A"
                                                "five\n")}) {
      Append(More);
      Bytes += More;
      EXPECT_EQ(Built.Refresh(), IndexResult::Ok);
      ExpectIndexOf(Bytes, false);
    }
    // After a Ctrl-Z nothing more counts.
    Append("six\n");
    Bytes += "six\n";
    EXPECT_EQ(Built.Refresh(), IndexResult::Ok);
    ExpectIndexOf(Bytes, false);
  }
}

TEST_F(LineIndexTest, ATruncatedFileIsNoticedAndIndexedAgain) {
  Index("one\ntwo\nthree\n", false, SmallSettings(2, 3));
  ExpectIndexOf("one\ntwo\nthree\n", false);
  ASSERT_EQ(truncate(Path.c_str(), 5), 0);
  EXPECT_EQ(Built.Refresh(), IndexResult::Truncated);
  EXPECT_EQ(Built.Progress().Result, IndexResult::Truncated);
  ASSERT_EQ(Built.Start(Handle, false), IndexResult::Ok);
  ExpectIndexOf("one\nt", false);
}

TEST_F(LineIndexTest, AnInputOfNoToldSizeIsIndexedToWhereItsReadsEnd) {
  // Asked past a file's end, as a device that tells no size is: with EndsShort the short read is
  // the input's end, without it the file was cut short.
  for (const BuildCase& Build : {Builds[1], Builds[3]}) {
    SCOPED_TRACE(Build.Name);
    const std::string Bytes = "one\r\ntwo\n" + EveryLength(40) + "last";
    Index(Bytes, false, Build.Settings);
    WaitForBuild();
    ASSERT_EQ(Built.Extend(Bytes.size() + 100000, true), IndexResult::Ok);
    ASSERT_TRUE(Built.WaitBuild());
    lines::LineIndexProgress Progress = Built.Progress();
    EXPECT_TRUE(Progress.InputEnded);
    EXPECT_EQ(Progress.Result, IndexResult::Ok);
    ExpectIndexOf(Bytes, false);
    // Nothing more is read once the input has ended.
    Append("more\n");
    EXPECT_EQ(Built.Extend(Bytes.size() + 200000, true), IndexResult::Ok);
    EXPECT_EQ(Built.Refresh(), IndexResult::Ok);
    EXPECT_EQ(WaitForBuild().IndexedEnd, Bytes.size());

    Index(Bytes, false, Build.Settings);
    WaitForBuild();
    ASSERT_EQ(Built.Extend(Bytes.size() + 100, false), IndexResult::Ok);
    EXPECT_EQ(WaitForBuild().Result, IndexResult::Truncated);
  }
  // /dev/zero: one line that never ends, indexed as far as asked.
  ASSERT_EQ(Built.SetUp(SmallSettings(4, 1 << 16)), IndexResult::Ok);
  Handle = open("/dev/zero", O_RDONLY);
  ASSERT_GE(Handle, 0);
  ASSERT_EQ(Built.Start(Handle, true), IndexResult::Ok);
  for (const uint64_t To : {uint64_t{3} << 20, uint64_t{5} << 20}) {
    ASSERT_EQ(Built.Extend(To, true), IndexResult::Ok);
    ASSERT_TRUE(Built.WaitBuild());
    const lines::LineIndexProgress Progress = Built.Progress();
    EXPECT_EQ(Progress.IndexedEnd, To);
    EXPECT_EQ(Progress.Lines, 1u);
    EXPECT_FALSE(Progress.InputEnded);
    uint8_t Out[16];
    size_t Count = 0;
    ASSERT_EQ(Built.ReadLineBytes(1, To - 8, Out, sizeof Out, Count), IndexResult::Ok);
    EXPECT_EQ(Count, 8u);
    EXPECT_EQ(std::count(Out, Out + Count, 0), 8);
  }
}

TEST_F(LineIndexTest, AFailedReadIsTheBuildsResult) {
  ASSERT_EQ(Built.SetUp(SmallSettings(2, 64)), IndexResult::Ok);
  Handle = open("/proc/self/mem", O_RDONLY);
  ASSERT_GE(Handle, 0);
  ASSERT_EQ(Built.Start(Handle, false), IndexResult::Ok);
  const lines::LineIndexProgress Progress = WaitForBuild();
  EXPECT_TRUE(Progress.Done);
  EXPECT_EQ(Progress.Result, IndexResult::ReadError);
  EXPECT_EQ(Progress.Lines, 0u);
  EXPECT_EQ(Built.Refresh(), IndexResult::ReadError);
}

TEST_F(LineIndexTest, LinesBeyondTheLimitAreCut) {
  struct LimitCase {
    const char* Name;
    std::string Bytes;
    bool Cut;
  };
  const std::string Ten = NumberedLines(10);
  for (const LimitCase& Case :
       std::vector<LimitCase>{{"ten lines", Ten, false},
                              {"ten and a line end", Ten + "\n", true},
                              {"ten and a part", Ten + "x", true},
                              {"twenty", NumberedLines(20), true},
                              {"ten ending in CR LF", Ten.substr(0, Ten.size() - 1) + "\r\n", false}}) {
    for (size_t Chunk : {size_t{1}, size_t{5}, size_t{1000}}) {
      SCOPED_TRACE(std::string(Case.Name) + ", chunks of " + std::to_string(Chunk));
      LineIndexSettings Settings = SmallSettings(4, Chunk);
      Settings.LineLimit = 10;
      Index(Case.Bytes, false, Settings);
      const lines::LineIndexProgress Progress = WaitForBuild();
      EXPECT_EQ(Progress.Result, Case.Cut ? IndexResult::Cut : IndexResult::Ok);
      EXPECT_EQ(Progress.Lines, 10u);
      const Model M = MakeModel(Case.Bytes, false);
      EXPECT_EQ(Progress.IndexedEnd, Case.Cut ? M.Lines[10].Start : M.End);
      uint64_t Start = 0, Length = 0;
      ASSERT_EQ(LineExtent(Built, 10, Start, Length), IndexResult::Ok);
      EXPECT_EQ(Start, M.Lines[9].Start);
      EXPECT_EQ(Length, M.Lines[9].Length);
      EXPECT_EQ(Built.LineStart(11, Start), IndexResult::NoLine);
    }
  }
}

// The start indexes the first chunk itself: its lines are there, without a wait, when it returns,
// even while the build has no thread; the threads started later build the rest.
TEST_F(LineIndexTest, TheFirstLinesAreThereWhenTheStartReturns) {
  std::string Bytes;
  for (int N = 0; N < 30000; ++N) Bytes += "line " + std::to_string(N) + (N % 5 == 0 ? "\r\n" : "\n");
  const Model M = MakeModel(Bytes, false);
  LineIndexSettings Settings;
  Settings.ChunkBytes = 65536;
  Settings.FirstChunkBytes = 4096;
  Settings.ThreadsLater = true;
  Index(Bytes, false, Settings);
  lines::LineIndexProgress Progress = Built.Progress();
  EXPECT_FALSE(Progress.Done);
  EXPECT_EQ(Progress.IndexedEnd, 4096u);
  const uint32_t InFirstChunk = 300;  // lines of at most 13 bytes
  for (uint32_t N = 1; N <= InFirstChunk; ++N) {
    uint64_t Start = 0, Length = 0;
    ASSERT_EQ(LineExtent(Built, N, Start, Length, lines::WaitMode::NoWait), IndexResult::Ok) << "line " << N;
    EXPECT_EQ(Start, M.Lines[N - 1].Start);
    EXPECT_EQ(Length, M.Lines[N - 1].Length);
  }
  uint64_t Offset;
  EXPECT_EQ(Built.LineStart(InFirstChunk * 2, Offset, lines::WaitMode::NoWait), IndexResult::NotYet);
  EXPECT_EQ(Built.StartEveryThread(), IndexResult::Ok);
  EXPECT_EQ(Built.StartEveryThread(), IndexResult::Ok);
  ExpectIndexOf(Bytes, false, false);
}

std::atomic<int> Wakes{0};
std::atomic<uint32_t> LinesAtWake{0};
void CountWake(void* Index) {
  LinesAtWake.store(static_cast<lines::LineIndex*>(Index)->Progress().Lines);
  Wakes.fetch_add(1);
}

// A wake asked for lines the start has not indexed comes once, when they are there (here past 256 MB
// without a line end, which the build takes a while to count); one asked for lines already there,
// or once the build has ended, is refused and never comes.
TEST_F(LineIndexTest, AWakeComesOnceTheLinesAreIndexed) {
  ASSERT_EQ(Built.SetUp(), IndexResult::Ok);
  WriteBytes(Path, "");
  ASSERT_EQ(truncate(Path.c_str(), int64_t{256} << 20), 0);
  Append("end\nmore\n");
  Reopen();
  ASSERT_EQ(Built.Start(Handle, false), IndexResult::Ok);
  Wakes.store(0);
  EXPECT_FALSE(Built.WakeWhenIndexed(0, {CountWake, &Built}));
  ASSERT_TRUE(Built.WakeWhenIndexed(1, {CountWake, &Built}));
  uint64_t Start = 0, Length = 0;
  ASSERT_EQ(LineExtent(Built, 1, Start, Length), IndexResult::Ok);
  EXPECT_EQ(Length, (uint64_t{256} << 20) + 3);
  (void)WaitForBuild();
  EXPECT_EQ(Wakes.load(), 1);
  EXPECT_GE(LinesAtWake.load(), 1u);
  EXPECT_FALSE(Built.WakeWhenIndexed(3, {CountWake, &Built}));
  EXPECT_EQ(Wakes.load(), 1);
}

TEST_F(LineIndexTest, NothingIsAnsweredBeforeAStart) {
  uint64_t Offset;
  EXPECT_EQ(Built.LineStart(1, Offset), IndexResult::NotSetUp);
  ASSERT_EQ(Built.SetUp(), IndexResult::Ok);
  EXPECT_EQ(Built.LineStart(1, Offset), IndexResult::NotSetUp);
  EXPECT_EQ(Built.Refresh(), IndexResult::NotSetUp);
}

// Two indexes at once, each of its own file, while both build: neither sees the other's lines.
TEST_F(LineIndexTest, TwoIndexesKeepTheirOwnFiles) {
  Index(NumberedLines(300000), false, {});
  lines::LineIndex Other;
  ASSERT_EQ(Other.SetUp(), IndexResult::Ok);
  const std::string OtherPath = Path + ".other";
  WriteBytes(OtherPath, "only\r\ntwo lines\n");
  const int OtherHandle = open(OtherPath.c_str(), O_RDONLY);
  ASSERT_GE(OtherHandle, 0);
  ASSERT_EQ(Other.Start(OtherHandle, false), IndexResult::Ok);
  uint8_t Text[32];
  size_t Count = 0;
  ASSERT_EQ(Other.ReadLineBytes(2, 0, Text, sizeof Text, Count), IndexResult::Ok);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Text), Count), "two lines");
  ASSERT_EQ(Built.ReadLineBytes(299999, 0, Text, sizeof Text, Count), IndexResult::Ok);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Text), Count), "line 299999");
  EXPECT_EQ(WaitForBuild().Lines, 300000u);
  uint64_t Offset;
  (void)Other.LineStart(lines::MaxIndexedLines, Offset);
  EXPECT_EQ(Other.Progress().Lines, 2u);
  Other.End();
  close(OtherHandle);
  unlink(OtherPath.c_str());
}

}  // namespace
}  // namespace lines_test
