// The byte reader on real pipes and files: each format's concatenated streams arriving in pieces of
// any size, read into rooms of any size, against the plain text; a growing file whose unfinished
// tail waits; and which first bytes are a magic.
#include "platform/os/bytereader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/command.h"
#include "tests/support/scratch.h"

namespace {

using platform::ByteRead;
using platform::ByteReader;
using platform::Compression;

struct Format {
  const char* Name;
  std::vector<std::string> Compress;
};
const Format Formats[] = {
    {"gzip", {"gzip", "-c", "-n"}},
    {"xz", {"xz", "-c"}},
    {"zstd", {"zstd", "-q", "-c"}},
    {"bzip2", {"bzip2", "-c"}},
};

std::string Sample(int Lines, int From) {
  std::string Text;
  for (int N = From; N < From + Lines; ++N) Text += "line " + std::to_string(N) + " of the sample\n";
  return Text;
}

class ByteReaderTest : public testing::Test {
 protected:
  void TearDown() override { platform::CloseByteReader(*Reader); }

  std::string Compressed(const Format& F, const std::string& Text) {
    const std::string Path = Dir / ("input" + std::to_string(++Files));
    testsupport::WriteBytes(Path, Text);
    std::vector<std::string> Argv = F.Compress;
    Argv.push_back(Path);
    std::string Out;
    EXPECT_TRUE(testsupport::RunTool(Argv, &Out)) << F.Name;
    return Out;
  }

  // Reads into rooms of Room bytes until the reader has nothing now or ends; what it last said.
  ByteRead Drain(size_t Room, std::string& Text) {
    std::vector<uint8_t> To(Room);
    for (;;) {
      size_t Got = 0;
      const ByteRead Read = platform::ReadBytesNow(*Reader, To.data(), Room, Got);
      Text.append(reinterpret_cast<const char*>(To.data()), Got);
      if (Read != ByteRead::Data) return Read;
      EXPECT_GT(Got, 0u);
    }
  }

  testsupport::ScratchDir Dir;
  std::unique_ptr<ByteReader> Reader = std::make_unique<ByteReader>();
  int Files = 0;
};

// Two streams back to back, through a pipe a piece at a time, each piece read as far as it goes
// before the next comes: every cut of a magic, a header, a block and the gap between the streams.
TEST_F(ByteReaderTest, ConcatenatedStreamsInPiecesOfAnySizeReadAsTheirText) {
  const std::string First = Sample(3000, 1), Second = Sample(500, 3001);
  for (const Format& F : Formats) {
    const std::string Bytes = Compressed(F, First) + Compressed(F, Second);
    for (const size_t Piece : {size_t{1}, size_t{7}, size_t{4096}}) {
      for (const size_t Room : {size_t{1}, size_t{100}, size_t{1} << 20}) {
        if (Piece == 1 && Room == 1 && F.Compress[0] != "gzip") continue;  // one such run is enough
        SCOPED_TRACE(std::string(F.Name) + ", pieces of " + std::to_string(Piece) + ", rooms of " +
                     std::to_string(Room));
        int Ends[2];
        ASSERT_EQ(pipe(Ends), 0);
        platform::OpenByteReader(*Reader, Ends[0], true, false);
        std::string Text;
        for (size_t At = 0; At < Bytes.size(); At += Piece) {
          const size_t Count = Bytes.size() - At < Piece ? Bytes.size() - At : Piece;
          ASSERT_EQ(write(Ends[1], Bytes.data() + At, Count), static_cast<ssize_t>(Count));
          ASSERT_EQ(Drain(Room, Text), ByteRead::NoneNow);
        }
        close(Ends[1]);
        EXPECT_EQ(Drain(Room, Text), ByteRead::End);
        EXPECT_TRUE(Text == First + Second) << Text.size() << " bytes, not " << (First + Second).size();
        uint64_t At = 0;
        EXPECT_EQ(platform::ByteDamage(*Reader, true, At), nullptr);
        EXPECT_EQ(Reader->RawRead, Bytes.size());
        close(Ends[0]);
      }
    }
  }
}

// A growing file: its end is no data while it is Live, so an unfinished member waits, and is damage
// only once the end is taken as final; the rest, once written, is read on.
TEST_F(ByteReaderTest, AGrowingFilesUnfinishedTailWaitsAndIsDamageOnlyAtRest) {
  const std::string Text = Sample(2000, 1);
  const std::string Bytes = Compressed(Formats[0], Text);
  const std::string Path = Dir / "growing.gz";
  testsupport::WriteBytes(Path, Bytes.substr(0, Bytes.size() / 2));
  const int Handle = open(Path.c_str(), O_RDONLY);
  ASSERT_GE(Handle, 0);
  platform::OpenByteReader(*Reader, Handle, false, false);
  platform::SniffFile(*Reader, 0);
  EXPECT_EQ(Reader->Format, Compression::Gzip);
  Reader->Live = true;
  std::string Shown;
  EXPECT_EQ(Drain(4096, Shown), ByteRead::NoneNow);
  EXPECT_FALSE(Shown.empty());
  uint64_t At = 0;
  EXPECT_EQ(platform::ByteDamage(*Reader, false, At), nullptr) << "waits while followed";
  ASSERT_NE(platform::ByteDamage(*Reader, true, At), nullptr) << "cut short at rest";
  EXPECT_EQ(At, Bytes.size() / 2);

  const int Appender = open(Path.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(Appender, 0);
  const std::string Rest = Bytes.substr(Bytes.size() / 2);
  ASSERT_EQ(write(Appender, Rest.data(), Rest.size()), static_cast<ssize_t>(Rest.size()));
  close(Appender);
  Reader->Live = false;
  EXPECT_EQ(Drain(4096, Shown), ByteRead::End);
  EXPECT_TRUE(Shown == Text);
  EXPECT_EQ(platform::ByteDamage(*Reader, true, At), nullptr);
  close(Handle);
}

TEST(CompressionOfTest, TheMagicsAndTheirStarts) {
  const struct {
    std::string Bytes;
    Compression Format;
    bool Undecided;
  } Cases[] = {
      {"\x1F\x8B\x08", Compression::Gzip, false},
      {std::string("\xFD"
                   "7zXZ\0",
                   6),
       Compression::Xz, false},
      {"\x28\xB5\x2F\xFD", Compression::Zstd, false},
      {"BZh9", Compression::Bzip2, false},
      {"BZh0", Compression::None, false},  // no block size: text
      {"BZh", Compression::None, true},
      {"\xFD"
       "7z",
       Compression::None, true},
      {"\x1F", Compression::None, true},
      {"", Compression::None, true},
      {"line 1", Compression::None, false},
      {"\x1F\x8C", Compression::None, false},
  };
  for (const auto& Case : Cases) {
    bool Undecided = false;
    EXPECT_EQ(platform::CompressionOf(reinterpret_cast<const uint8_t*>(Case.Bytes.data()), Case.Bytes.size(),
                                      Undecided),
              Case.Format)
        << Case.Bytes;
    EXPECT_EQ(Undecided, Case.Undecided) << Case.Bytes;
  }
}

}  // namespace
