// Compressed input in both sources of lines, against its plain text byte for byte: each format
// alone and concatenated, cut short, corrupt, through a FIFO, followed while it grows, streams
// beyond the decompressor's memory and just within it, a long line of zeros, plain text with a
// compressed name, and the input as its bytes. The fixtures are made here with the formats' own
// tools.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "lines/indexsource.h"
#include "lines/storesource.h"
#include "tests/lines/sourcefixture.h"
#include "tests/support/command.h"
#include "tests/support/scratch.h"
#include "tests/support/wait.h"
#include "varray/varray.h"

namespace lines_test {
namespace {

using testsupport::ReadBytes;
using testsupport::RunPlain;

enum class Mode { Store, Index };
const Mode BothModes[] = {Mode::Store, Mode::Index};
const char* NameOf(Mode M) { return M == Mode::Store ? "store" : "--all"; }

struct Format {
  const char* Name;
  std::vector<std::string> Compress;  // writes the compressed form of the file named last
  std::vector<std::string> Expand;    // writes what a stream decodes to, as far as it can
};
const Format Formats[] = {
    {"gzip", {"gzip", "-c", "-n"}, {"gzip", "-dc"}},
    {"xz", {"xz", "-c"}, {"xz", "-dc"}},
    {"zstd", {"zstd", "-q", "-c"}, {"zstd", "-q", "-dc"}},
    // Blocks of 100 KB, so that a stream cut short still holds whole blocks.
    {"bzip2", {"bzip2", "-1", "-c"}, {"bzip2", "-dc"}},
};

// Text with what the line rules care about: tabs, long lines, CR LF, UTF-8 and lines over
// several of the reader's buffers.
std::string SampleText(int Lines, int Seed = 0) {
  std::string Text;
  for (int N = 1; N <= Lines; ++N) {
    Text += "line " + std::to_string(N + Seed) + "\tof the sample";
    if (N % 97 == 0) Text += std::string(300 + N % 50, 'w');
    if (N % 31 == 0) Text += " caf\xC3\xA9";
    Text += N % 13 == 0 ? "\r\n" : "\n";
  }
  return Text;
}

// What a source shows of its input once it is done, or has shown its damage.
struct Shown {
  std::vector<std::string> Rows;  // each line's characters from column 1 on
  std::string Printed;            // what print reads from the source; empty when it names the file
  bool PrintsByName = false;
  std::string Damage;
  uint64_t DamagedAt = 0;
  bool operator==(const Shown&) const = default;
};

class CompressedTest : public SourceFixture {
 protected:
  void SetUp() override {
    varray::ReportErrors = false;
    varray::HaltOnError = false;
  }
  void TearDown() override {
    SourceFixture::TearDown();
    if (Store != nullptr) varray::DisposeVArray(Store, true);
  }

  std::string NewPath(const std::string& Name) { return Dir / (std::to_string(++Files) + "-" + Name); }

  // A file holding Bytes.
  std::string FileOf(const std::string& Bytes, const std::string& Name = "text") {
    const std::string Path = NewPath(Name);
    testsupport::WriteBytes(Path, Bytes);
    return Path;
  }

  // What the tool writes for the file holding Bytes.
  std::string Run(const std::vector<std::string>& Tool, const std::string& Bytes) {
    std::vector<std::string> Argv = Tool;
    Argv.push_back(FileOf(Bytes, "tool-input"));
    return RunPlain(Argv, false).Output;
  }

  void StartSource(Mode M, const std::string& Path, bool AsBytes = false) {
    StopSource();
    if (M == Mode::Store) {
      if (Store != nullptr) varray::DisposeVArray(Store, true);
      varray::CreateVArray(Store, lines::MaxLines, 1, lines::LineElementSize, Dir / "QUILBY.SWP", 16 << 20);
      ASSERT_EQ(varray::VArrayResult(), 0);
      lines::StoreStart Start;
      Start.Path = Path;
      Start.AsBytes = AsBytes;
      Start.Store = Store;
      Fault Failure;
      bool EndAsked;
      Source = lines::StartStoreSource(Start, Failure, EndAsked);
    } else {
      lines::IndexStart Start;
      Start.Path = Path;
      Start.AsBytes = AsBytes;
      Start.CopyFolder = Dir.Path();
      Fault Failure;
      std::string Reason;
      Source = lines::StartIndexSource(Start, Failure, Reason);
    }
    ASSERT_NE(Source, nullptr);
  }

  Shown Take() {
    Shown S;
    const SourceNews News = Source->Look();
    EXPECT_EQ(News.Failure, Fault::None);
    for (uint32_t N = 1; N <= News.Lines; ++N) {
      const lines::RowText Row = Source->Characters(N, 1, lines::MaxRowCharacters);
      EXPECT_EQ(Row.Failure, Fault::None);
      S.Rows.emplace_back(reinterpret_cast<const char*>(Row.Chars), Row.Count);
    }
    S.PrintsByName = Source->PrintsByName();
    if (!S.PrintsByName) S.Printed = Printed(*Source);
    S.Damage = std::string(News.Damage);
    S.DamagedAt = News.DamagedAt;
    return S;
  }

  // What the source shows of Path once it is done.
  Shown Show(Mode M, const std::string& Path, bool AsBytes = false) {
    StartSource(M, Path, AsBytes);
    if (Source == nullptr) return {};
    EXPECT_TRUE(NewsUntil([](const SourceNews& N) { return N.Done; })) << NameOf(M) << " " << Path;
    return Take();
  }

  // Checks that the source shows the compressed file at Path as it shows Text, byte for byte:
  // its rows, and its print, which sends the text (the index's own bytes; the store's lines, one
  // line end after each).
  void ExpectShownAs(Mode M, const std::string& Path, const std::string& Text, const std::string& What) {
    const Shown Plain = Show(M, FileOf(Text));
    const Shown Got = Show(M, Path);
    EXPECT_EQ(Got.Rows, Plain.Rows) << What;
    EXPECT_FALSE(Got.PrintsByName) << What;
    if (M == Mode::Index) {
      EXPECT_TRUE(Got.Printed == Text) << What << ": " << Got.Printed.size() << " bytes, not " << Text.size();
    } else {
      EXPECT_EQ(std::count(Got.Printed.begin(), Got.Printed.end(), '\n'),
                static_cast<ptrdiff_t>(Got.Rows.size()))
          << What;
    }
    EXPECT_EQ(Got.Damage, "") << What;
  }

  varray::VArray* Store = nullptr;
  int Files = 0;
};

std::string Where(const Format& F, Mode M, const std::string& Case) {
  return std::string(F.Name) + " " + Case + " in " + NameOf(M);
}

// Each format, one stream and two concatenated, an empty one, in both modes.
TEST_F(CompressedTest, EachFormatReadsAsItsTextAloneAndConcatenated) {
  const std::string First = SampleText(12000);
  const std::string Second = SampleText(3000, 12000);
  for (const Format& F : Formats) {
    const std::string One = FileOf(Run(F.Compress, First), "one");
    const std::string Two = FileOf(Run(F.Compress, First) + Run(F.Compress, Second), "two");
    const std::string Empty = FileOf(Run(F.Compress, ""), "empty");
    for (const Mode M : BothModes) {
      ExpectShownAs(M, One, First, Where(F, M, "alone"));
      ExpectShownAs(M, Two, First + Second, Where(F, M, "concatenated"));
      const Shown None = Show(M, Empty);
      EXPECT_TRUE(None.Rows.empty()) << Where(F, M, "empty");
      EXPECT_EQ(None.Damage, "") << Where(F, M, "empty");
    }
  }
}

// The first bytes decide: plain text with a compressed name is text, a file too short for any
// magic is text, and the input as its bytes is the compressed bytes themselves.
TEST_F(CompressedTest, TheMagicDecidesNotTheName) {
  const std::string Text = SampleText(50);
  const std::string Gzip = Run(Formats[0].Compress, Text);
  for (const Mode M : BothModes) {
    const std::string What = NameOf(M);
    EXPECT_EQ(Show(M, FileOf(Text, "plain.gz")), Show(M, FileOf(Text))) << What;
    EXPECT_EQ(Show(M, FileOf("B", "short.bz2")), Show(M, FileOf("B"))) << What;
    EXPECT_EQ(Show(M, FileOf("", "nothing.gz")).Rows.size(), 0u) << What;
    // As bytes, the gzip file shows as the same bytes do behind a letter that is no magic.
    const Shown Bytes = Show(M, FileOf(Gzip, "text.gz"), true);
    Shown Lettered = Show(M, FileOf("X" + Gzip, "lettered"));
    EXPECT_TRUE(Bytes.PrintsByName) << What;
    ASSERT_FALSE(Bytes.Rows.empty());
    ASSERT_EQ(Bytes.Rows.size(), Lettered.Rows.size()) << What;
    EXPECT_EQ(Lettered.Rows[0].substr(0, 3), "X\x1F\x8B") << What;
    EXPECT_EQ(Bytes.Rows[0].substr(0, 10), Lettered.Rows[0].substr(1, 10)) << What;
    Lettered.Rows[0] = Bytes.Rows[0];
    EXPECT_EQ(Bytes.Rows, Lettered.Rows) << What;
  }
}

// A stream cut short shows at least what a decoder of its format gets from it, all of it the
// text's own start, and its damage at its end; a good stream followed by a bad one shows the good
// one's text and the damage where the bad one starts; bytes changed inside the data are damage
// too, whatever the decoder made of them before it could tell.
TEST_F(CompressedTest, ADamagedStreamShowsTheTextBeforeTheDamageAndWhy) {
  const std::string Text = SampleText(30000);
  for (const Format& F : Formats) {
    const std::string Whole = Run(F.Compress, Text);
    const std::string Cut = Whole.substr(0, Whole.size() / 2);
    const std::string Decoded = Run(F.Expand, Cut);
    ASSERT_GT(Decoded.size(), 0u) << F.Name;
    const Shown Short = Show(Mode::Index, FileOf(Cut, "cut"));
    EXPECT_GE(Short.Printed.size(), Decoded.size()) << F.Name;
    EXPECT_TRUE(Text.compare(0, Short.Printed.size(), Short.Printed) == 0) << F.Name;
    const std::string Bad = Whole + std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    std::string Changed = Whole;
    for (size_t At = Whole.size() / 2; At < Whole.size() / 2 + 16; ++At)
      Changed[At] = static_cast<char>(~Changed[At]);
    for (const Mode M : BothModes) {
      const Shown CutShown = Show(M, FileOf(Cut, "cut"));
      EXPECT_EQ(CutShown.Rows, Show(M, FileOf(Short.Printed)).Rows) << Where(F, M, "cut short");
      EXPECT_EQ(CutShown.Damage, "the compressed stream is cut short") << Where(F, M, "cut short");
      EXPECT_EQ(CutShown.DamagedAt, Cut.size()) << Where(F, M, "cut short");

      const Shown Trailing = Show(M, FileOf(Bad, "bad"));
      EXPECT_EQ(Trailing.Rows, Show(M, FileOf(Text)).Rows) << Where(F, M, "then a bad stream");
      EXPECT_NE(Trailing.Damage, "") << Where(F, M, "then a bad stream");
      EXPECT_GE(Trailing.DamagedAt, Whole.size()) << Where(F, M, "then a bad stream");
      EXPECT_LE(Trailing.DamagedAt, Bad.size()) << Where(F, M, "then a bad stream");

      const Shown Corrupt = Show(M, FileOf(Changed, "changed"));
      EXPECT_NE(Corrupt.Damage, "") << Where(F, M, "changed");
      EXPECT_LE(Corrupt.DamagedAt, Changed.size()) << Where(F, M, "changed");
    }
  }
}

// A stream through a FIFO is decompressed as it comes; one that ends inside a member or frame is
// damaged at the last byte that came.
TEST_F(CompressedTest, AStreamIsDecompressedAsItComesAndItsCutIsDamage) {
  const std::string Text = SampleText(20000);
  for (const Format& F : {Formats[0], Formats[2]}) {
    const std::string Whole = Run(F.Compress, Text);
    for (const Mode M : BothModes) {
      for (const bool Cut : {false, true}) {
        const std::string Sent = Cut ? Whole.substr(0, Whole.size() - 100) : Whole;
        const std::string Fifo = NewPath("fifo");
        ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
        StartSource(M, Fifo);
        Writer = open(Fifo.c_str(), O_WRONLY | O_NONBLOCK);  // the source has it open already
        ASSERT_GE(Writer, 0);
        ASSERT_EQ(fcntl(Writer, F_SETFL, 0), 0);
        Send(Sent.substr(0, 1));  // a magic's first byte alone is not yet text
        Send(Sent.substr(1));
        EndInput();
        ASSERT_TRUE(NewsUntil([](const SourceNews& N) { return N.Done; })) << Where(F, M, "through a FIFO");
        const Shown Got = Take();
        EXPECT_FALSE(Got.PrintsByName);
        if (!Cut) {
          EXPECT_EQ(Got.Rows, Show(M, FileOf(Text)).Rows) << Where(F, M, "through a FIFO");
          EXPECT_EQ(Got.Damage, "") << Where(F, M, "through a FIFO");
        } else {
          EXPECT_EQ(Got.Damage, "the compressed stream is cut short") << Where(F, M, "cut in a FIFO");
          EXPECT_EQ(Got.DamagedAt, Sent.size()) << Where(F, M, "cut in a FIFO");
          EXPECT_GT(Got.Rows.size(), 1000u) << Where(F, M, "cut in a FIFO");
        }
      }
    }
  }
}

// A followed file that grows by members or frames shows each as it comes; an unfinished one at
// its end waits for the rest and is no damage, until following stops.
TEST_F(CompressedTest, AFollowedFileGrowsByMembersAndItsUnfinishedTailWaits) {
  const std::string First = SampleText(3000);
  const std::string Second = SampleText(2000, 3000);
  for (const Format& F : {Formats[0], Formats[2]}) {
    const std::string Next = Run(F.Compress, Second);
    for (const Mode M : BothModes) {
      const std::string Path = FileOf(Run(F.Compress, First), "growing");
      const std::vector<std::string> Both = Show(M, FileOf(First + Second)).Rows;
      StartSource(M, Path);
      Source->SetFollowing(true);
      ASSERT_TRUE(NewsUntil([](const SourceNews& N) { return N.Lines >= 3000 && N.Waiting; }))
          << Where(F, M, "first");
      const int Fd = open(Path.c_str(), O_WRONLY | O_APPEND);
      ASSERT_GE(Fd, 0);
      ASSERT_EQ(write(Fd, Next.data(), Next.size() / 2), static_cast<ssize_t>(Next.size() / 2));
      // A gzip member's half gives its first lines; a zstd frame gives nothing before its block ends.
      (void)WaitUntil([&] { return Source->Look().Lines > 3000; }, 1000, 10);
      EXPECT_EQ(Source->Look().Damage, "") << Where(F, M, "an unfinished tail while followed");
      const size_t Rest = Next.size() - Next.size() / 2;
      ASSERT_EQ(write(Fd, Next.data() + Next.size() / 2, Rest), static_cast<ssize_t>(Rest));
      close(Fd);
      ASSERT_TRUE(NewsUntil([](const SourceNews& N) { return N.Lines == 5000 && N.Waiting; }))
          << Where(F, M, "all");
      Source->SetFollowing(false);
      ASSERT_TRUE(NewsUntil([](const SourceNews& N) { return N.Done; })) << Where(F, M, "all");
      const Shown Got = Take();
      EXPECT_EQ(Got.Rows, Both) << Where(F, M, "grown");
      EXPECT_EQ(Got.Damage, "") << Where(F, M, "grown");
    }
  }
}

// A bad stream appended to a followed file is damage as in a file that is not followed: the source
// says so and is done, with nothing more to follow, so that the damage shows and following ends.
TEST_F(CompressedTest, ABadStreamAppendedToAFollowedFileEndsIt) {
  const std::string First = SampleText(300);
  for (const Mode M : BothModes) {
    const std::string Path = FileOf(Run(Formats[0].Compress, First), "growing");
    StartSource(M, Path);
    Source->SetFollowing(true);
    ASSERT_TRUE(NewsUntil([](const SourceNews& N) { return N.Lines >= 300 && N.Waiting; })) << NameOf(M);
    const int Fd = open(Path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(Fd, 0);
    ASSERT_EQ(write(Fd, "not a gzip member\n", 18), 18);
    close(Fd);
    EXPECT_TRUE(NewsUntil([](const SourceNews& N) { return !N.Damage.empty() && N.Done && !N.Following; }))
        << NameOf(M);
    const SourceNews News = Source->Look();
    EXPECT_EQ(News.Damage, "incorrect header check") << NameOf(M);
    EXPECT_NE(News.Doing, lines::Work::Indexing) << NameOf(M);
    const std::vector<std::string> Rows = Take().Rows;
    EXPECT_EQ(Rows, Show(M, FileOf(First)).Rows) << NameOf(M);
  }
}

// A zstd frame with the window ZSTD_c_windowLog gives, told in the frame's header since the
// content's size is not.
std::string ZstdFrame(const std::string& Text, int WindowLog) {
  ZSTD_CCtx* Context = ZSTD_createCCtx();
  std::string Frame(ZSTD_compressBound(Text.size()) + 64, '\0');
  ZSTD_outBuffer Out{Frame.data(), Frame.size(), 0};
  ZSTD_inBuffer In{Text.data(), Text.size(), 0};
  ZSTD_inBuffer Nothing{nullptr, 0, 0};
  const bool Made = Context != nullptr &&
                    !ZSTD_isError(ZSTD_CCtx_setParameter(Context, ZSTD_c_windowLog, WindowLog)) &&
                    !ZSTD_isError(ZSTD_compressStream2(Context, &Out, &In, ZSTD_e_continue)) &&
                    ZSTD_compressStream2(Context, &Out, &Nothing, ZSTD_e_end) == 0;
  ZSTD_freeCCtx(Context);
  EXPECT_TRUE(Made);
  Frame.resize(Out.pos);
  return Frame;
}

// A stream that needs more memory than the decompressor may take is refused, saying so; one just
// within it is read.
TEST_F(CompressedTest, AStreamBeyondTheMemoryBoundIsRefusedByName) {
  const std::string Text = SampleText(100);
  const struct {
    const char* Name;
    std::string Bytes;
    std::string Damage;  // empty: read as its text
  } Cases[] = {
      {"zstd, a window of 32 MiB", ZstdFrame(Text, 25), ""},
      {"zstd, a window of 128 MiB", ZstdFrame(Text, 27),
       "the zstd window of 128 MiB is over the 32 MiB bound"},
      {"xz -8, 33 MiB", Run({"xz", "-8", "-c"}, Text), ""},
      {"xz -9, 65 MiB", Run({"xz", "-9", "-c"}, Text), "the xz stream needs more than the 40 MiB bound"},
  };
  for (const auto& Case : Cases) {
    for (const Mode M : BothModes) {
      const Shown Got = Show(M, FileOf(Case.Bytes, "bound"));
      EXPECT_EQ(Got.Damage, Case.Damage) << Case.Name << " in " << NameOf(M);
      if (Case.Damage.empty()) {
        EXPECT_EQ(Got.Rows, Show(M, FileOf(Text)).Rows) << Case.Name << " in " << NameOf(M);
      } else {
        EXPECT_TRUE(Got.Rows.empty()) << Case.Name << " in " << NameOf(M);
        EXPECT_LT(Got.DamagedAt, 32u) << Case.Name << " in " << NameOf(M);
      }
    }
  }
}

// A long line of zeros that ends in no line end, from a small file: the store shows its first 128
// characters, the index all of it as one line.
TEST_F(CompressedTest, ALongLineOfZerosIsOneLine) {
  const std::string Zeros(size_t{64} << 20, '\0');
  const std::string Path = FileOf(Run(Formats[0].Compress, Zeros), "zeros.gz");
  ASSERT_LT(testsupport::ReadBytes(Path).size(), size_t{1} << 20);
  const Shown Stored = Show(Mode::Store, Path);
  EXPECT_EQ(Stored.Rows, std::vector<std::string>{std::string(lines::MaxLineLength, '\0')});
  const Shown Indexed = Show(Mode::Index, Path);
  EXPECT_EQ(Indexed.Rows, std::vector<std::string>{std::string(lines::MaxRowCharacters, '\0')});
  EXPECT_TRUE(Indexed.Printed == Zeros);
}

}  // namespace
}  // namespace lines_test
