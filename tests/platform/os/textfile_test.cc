#include "platform/os/textfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/status.h"
#include "tests/support/scratch.h"
#include "tests/support/textlines.h"

namespace {

using platform::MaxRawLine;
using platform::TextBufferSize;
using testsupport::ScratchDir;
using testsupport::WriteBytes;

using Lines = std::vector<std::string>;

std::string Bytes(const char* Text, size_t Size) { return std::string(Text, Size); }

class TextFileTest : public testing::Test {
 protected:
  void SetUp() override {
    Path = Dir.Path() + "/text";
    (void)platform::IoResult();
  }

  // Every line of a file holding Content, read one line at a time with TakeLine, and again the
  // ways the loader reads (the lines whole in the buffer many at a time, any other one on its own),
  // which must give the same lines. Fails the test on any I/O result.
  Lines ReadAll(const std::string& Content) {
    WriteBytes(Path, Content);
    Lines Result;
    EXPECT_TRUE(platform::OpenText(*File, Path));
    Result = testsupport::TakeAllLines(*File, false, Content.size() + 2);  // more: a reader stuck
    for (const std::string& Line : Result) EXPECT_LE(Line.size(), MaxRawLine);
    EXPECT_EQ(platform::IoResult(), 0);
    EXPECT_TRUE(platform::CloseText(*File));
    EXPECT_EQ(ReadTaking(Content.size()), Result);
    EXPECT_EQ(ReadCopying(platform::TakeBufferedLinesCopying, Content.size()), Result);
    EXPECT_EQ(ReadCopying(platform::detail::TakeBufferedLinesCopyingNarrow, Content.size()), Result);
    return Result;
  }

  // The file's lines as a reader that never waits takes them: many at a time from the buffer, any
  // other one with TakeLine. Plain must be true exactly for the lines without a tab or a byte at
  // or above 80h that came from the buffer.
  Lines ReadTaking(size_t ContentSize) {
    Lines Result;
    EXPECT_TRUE(platform::OpenText(*File, Path));
    platform::LineSpan Batch[5];
    for (size_t Calls = 0; Result.size() <= ContentSize && Calls <= ContentSize + 2; ++Calls) {
      const size_t Found = platform::TakeBufferedLines(*File, Batch, 5);
      for (size_t I = 0; I < Found; ++I) {
        const std::string Text(reinterpret_cast<const char*>(Batch[I].Text), Batch[I].Length);
        const bool Plain = std::none_of(Text.begin(), Text.end(), [](char C) {
          return C == '\t' || static_cast<unsigned char>(C) >= 0x80;
        });
        EXPECT_EQ(Batch[I].Plain, Plain) << Result.size();
        Result.push_back(Text);
      }
      if (Found != 0) continue;
      const platform::LineRead Read = platform::TakeLine(*File, Batch[0]);
      if (Read == platform::LineRead::End) break;
      EXPECT_NE(Read, platform::LineRead::Waiting);  // a regular file's read never waits
      EXPECT_FALSE(Batch[0].Plain);
      if (Read == platform::LineRead::Whole)
        Result.emplace_back(reinterpret_cast<const char*>(Batch[0].Text), Batch[0].Length);
    }
    EXPECT_EQ(platform::IoResult(), 0);
    EXPECT_TRUE(platform::CloseText(*File));
    return Result;
  }

  // The file's lines once more, as the loader reads runs of long lines: with a copy of each made
  // on the way, in places of Stride bytes of which Room take a copy, Least rising to the longest
  // copy so far. Every place must hold its line's first bytes (all of them, cut to Room, for a
  // plain line) and nothing else, and the lines handed out must keep to the rule for stopping.
  using CopyingReader = size_t (*)(platform::TextFile&, platform::LineSpan*, size_t, uint8_t*, size_t, size_t,
                                   size_t, size_t&);
  Lines ReadCopying(CopyingReader Take, size_t ContentSize) {
    constexpr size_t Max = 5, Stride = 112, Room = 100;
    constexpr uint8_t Untouched = 0xEE;
    Lines Result;
    EXPECT_TRUE(platform::OpenText(*File, Path));
    size_t Least = 0;
    platform::LineSpan Batch[Max];
    uint8_t Places[Max * Stride];
    // How many of Place's first bytes hold Text's first bytes, with nothing written after them.
    const auto Written = [&](const uint8_t* Place, const std::string& Text) {
      size_t Count = 0;
      while (Count < Stride && Count < Text.size() && Place[Count] == static_cast<uint8_t>(Text[Count]))
        ++Count;
      for (size_t I = Count; I < Stride; ++I)
        EXPECT_EQ(Place[I], Untouched) << "line " << Result.size() << " byte " << I;
      return Count;
    };
    while (Result.size() <= ContentSize) {
      std::fill(std::begin(Places), std::end(Places), Untouched);
      size_t Tail = 99;
      const size_t Found = Take(*File, Batch, Max, Places, Stride, Room, Least, Tail);
      EXPECT_LE(Found, Max);
      for (size_t I = 0; I < Found; ++I) {
        const std::string Text(reinterpret_cast<const char*>(Batch[I].Text), Batch[I].Length);
        const size_t Kept = std::min(Text.size(), Room);
        const size_t Copied = Written(Places + I * Stride, Text);
        if (Batch[I].Plain) {
          EXPECT_EQ(Copied, Kept) << "line " << Result.size();
        }
        if (I + 1 < Found) {
          EXPECT_TRUE(Batch[I].Plain) << "line " << Result.size();
          EXPECT_GE(Kept, Least) << "line " << Result.size();
        }
        Least = std::max(Least, Kept);
        Result.push_back(Text);
      }
      if (Found < Max) {
        // What was started of the line after the last one handed out.
        EXPECT_EQ(Written(Places + Found * Stride,
                          std::string(reinterpret_cast<const char*>(File->Buffer + File->Pos),
                                      File->Filled - File->Pos)),
                  Tail)
            << "line " << Result.size();
        for (size_t I = Found + 1; I < Max; ++I) EXPECT_EQ(Written(Places + I * Stride, ""), 0u);
      } else {
        EXPECT_EQ(Tail, 0u);
      }
      if (Found != 0) continue;
      const platform::LineRead Read = platform::TakeLine(*File, Batch[0]);
      if (Read == platform::LineRead::End) break;
      if (Read != platform::LineRead::Whole) continue;  // a line longer than the buffer goes on
      Result.emplace_back(reinterpret_cast<const char*>(Batch[0].Text), Batch[0].Length);
      Least = std::max(Least, std::min(Batch[0].Length, Room));
    }
    EXPECT_EQ(platform::IoResult(), 0);
    EXPECT_TRUE(platform::CloseText(*File));
    return Result;
  }

  ScratchDir Dir;
  std::string Path;
  std::unique_ptr<platform::TextFile> File = std::make_unique<platform::TextFile>();
};

TEST_F(TextFileTest, LineRules) {
  const std::string Long(MaxRawLine + 45, 'x');
  const std::string Cut(MaxRawLine, 'x');
  const struct {
    std::string Content;
    Lines Expected;
  } Cases[] = {
      {"", {}},
      {"\x1a", {}},
      {"\x1a"
       "abc\r\n",
       {}},
      {"abc", {"abc"}},
      {"abc\r\n", {"abc"}},
      {"abc\n", {"abc"}},
      {"abc\r", {"abc"}},
      {"\r\n", {""}},
      {"\n", {""}},
      {"\r\n\r\n", {"", ""}},
      {"a\r\nb\nc\rd", {"a", "b", "c", "d"}},
      {"a\n\rb", {"a", "", "b"}},
      {"a\r\r\nb", {"a", "", "b"}},
      {"a\n\nb\n", {"a", "", "b"}},
      {"a\r\n\r\nb\r\n", {"a", "", "b"}},
      {"ab\x1a"
       "cd\r\n",
       {"ab"}},
      {"ab\r\n\x1a"
       "cd\r\n",
       {"ab"}},
      {"ab\r\x1a\n", {"ab"}},
      {"ab\r\n\x1a", {"ab"}},
      {Bytes("a\0b\t\x7f\xff\x1b\r\n", 9), {Bytes("a\0b\t\x7f\xff\x1b", 7)}},
      {Long + "\r\nnext\r\n", {Cut, "next"}},
      {Long + "\nnext", {Cut, "next"}},
      {Long + "\x1a"
              "after\r\n",
       {Cut}},
      {Long, {Cut}},
      {Cut + "\r\n", {Cut}},
      {Cut + "y\r\nz", {Cut, "z"}},
      // Long enough for the lines to be taken from the buffer many at a time: a CR at a block's
      // last byte with its LF in the next block, or without one; tabs, high and control bytes.
      {std::string("0123456789abcde\r\n0123456789abcd\rX\ttab\r\ncaf\xc3\xa9\n\n\r\x01\x0c ctl\r\n") +
           std::string(40, 'p') + "\r\ntail",
       {"0123456789abcde", "0123456789abcd", "X\ttab", "caf\xc3\xa9", "", "", "\x01\x0c ctl",
        std::string(40, 'p'), "tail"}},
      {std::string(20, 'q') + "\r\nab\x1a" + std::string(20, 'r'), {std::string(20, 'q'), "ab"}},
  };
  for (const auto& Case : Cases) {
    EXPECT_EQ(ReadAll(Case.Content), Case.Expected) << testing::PrintToString(Case.Content);
  }
}

// Whole lines of 99 characters and a line end, as many as fit before Offset; their lines are added
// to Expected.
std::string LinesBefore(size_t Offset, Lines& Expected) {
  std::string Content;
  while (Content.size() + 101 <= Offset) {
    const std::string Line(99, static_cast<char>('a' + Expected.size() % 26));
    Content += Line + "\r\n";
    Expected.push_back(Line);
  }
  return Content;
}

TEST_F(TextFileTest, LineEndsAndMarksAcrossTheBufferEdge) {
  const size_t Edge = TextBufferSize;
  const struct {
    size_t Offset;     // where Tail starts
    std::string Tail;  // placed after a last line that fills the file up to Offset
    Lines TailLines;   // the lines from the filler line on
  } Cases[] = {
      {Edge - 1, "\r\nnext\r\n", {"", "next"}},  // CR last in one piece, LF first in the next
      {Edge - 1, "\rnext", {"", "next"}},
      {Edge, "\r\nnext", {"", "next"}},
      {Edge,
       "\x1a"
       "hidden\r\n",
       {""}},
      {Edge - 1,
       "\r\x1a"
       "hidden",
       {""}},
      {Edge - 1, "\n\n", {"", ""}},
  };
  for (const auto& Case : Cases) {
    Lines Expected;
    std::string Content = LinesBefore(Case.Offset, Expected);
    // The filler line runs up to Offset; TailLines[0] stands for it.
    const std::string Filler(Case.Offset - Content.size(), 'f');
    Content += Filler + Case.Tail;
    Expected.push_back(Filler + Case.TailLines[0]);
    Expected.insert(Expected.end(), Case.TailLines.begin() + 1, Case.TailLines.end());
    ASSERT_LT(Filler.size(), MaxRawLine);
    EXPECT_EQ(ReadAll(Content), Expected)
        << "offset " << Case.Offset << " tail " << testing::PrintToString(Case.Tail);
  }
}

TEST_F(TextFileTest, ALongLineAcrossTheBufferEdgeIsCutAndSkipped) {
  std::string Content(TextBufferSize - 100, 'p');
  Content[50] = '\n';
  Content += std::string(1000, 'q') + "\r\nafter";
  const Lines Got = ReadAll(Content);
  ASSERT_EQ(Got.size(), 3u);
  EXPECT_EQ(Got[1], std::string(MaxRawLine, 'p'));
  EXPECT_EQ(Got[2], "after");
}

TEST_F(TextFileTest, ManyLinesAllArrive) {
  std::string Content;
  for (int I = 0; I < 64000; ++I) Content += "line " + std::to_string(I) + (I % 3 ? "\r\n" : "\n");
  const Lines Got = ReadAll(Content);
  ASSERT_EQ(Got.size(), 64000u);
  EXPECT_EQ(Got[0], "line 0");
  EXPECT_EQ(Got[31999], "line 31999");
  EXPECT_EQ(Got[63999], "line 63999");
}

TEST_F(TextFileTest, SizeLeavesTheReadPositionAlone) {
  WriteBytes(Path, "one\r\ntwo\r\n");
  ASSERT_TRUE(platform::OpenText(*File, Path));
  platform::LineSpan Line;
  ASSERT_EQ(platform::TakeLine(*File, Line), platform::LineRead::Whole);
  EXPECT_EQ(platform::TextFileSize(*File), 10);
  ASSERT_EQ(platform::TakeLine(*File, Line), platform::LineRead::Whole);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Line.Text), Line.Length), "two");
  EXPECT_EQ(platform::TextFileSize(*File), 10);
  EXPECT_EQ(platform::TakeLine(*File, Line), platform::LineRead::End);
  EXPECT_EQ(platform::IoResult(), 0);
  EXPECT_TRUE(platform::CloseText(*File));
}

TEST_F(TextFileTest, OpenFailures) {
  ASSERT_EQ(mkdir((Dir.Path() + "/dir").c_str(), 0700), 0);
  const struct {
    std::string Path;
    uint16_t Code;
  } Cases[] = {
      {Dir.Path() + "/missing", platform::IoFileNotFound},
      {Dir.Path() + "/missing/x", platform::IoFileNotFound},
      {Dir.Path() + "/dir", platform::IoAccessDenied},
      {"", platform::IoFileNotFound},
  };
  for (const auto& Case : Cases) {
    EXPECT_FALSE(platform::OpenText(*File, Case.Path)) << Case.Path;
    EXPECT_EQ(platform::IoResult(), Case.Code) << Case.Path;
  }
  if (geteuid() != 0) {  // root reads whatever the permissions say
    WriteBytes(Path, "secret\r\n");
    ASSERT_EQ(chmod(Path.c_str(), 0), 0);
    EXPECT_FALSE(platform::OpenText(*File, Path));
    EXPECT_EQ(platform::IoResult(), platform::IoAccessDenied);
  }
}

// Standard input as a text file: a pipe written in pieces by another thread, a directory (refused),
// and closed (refused); the process's own standard input is put back after each case.
TEST_F(TextFileTest, StandardInputReadsAPipeAndRefusesADirectory) {
  const int Saved = dup(STDIN_FILENO);
  ASSERT_GE(Saved, 0);

  int Pipe[2];
  ASSERT_EQ(pipe(Pipe), 0);
  ASSERT_EQ(dup2(Pipe[0], STDIN_FILENO), STDIN_FILENO);
  close(Pipe[0]);
  std::thread Writer([Out = Pipe[1]] {
    for (const char* Piece : {"first li", "ne\r", "\nsecond\n", "last"}) {
      (void)!write(Out, Piece, std::char_traits<char>::length(Piece));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    close(Out);
  });
  ASSERT_TRUE(platform::OpenStandardInput(*File));
  const Lines Got = testsupport::TakeAllLines(*File);
  Writer.join();
  EXPECT_EQ(Got, (Lines{"first line", "second", "last"}));
  EXPECT_EQ(platform::IoResult(), 0);
  EXPECT_TRUE(platform::CloseText(*File));
  EXPECT_NE(fcntl(STDIN_FILENO, F_GETFD), -1) << "closing the file closed standard input";

  const int Folder = open(Dir.Path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(dup2(Folder, STDIN_FILENO), STDIN_FILENO);
  close(Folder);
  EXPECT_FALSE(platform::OpenStandardInput(*File));
  EXPECT_EQ(platform::IoResult(), platform::IoAccessDenied);

  close(STDIN_FILENO);
  EXPECT_FALSE(platform::OpenStandardInput(*File));
  EXPECT_NE(platform::IoResult(), 0);

  dup2(Saved, STDIN_FILENO);
  close(Saved);
}

TEST_F(TextFileTest, AFileThatIsNotOpen) {
  platform::LineSpan Line;
  EXPECT_EQ(platform::TextFileSize(*File), -1);
  EXPECT_EQ(platform::IoResult(), platform::IoFileNotOpen);
  EXPECT_EQ(platform::TakeBufferedLines(*File, &Line, 1), 0u);
  EXPECT_EQ(platform::TakeLine(*File, Line), platform::LineRead::End);
  EXPECT_EQ(platform::IoResult(), platform::IoFileNotOpen);
  EXPECT_FALSE(platform::CloseText(*File));
  EXPECT_EQ(platform::IoResult(), platform::IoFileNotOpen);

  WriteBytes(Path, "x");
  ASSERT_TRUE(platform::OpenText(*File, Path));
  EXPECT_TRUE(platform::CloseText(*File));
  EXPECT_FALSE(platform::CloseText(*File));
  EXPECT_EQ(platform::IoResult(), platform::IoFileNotOpen);
}

TEST_F(TextFileTest, ReopeningReadsTheNewFileFromItsStart) {
  WriteBytes(Path, "first\r\nmore\r\n");
  ASSERT_TRUE(platform::OpenText(*File, Path));
  platform::LineSpan Line;
  ASSERT_EQ(platform::TakeLine(*File, Line), platform::LineRead::Whole);
  const std::string Other = Dir.Path() + "/other";
  WriteBytes(Other, "second\r\n");
  ASSERT_TRUE(platform::OpenText(*File, Other));
  EXPECT_EQ(testsupport::TakeAllLines(*File), Lines{"second"});
  EXPECT_TRUE(platform::CloseText(*File));
}

// The byte order mark rule as a reader on TakeLine keeps it: the mark is taken off the first line
// alone, and LineEnded tells a mark alone (no line) from a mark and a line end (an empty line).
TEST_F(TextFileTest, AByteOrderMarkIsDroppedOnlyFromTheFirstLine) {
  const struct {
    std::string Content;
    Lines Expected;
  } Cases[] = {
      {"\xEF\xBB\xBF"
       "abc\n",
       {"abc"}},
      {"\xEF\xBB\xBF", {}},
      {"\xEF\xBB\xBF\n", {""}},
      {"\xEF\xBB\xBF\x1A"
       "abc",
       {}},
      {"\xEF\xBB", {"\xEF\xBB"}},
      {"\xEF\xBBx\n", {"\xEF\xBBx"}},
      {"a\xEF\xBB\xBF\n", {"a\xEF\xBB\xBF"}},
      {"\xEF\xBB\xBF\xEF\xBB\xBF\n", {"\xEF\xBB\xBF"}},  // one mark only
      {"\n\xEF\xBB\xBF\n", {"", "\xEF\xBB\xBF"}},
      {"", {}},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(testing::PrintToString(Case.Content));
    WriteBytes(Path, Case.Content);
    EXPECT_EQ(testsupport::ReadTextLines(Path, true), Case.Expected);
    EXPECT_EQ(platform::IoResult(), 0);
  }
}

// A pipe may hand the mark over one byte at a time, and its line's end later still.
TEST_F(TextFileTest, AByteOrderMarkInPiecesThroughAPipe) {
  const std::string Fifo = Dir.Path() + "/fifo";
  ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
  for (const std::vector<std::string>& Pieces : {std::vector<std::string>{"\xEF", "\xBB",
                                                                          "\xBF"
                                                                          "ab\n"},
                                                 std::vector<std::string>{"\xEF\xBB", "\xBF", "\n", "cd"}}) {
    SCOPED_TRACE(testing::PrintToString(Pieces));
    ASSERT_TRUE(platform::OpenText(*File, Fifo));
    std::thread Writer([&] {
      const int Fd = open(Fifo.c_str(), O_WRONLY);
      for (const std::string& Piece : Pieces) {
        (void)!write(Fd, Piece.data(), Piece.size());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      close(Fd);
    });
    const Lines Got = testsupport::TakeAllLines(*File, true);
    Writer.join();
    EXPECT_EQ(Got, Pieces.size() == 3 ? Lines{"ab"} : (Lines{"", "cd"}));
    EXPECT_EQ(platform::IoResult(), 0);
    EXPECT_TRUE(platform::CloseText(*File));
  }
}

// What a caller of TakeLine sees, one word per call: "whole:<text>", "partial:<text>", "waiting",
// "end".
std::string Seen(platform::LineRead Result, const platform::LineSpan& Line) {
  const std::string Text(reinterpret_cast<const char*>(Line.Text), Line.Length);
  switch (Result) {
    case platform::LineRead::Whole:
      return "whole:" + Text;
    case platform::LineRead::Partial:
      return "partial:" + Text;
    case platform::LineRead::Waiting:
      return "waiting";
    case platform::LineRead::End:
      return "end";
  }
  return "?";
}

// TakeLine until it hands out something other than a whole line, as a reader that then waits.
void TakeUntilNotWhole(platform::TextFile& File, Lines& Got) {
  platform::LineSpan Line;
  for (int Calls = 0; Calls < 100; ++Calls) {
    const platform::LineRead Result = platform::TakeLine(File, Line);
    EXPECT_FALSE(Line.Plain);
    Got.push_back(Seen(Result, Line));
    if (Result != platform::LineRead::Whole) return;
  }
  ADD_FAILURE() << "TakeLine never stopped handing out lines";
}

// A FIFO written from the test itself, with the reader called until it has nothing more after each
// write; then the writer closes, and the reader goes on to the end.
TEST_F(TextFileTest, TakeLineHandsOutWhatHasArrivedThroughAPipe) {
  const std::string Long(1000, 'x');
  const struct {
    std::vector<std::string> Writes;
    Lines Expected;
  } Cases[] = {
      {{}, {"waiting", "end"}},
      {{"first li", "ne\nsecond\n"},
       {"waiting", "partial:first li", "whole:first line", "whole:second", "waiting", "end"}},
      {{"a", "b", "\r", "\n", "c"},
       {"waiting", "partial:a", "partial:ab", "whole:ab", "waiting", "waiting", "partial:c", "whole:c",
        "end"}},
      {{"a\r", "b\n"}, {"waiting", "whole:a", "waiting", "whole:b", "waiting", "end"}},
      {{"a\r", "\r\n"}, {"waiting", "whole:a", "waiting", "whole:", "waiting", "end"}},
      {{"x\r"}, {"waiting", "whole:x", "waiting", "end"}},
      {{"\n\n"}, {"waiting", "whole:", "whole:", "waiting", "end"}},
      {{"ab\x1a"
        "cd\n",
        "more\n"},
       {"waiting", "whole:ab", "end", "end", "end"}},
      {{"\x1a"}, {"waiting", "end", "end"}},
      {{Long, Long + "\nz"},
       {"waiting", "partial:" + Long, "whole:" + std::string(MaxRawLine, 'x'), "partial:z", "whole:z",
        "end"}},
  };
  const std::string Fifo = Dir.Path() + "/fifo";
  ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
  for (const auto& Case : Cases) {
    SCOPED_TRACE(testing::PrintToString(Case.Writes));
    ASSERT_TRUE(platform::OpenText(*File, Fifo));
    const int Writer = open(Fifo.c_str(), O_WRONLY);
    ASSERT_GE(Writer, 0);
    Lines Got;
    TakeUntilNotWhole(*File, Got);
    for (const std::string& Piece : Case.Writes) {
      ASSERT_EQ(write(Writer, Piece.data(), Piece.size()), static_cast<ssize_t>(Piece.size()));
      TakeUntilNotWhole(*File, Got);
    }
    close(Writer);
    TakeUntilNotWhole(*File, Got);
    EXPECT_EQ(Got, Case.Expected);
    EXPECT_EQ(platform::TextFilePosition(*File), -1);
    EXPECT_EQ(platform::IoResult(), 0);
    EXPECT_TRUE(platform::CloseText(*File));
  }
}

// An endless line still gives the caller a turn after every buffer of it.
TEST_F(TextFileTest, TakeLineReturnsPartialAfterEveryBufferOfAnEndlessLine) {
  ASSERT_TRUE(platform::OpenText(*File, "/dev/zero"));
  platform::LineSpan Line;
  for (int Call = 0; Call < 4; ++Call) {
    ASSERT_EQ(platform::TakeLine(*File, Line), platform::LineRead::Partial);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Line.Text), Line.Length),
              std::string(MaxRawLine, '\0'));
  }
  EXPECT_EQ(platform::IoResult(), 0);
  EXPECT_TRUE(platform::CloseText(*File));
}

// A growing log: appended half a line, then its end, with the batch reader taking what lies whole
// in the buffer between calls.
TEST_F(TextFileTest, TakeLineReadsOnAsALiveFileGrows) {
  const auto Append = [&](const std::string& Bytes) {
    const int Fd = open(Path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(Fd, 0);
    ASSERT_EQ(write(Fd, Bytes.data(), Bytes.size()), static_cast<ssize_t>(Bytes.size()));
    close(Fd);
  };
  const std::string Row(20, 'r');
  WriteBytes(Path, "one\ntw");
  ASSERT_TRUE(platform::OpenText(*File, Path));
  platform::SetLive(*File, true);
  Lines Got;
  TakeUntilNotWhole(*File, Got);
  EXPECT_EQ(Got, (Lines{"whole:one", "partial:tw"}));
  EXPECT_EQ(platform::TextFilePosition(*File), 6);

  Append("o\r");
  Got.clear();
  TakeUntilNotWhole(*File, Got);
  EXPECT_EQ(Got, (Lines{"whole:two", "waiting"}));

  Append("\n" + Row + "\n" + Row + "\r\n" + Row + "\nthr");
  platform::LineSpan Batch[4];
  EXPECT_EQ(platform::TakeBufferedLines(*File, Batch, 4), 0u);  // nothing read yet
  // As the loader reads: many lines at a time from the buffer, any other one on its own.
  Got.clear();
  size_t FromBatch = 0;
  while (Got.size() < 10) {
    const size_t Found = platform::TakeBufferedLines(*File, Batch, 4);
    FromBatch += Found;
    for (size_t I = 0; I < Found; ++I)
      Got.push_back("whole:" + std::string(reinterpret_cast<const char*>(Batch[I].Text), Batch[I].Length));
    if (Found != 0) continue;
    platform::LineSpan Line;
    const platform::LineRead Result = platform::TakeLine(*File, Line);
    Got.push_back(Seen(Result, Line));
    if (Result != platform::LineRead::Whole) break;
  }
  EXPECT_EQ(Got, (Lines{"whole:" + Row, "whole:" + Row, "whole:" + Row, "partial:thr"}));
  EXPECT_GE(FromBatch, 1u);
  EXPECT_EQ(platform::TakeBufferedLines(*File, Batch, 4), 0u);

  Append("ee");
  Got.clear();
  TakeUntilNotWhole(*File, Got);
  platform::SetLive(*File, false);
  TakeUntilNotWhole(*File, Got);
  EXPECT_EQ(Got, (Lines{"partial:three", "whole:three", "end"}));

  // Its end reached, the file turns live again and reads on; a Ctrl-Z's end stays.
  Append(
      "four\n\x1a"
      "five\n");
  platform::SetLive(*File, true);
  Got.clear();
  TakeUntilNotWhole(*File, Got);
  platform::SetLive(*File, true);
  TakeUntilNotWhole(*File, Got);
  EXPECT_EQ(Got, (Lines{"whole:four", "end", "end"}));
  EXPECT_EQ(platform::TextFilePosition(*File), static_cast<int64_t>(platform::TextFileSize(*File) - 6));
  EXPECT_EQ(platform::IoResult(), 0);
  EXPECT_TRUE(platform::CloseText(*File));
}

// Following a file by name: a new file renamed over it is another file, while the reader still
// reads the one it opened, and seeks within it.
TEST_F(TextFileTest, PositionSeekAndSameFileAcrossARenameOver) {
  WriteBytes(Path, "abc\r\ndef\x1aghi\n");
  ASSERT_TRUE(platform::OpenText(*File, Path));
  EXPECT_TRUE(platform::IsSameFile(*File, Path));
  EXPECT_EQ(platform::TextFilePosition(*File), 0);
  const std::string Other = Dir.Path() + "/other";
  WriteBytes(Other, "new\n");
  EXPECT_FALSE(platform::IsSameFile(*File, Other));
  ASSERT_EQ(rename(Other.c_str(), Path.c_str()), 0);
  EXPECT_FALSE(platform::IsSameFile(*File, Path));
  EXPECT_FALSE(platform::IsSameFile(*File, Other));  // names nothing now

  Lines Got;
  TakeUntilNotWhole(*File, Got);
  EXPECT_EQ(Got, (Lines{"whole:abc", "whole:def", "end"}));
  EXPECT_EQ(platform::TextFilePosition(*File), 8);  // at the Ctrl-Z

  const struct {
    int64_t Offset;
    Lines Expected;
  } Seeks[] = {
      {5, {"whole:def", "end"}},
      {9, {"whole:ghi", "end"}},  // past the Ctrl-Z: that end is dropped too
      {4, {"whole:", "whole:def", "end"}},
      {0, {"whole:abc", "whole:def", "end"}},
      {100, {"end"}},
  };
  for (const auto& Seek : Seeks) {
    ASSERT_TRUE(platform::SeekText(*File, Seek.Offset)) << Seek.Offset;
    EXPECT_EQ(platform::TextFilePosition(*File), Seek.Offset);
    Got.clear();
    TakeUntilNotWhole(*File, Got);
    EXPECT_EQ(Got, Seek.Expected) << Seek.Offset;
  }
  EXPECT_FALSE(platform::SeekText(*File, -1));
  EXPECT_NE(platform::IoResult(), 0);
  EXPECT_EQ(platform::IoResult(), 0);
  EXPECT_TRUE(platform::CloseText(*File));

  // Not a regular file, and not open.
  ASSERT_TRUE(platform::OpenText(*File, "/dev/zero"));
  EXPECT_FALSE(platform::SeekText(*File, 0));
  EXPECT_NE(platform::IoResult(), 0);
  EXPECT_TRUE(platform::CloseText(*File));
  platform::LineSpan Line;
  EXPECT_EQ(platform::TakeLine(*File, Line), platform::LineRead::End);
  EXPECT_EQ(platform::IoResult(), platform::IoFileNotOpen);
  EXPECT_EQ(platform::TextFilePosition(*File), -1);
  EXPECT_FALSE(platform::SeekText(*File, 0));
  EXPECT_EQ(platform::IoResult(), platform::IoFileNotOpen);
  EXPECT_FALSE(platform::IsSameFile(*File, Path));
  EXPECT_EQ(platform::IoResult(), platform::IoFileNotOpen);
}

TEST_F(TextFileTest, TakeLineEndsAtAFailedRead) {
  ASSERT_TRUE(platform::OpenText(*File, "/proc/self/mem"));
  platform::LineSpan Line;
  EXPECT_EQ(platform::TakeLine(*File, Line), platform::LineRead::End);
  EXPECT_EQ(platform::IoResult(), platform::IoDiskRead);
  platform::SetLive(*File, true);  // a failure is no end that more data undoes
  EXPECT_EQ(platform::TakeLine(*File, Line), platform::LineRead::End);
  EXPECT_EQ(platform::IoResult(), 0);
  EXPECT_TRUE(platform::CloseText(*File));
}

}  // namespace
