// Arbitrary bytes through the loader's line, text, tab and cut rules, checked against a small
// model of those rules written here from their definition:
//   - a CR, a CR LF or a LF alone ends a line; the first Ctrl-Z ends the file; the physical end
//     ends the last line, and a file ending in a line end has no empty line after it;
//   - a raw line keeps its first 1,020 bytes, the rest up to its line end is skipped;
//   - read as UTF-8 (the default), a byte order mark at the start of the file is dropped; a
//     well-formed sequence (shortest form, no surrogate, at most U+10FFFF) is one character, stored
//     as its PC-character-set byte or as the stand-in FEh; any other byte is one character, itself;
//     a combining mark after a character but a tab joins it (an ASCII letter and its mark are the
//     PC character that has both, where there is one);
//   - read as the PC character set (--cp437), every byte is one character;
//   - a tab becomes spaces up to the next multiple of 8 characters; in the platform's own tab
//     expansion the output stops at 255 characters, or at a tab met at 248 or more;
//   - a stored line is cut to 128 characters, and at most 64,000 lines are stored.
// The file is read as its bytes (a compressed input is not decompressed). Three layers are compared: the text
// file reader, the tab expansion, and the line store's source itself, its rows read back once its load is
// done. The reader is also fed the file in pieces, split at points drawn from the input, through a FIFO and
// as a live file that grows, and read as a reader that never waits reads it (many lines at a time from the
// buffer, any other one on its own): its whole lines must be the same, and every partial one the start of the
// line that follows.
//
// The first input byte chooses what goes in front of the rest and how the file is read, so that
// short inputs reach the places where short files cannot: the reader's buffer edge and the line
// limit.
//   00..3F  nothing, UTF-8
//   40..47  63,992 + (low 3 bits) empty lines: the input's own lines meet the 64,000 limit
//   48..7F  nothing, the PC character set
//   80..BF  filler lines ending just short of the buffer edge by (low 6 bits) bytes, last a LF
//   C0..FF  the same, last a CR, so that a LF at the input's start may belong to it
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lines/linetext.h"
#include "lines/storesource.h"
#include "platform/charset/cp437.h"
#include "platform/charset/textrules.h"
#include "platform/os/status.h"
#include "platform/os/textfile.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/support/textlines.h"
#include "varray/varray.h"

// The model and the checks need no coverage of their own: the fuzzer should steer by the code
// under test.
#if defined(__clang__)
#define NOT_STEERING __attribute__((no_sanitize("coverage")))
#else
#define NOT_STEERING
#endif

namespace {

constexpr uint8_t CR = 0x0D, LF = 0x0A, CtrlZ = 0x1A, Tab = 0x09;
constexpr size_t RawLimit = 1020, ExpandedLimit = 255, LastTabAt = 248, StoredLimit = 128;
constexpr size_t LineLimit = 64000;

NOT_STEERING std::vector<std::string> ModelRawLines(const std::string& Bytes) {
  std::vector<std::string> Lines;
  const size_t End = std::min(Bytes.find(static_cast<char>(CtrlZ)), Bytes.size());
  size_t I = 0;
  while (I < End) {
    std::string Line;
    while (I < End && Bytes[I] != static_cast<char>(CR) && Bytes[I] != static_cast<char>(LF)) {
      if (Line.size() < RawLimit) Line += Bytes[I];
      ++I;
    }
    if (I < End) {
      const bool Pair =
          Bytes[I] == static_cast<char>(CR) && I + 1 < End && Bytes[I + 1] == static_cast<char>(LF);
      I += Pair ? 2 : 1;
    }
    Lines.push_back(Line);
  }
  return Lines;
}

NOT_STEERING std::string ModelExpand(const std::string& Raw) {
  std::string Out;
  for (const char C : Raw) {
    if (Out.size() >= ExpandedLimit) break;
    if (C != static_cast<char>(Tab)) {
      Out += C;
      continue;
    }
    if (Out.size() >= LastTabAt) break;
    do Out += ' ';
    while (Out.size() % 8 != 0);
  }
  return Out;
}

// The PC-character-set byte of a character at or above U+0080, by a search of the whole set.
NOT_STEERING char ModelByteFor(char32_t Code) {
  for (int B = 1; B < 256; ++B) {
    if (platform::Cp437ToUnicode(static_cast<uint8_t>(B)) == Code) return static_cast<char>(B);
  }
  const int Alias = platform::Cp437FromUnicode(Code);
  return static_cast<char>(Alias >= 0x80 ? Alias : 0xFE);
}

// The characters of a raw line read as UTF-8, as bytes of the PC character set; a tab as -1, since
// a decoded character may well be stored as 09h (the white circle).
NOT_STEERING std::vector<int> ModelDecode(const std::string& Raw) {
  std::vector<int> Out;
  size_t I = 0;
  while (I < Raw.size()) {
    const uint8_t Lead = static_cast<uint8_t>(Raw[I]);
    // The length the lead byte announces, and the character its bits and the following ones give.
    const size_t Length = Lead >= 0xF0 && Lead < 0xF8   ? 4
                          : Lead >= 0xE0 && Lead < 0xF0 ? 3
                          : Lead >= 0xC0 && Lead < 0xE0 ? 2
                                                        : 0;
    bool Good = Length > 0 && I + Length <= Raw.size();
    char32_t Code = Length > 0 ? Lead & ((1u << (7 - Length)) - 1) : 0;
    for (size_t K = 1; Good && K < Length; ++K) {
      const uint8_t Next = static_cast<uint8_t>(Raw[I + K]);
      Good = (Next & 0xC0) == 0x80;
      Code = (Code << 6) | (Next & 0x3F);
    }
    const char32_t Least[] = {0, 0, 0x80, 0x800, 0x10000};
    Good = Good && Code >= Least[Length] && Code <= 0x10FFFF && !(Code >= 0xD800 && Code <= 0xDFFF);
    if (Good) {
      Out.push_back(static_cast<uint8_t>(ModelByteFor(Code)));
      I += Length;
    } else {
      Out.push_back(Lead == Tab ? -1 : Lead);
      ++I;
    }
    // A combining mark (U+0300..U+036F, two bytes) after any character but a tab joins it: an ASCII
    // letter and its mark are the PC character that has both, where there is one, and any other
    // character stays itself.
    if (Lead == Tab || I + 2 > Raw.size()) continue;
    const uint8_t First = static_cast<uint8_t>(Raw[I]), Second = static_cast<uint8_t>(Raw[I + 1]);
    const char32_t Mark = (char32_t{First & 0x1Fu} << 6) | (Second & 0x3Fu);
    if ((First != 0xCC && First != 0xCD) || (Second & 0xC0) != 0x80 || Mark > 0x36F) continue;
    I += 2;
    const int Composed = Lead < 0x80 ? platform::Cp437Composed(Lead, Mark) : -1;
    if (Composed >= 0) Out.back() = Composed;
  }
  return Out;
}

// A line's stored text: its characters with tabs expanded, cut to 128.
NOT_STEERING std::string ModelStored(const std::string& Raw, bool Utf8) {
  if (!Utf8) return ModelExpand(Raw).substr(0, StoredLimit);
  std::string Out;
  for (const int C : ModelDecode(Raw)) {
    if (C < 0) {
      do Out += ' ';
      while (Out.size() % 8 != 0);
    } else {
      Out += static_cast<char>(C);
    }
  }
  return Out.substr(0, StoredLimit);
}

NOT_STEERING std::string Filler(uint8_t Mode) {
  std::string Bytes;
  if (Mode >= 0x40 && Mode < 0x48) return std::string(63992 + (Mode & 0x07), static_cast<char>(LF));
  if (Mode < 0x80) return Bytes;
  const size_t Size = platform::TextBufferSize - (Mode & 0x3F);
  const std::string Line = std::string(4095, 'f') + static_cast<char>(LF);
  while (Bytes.size() < Size) Bytes += Line;
  Bytes.resize(Size);
  Bytes.back() = static_cast<char>(Mode >= 0xC0 ? CR : LF);
  return Bytes;
}

std::string Dir;
std::string InputPath;
std::string FifoPath;
varray::VArray* Store = nullptr;

void SetUpOnce() {
  const char* Base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string Template = std::string(Base) + "/quilby-loader-fuzz-XXXXXX";
  FUZZ_CHECK(mkdtemp(Template.data()) != nullptr);
  Dir = Template;
  InputPath = Dir + "/input.txt";
  FifoPath = Dir + "/input.fifo";
  FUZZ_CHECK(mkfifo(FifoPath.c_str(), 0600) == 0);

  varray::ReportErrors = false;
  varray::HaltOnError = false;
  std::atexit([] {
    unlink(InputPath.c_str());
    unlink(FifoPath.c_str());
    rmdir(Dir.c_str());
  });
}

NOT_STEERING void WriteInput(const std::string& Bytes) {
  const int Fd = open(InputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  FUZZ_CHECK(Fd >= 0);
  FUZZ_CHECK(write(Fd, Bytes.data(), Bytes.size()) == static_cast<ssize_t>(Bytes.size()));
  FUZZ_CHECK(close(Fd) == 0);
}

// The lines one at a time with TakeLine. Lines before Skip are the filler's own: they are read, but
// not compared one by one.
NOT_STEERING void CheckReader(const std::vector<std::string>& Expected, size_t Skip) {
  static platform::TextFile File;
  (void)platform::IoResult();
  FUZZ_CHECK(platform::OpenText(File, InputPath, true));
  const std::vector<std::string> Got = testsupport::TakeAllLines(File, false, Expected.size() + 1);
  FUZZ_CHECK(Got.size() == Expected.size());
  for (size_t N = Skip; N < Got.size(); ++N) FUZZ_CHECK_EQ(Got[N], Expected[N]);
  FUZZ_CHECK(platform::CloseText(File));
  FUZZ_CHECK(platform::IoResult() == 0);
}

// A reader that never waits, checking what it takes against the model's lines as it goes.
struct TakingReader {
  const std::vector<std::string>* Expected = nullptr;
  size_t Skip = 0;
  size_t Count = 0;  // whole lines taken
  bool Ended = false;

  NOT_STEERING void Take(const std::string& Line) {
    FUZZ_CHECK(Count < Expected->size());
    if (Count >= Skip) FUZZ_CHECK_EQ(Line, (*Expected)[Count]);
    ++Count;
  }

  // Takes lines until the reader has to wait; at most Rounds calls that read.
  NOT_STEERING void Drain(platform::TextFile& File) {
    platform::LineSpan Lines[8];
    for (size_t Rounds = 0; !Ended; ++Rounds) {
      FUZZ_CHECK(Rounds < 100000 + Expected->size());
      const size_t Found = platform::TakeBufferedLines(File, Lines, 8);
      for (size_t I = 0; I < Found; ++I)
        Take(std::string(reinterpret_cast<const char*>(Lines[I].Text), Lines[I].Length));
      if (Found != 0) continue;
      const platform::LineRead Read = platform::TakeLine(File, Lines[0]);
      const std::string Text(reinterpret_cast<const char*>(Lines[0].Text), Lines[0].Length);
      if (Read == platform::LineRead::Whole) {
        Take(Text);
        continue;
      }
      if (Read == platform::LineRead::End) Ended = true;
      if (Read == platform::LineRead::Partial) {
        FUZZ_CHECK(Count < Expected->size());
        if (Count >= Skip) FUZZ_CHECK_EQ(Text, (*Expected)[Count].substr(0, Text.size()));
      }
      return;
    }
  }
};

// Where to cut Bytes into pieces: a few points drawn from the input's own bytes, in order.
NOT_STEERING std::vector<size_t> SplitPoints(const std::string& Bytes, const uint8_t* Data, size_t Size) {
  std::vector<size_t> Points;
  uint64_t Seed = 1469598103934665603u;
  for (size_t I = 0; I < Size; ++I) Seed = (Seed ^ Data[I]) * 1099511628211u;
  const size_t Count = Seed % 9;
  for (size_t I = 0; I < Count; ++I) {
    Seed = Seed * 6364136223846793005u + 1442695040888963407u;
    // Half the cuts fall in the input's own bytes, where short inputs keep their lines.
    const size_t From = (Seed >> 63) != 0 && Bytes.size() > Size ? Bytes.size() - Size : 0;
    Points.push_back(From + (Seed >> 20) % (Bytes.size() - From + 1));
  }
  std::sort(Points.begin(), Points.end());
  Points.push_back(Bytes.size());
  return Points;
}

// The file in pieces: appended to a live regular file, or written to a FIFO, with the reader
// draining what has come after each piece.
NOT_STEERING void CheckTakeLine(const std::string& Bytes, const std::vector<size_t>& Points,
                                const std::vector<std::string>& Expected, size_t Skip, bool ThroughFifo) {
  static platform::TextFile File;
  (void)platform::IoResult();
  TakingReader Reader{&Expected, Skip};
  int Writer = -1;
  if (ThroughFifo) {
    FUZZ_CHECK(platform::OpenText(File, FifoPath, true));
    Writer = open(FifoPath.c_str(), O_WRONLY | O_NONBLOCK);
  } else {
    WriteInput("");
    FUZZ_CHECK(platform::OpenText(File, InputPath, true));
    platform::SetLive(File, true);
    Writer = open(InputPath.c_str(), O_WRONLY | O_APPEND);
  }
  FUZZ_CHECK(Writer >= 0);
  size_t Done = 0;
  for (const size_t Point : Points) {
    // A FIFO takes what fits, and the reader makes room; one that has ended takes no more.
    while (Done < Point && !Reader.Ended) {
      const ssize_t Wrote = write(Writer, Bytes.data() + Done, Point - Done);
      FUZZ_CHECK(Wrote > 0 || (ThroughFifo && Wrote < 0 && platform::LastSystemErrorNumber() == EAGAIN));
      if (Wrote > 0) Done += static_cast<size_t>(Wrote);
      Reader.Drain(File);
    }
    Reader.Drain(File);
  }
  FUZZ_CHECK(close(Writer) == 0);
  platform::SetLive(File, false);
  for (int Calls = 0; Calls < 1000 && !Reader.Ended; ++Calls) Reader.Drain(File);
  FUZZ_CHECK(Reader.Ended);
  FUZZ_CHECK(Reader.Count == Expected.size());
  FUZZ_CHECK(platform::CloseText(File));
  FUZZ_CHECK(platform::IoResult() == 0);
}

// The source on the input, in a store of its own with every page in RAM (the store's own paging is
// the store target's concern), its rows read back once its load is done.
NOT_STEERING void CheckStoreSource(const std::vector<std::string>& Raw, size_t Skip, bool Utf8) {
  const size_t Count = std::min(Raw.size(), LineLimit);
  varray::CreateVArray(Store, lines::MaxLines, 1, lines::LineElementSize, Dir + "/QUILBY.SWP",
                       16 * 1024 * 1024);
  FUZZ_CHECK(varray::VArrayResult() == 0 && Store != nullptr);
  lines::StoreStart Start;
  Start.Path = InputPath;
  Start.Encoding = Utf8 ? lines::TextEncoding::Utf8 : lines::TextEncoding::Cp437;
  Start.Store = Store;
  Start.AsBytes = true;  // the line rules over the bytes as they are; the decompression is not modelled here
  lines::Fault Failure;
  bool EndAsked;
  std::unique_ptr<lines::LineSource> Source = lines::StartStoreSource(Start, Failure, EndAsked);
  FUZZ_CHECK(Source != nullptr && !EndAsked);
  lines::SourceNews News = Source->Look();
  while (!News.Done) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    News = Source->Look();
  }
  FUZZ_CHECK(News.Failure == lines::Fault::None);
  FUZZ_CHECK(News.Lines == Count);
  FUZZ_CHECK(News.Full == (Count == LineLimit));
  FUZZ_CHECK(News.Cut == (Raw.size() > LineLimit));
  for (size_t N = Skip; N < Count; ++N) {
    const lines::RowText Row = Source->Characters(static_cast<uint32_t>(N + 1), 1, StoredLimit);
    FUZZ_CHECK(Row.Failure == lines::Fault::None);
    const std::string Expected = ModelStored(Raw[N], Utf8);
    FUZZ_CHECK_EQ(std::string(reinterpret_cast<const char*>(Row.Chars), Row.Count), Expected);
  }
  Source->Stop();
  Source.reset();
  varray::DisposeVArray(Store, true);
}

}  // namespace

extern "C" NOT_STEERING int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0) return 0;
  static const bool Ready = (SetUpOnce(), true);
  (void)Ready;

  const std::string Bytes = Filler(Data[0]) + std::string(reinterpret_cast<const char*>(Data + 1), Size - 1);
  const std::vector<std::string> Raw = ModelRawLines(Bytes);
  WriteInput(Bytes);

  // The empty lines in front of the line limit need no line-by-line check of their own.
  const size_t Skip = Data[0] >= 0x40 && Data[0] < 0x48 ? Filler(Data[0]).size() : 0;
  CheckReader(Raw, Skip);
  const std::vector<size_t> Points = SplitPoints(Bytes, Data, Size);
  CheckTakeLine(Bytes, Points, Raw, Skip, false);
  CheckTakeLine(Bytes, Points, Raw, Skip, true);
  WriteInput(Bytes);
  for (size_t N = Skip; N < Raw.size(); ++N) {
    uint8_t Out[platform::MaxExpandedLine];
    const size_t Length = platform::ExpandTabs(reinterpret_cast<const uint8_t*>(Raw[N].data()), Raw[N].size(),
                                               Out, platform::MaxExpandedLine, 8);
    FUZZ_CHECK_EQ(std::string(reinterpret_cast<const char*>(Out), Length), ModelExpand(Raw[N]));
  }
  // Read as UTF-8, the source drops a byte order mark at the file's start before its lines.
  const bool Utf8 = Data[0] < 0x48 || Data[0] >= 0x80;
  const bool Marked = Utf8 && Bytes.compare(0, 3, "\xEF\xBB\xBF") == 0;
  CheckStoreSource(Marked ? ModelRawLines(Bytes.substr(3)) : Raw, Skip, Utf8);
  return 0;
}
