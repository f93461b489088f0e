// A line of any length as the view shows it from any column, read through the line index: against a
// model that decodes the whole line, for tabs, UTF-8 and CP437, bytes that start no sequence, columns
// inside a tab, and a long line read far in and then again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "lines/colourcodes.h"
#include "lines/lineindex.h"
#include "lines/linetext.h"
#include "lines/widetext.h"
#include "platform/charset/cp437.h"
#include "tests/support/scratch.h"

namespace {

using lines::IndexResult;
using lines::TextEncoding;

// The whole line as shown: every character one column, a tab to the next stop of 8.
std::string Shown(const std::string& Raw, TextEncoding Encoding) {
  std::string Out;
  const auto* P = reinterpret_cast<const uint8_t*>(Raw.data());
  const uint8_t* End = P + Raw.size();
  while (P < End) {
    uint8_t C = *P;
    size_t Used = 1;
    if (Encoding == TextEncoding::Utf8 && C >= 0x80) {
      char32_t Code = 0;
      const size_t Sequence = lines::DecodeUtf8Sequence(P, End, Code);
      if (Sequence != 0) {
        C = lines::Cp437ByteFor(Code);
        Used = Sequence;
      }
    }
    // A combining mark joins the character before it (not a tab): the letter with its accent, or
    // the character alone.
    char32_t Mark = 0;
    if (Encoding == TextEncoding::Utf8 && C != '\t' && P + Used < End && P[Used] >= 0x80 &&
        lines::DecodeUtf8Sequence(P + Used, End, Mark) == 2 && Mark >= 0x300 && Mark <= 0x36F) {
      const int Composed = *P < 0x80 ? platform::Cp437Composed(*P, Mark) : -1;
      if (Composed >= 0) C = static_cast<uint8_t>(Composed);
      Used += 2;
    }
    if (C == '\t') {
      Out.append(8 - Out.size() % 8, ' ');
    } else {
      Out.push_back(static_cast<char>(C));
    }
    P += Used;
  }
  return Out;
}

class WideTextTest : public ::testing::Test {
 protected:
  ~WideTextTest() override {
    Built.End();
    Wide.ForgetKeptPositions();
    if (Handle >= 0) close(Handle);
  }
  void Index(const std::vector<std::string>& Lines) {
    std::string Bytes;
    for (const std::string& L : Lines) Bytes += L + "\n";
    const std::string Path = Dir / "wide.txt";
    testsupport::WriteBytes(Path, Bytes);
    Handle = open(Path.c_str(), O_RDONLY);
    ASSERT_GE(Handle, 0);
    ASSERT_EQ(Built.SetUp(), IndexResult::Ok);
    ASSERT_EQ(Built.Start(Handle, false), IndexResult::Ok);
    Wide.ForgetKeptPositions();
  }
  // What LineCharacters gives, as a string, with More.
  std::string Get(uint32_t Line, uint64_t From, size_t Max, TextEncoding Encoding, bool& More) {
    std::vector<uint8_t> Out(Max);
    size_t Count = 0;
    EXPECT_EQ(Wide.LineCharacters(Line, From, Encoding, Out.data(), Max, Count, More), IndexResult::Ok);
    return std::string(reinterpret_cast<const char*>(Out.data()), Count);
  }
  void ExpectLike(const std::vector<std::string>& Lines, uint32_t Line, uint64_t From, size_t Max,
                  TextEncoding Encoding) {
    ExpectShown(Shown(Lines[Line - 1], Encoding), Line, From, Max, Encoding);
  }
  // Whole: the line as the model shows it.
  void ExpectShown(const std::string& Whole, uint32_t Line, uint64_t From, size_t Max,
                   TextEncoding Encoding) {
    const std::string Want = From - 1 < Whole.size() ? Whole.substr(From - 1, Max) : "";
    bool More = false;
    EXPECT_EQ(Get(Line, From, Max, Encoding, More), Want) << "line " << Line << " from " << From;
    EXPECT_EQ(More, From - 1 + Want.size() < Whole.size()) << "line " << Line << " from " << From;
  }

  testsupport::ScratchDir Dir;
  int Handle = -1;
  lines::LineIndex Built;
  lines::WideText Wide{Built};
};

TEST_F(WideTextTest, EveryColumnOfShortLinesIsTheModels) {
  const std::vector<std::string> Lines = {
      "",
      "plain text",
      "\tone tab",
      "ab\tc\td\t\te",
      "caf\xC3\xA9 \xE2\x94\x80\xE2\x94\x80 box \xF0\x9F\x98\x80 smile",
      "lone \x80 and cut \xC3",
      "tab\t\xC3\xA9\ttab",
      // Combining marks: joined to the letter before, alone after a tab or at the start.
      "cafe\xCC\x81 x\xCC\x81\t\xCC\x81 \xC3\xA9\xCC\x88 e\xCC\x81\xCC\x81|",
      "\xCC\x80" + std::string(200, 'y') + "\xCC\x81 n\xCC\x83",
      std::string(300, 'x') + "\t" + std::string(100, 'y'),
  };
  Index(Lines);
  for (const TextEncoding Encoding : {TextEncoding::Utf8, TextEncoding::Cp437}) {
    Wide.ForgetKeptPositions();  // one encoding a run
    for (uint32_t Line = 1; Line <= Lines.size(); ++Line) {
      const size_t Columns = Shown(Lines[Line - 1], Encoding).size();
      for (uint64_t From = 1; From <= Columns + 2; ++From) {
        for (const size_t Max : {size_t{1}, size_t{7}, size_t{80}})
          ExpectLike(Lines, Line, From, Max, Encoding);
      }
    }
  }
}

// A long line with colour codes, some of them long enough to be cut by every buffer, read far in, back
// and again: each row's characters and colours are those of the whole line read from its start.
TEST_F(WideTextTest, ColourCodesTakeNoColumnAndKeptPositionsKeepTheirColours) {
  std::mt19937 Random(11);
  std::string Long;
  const std::string Pieces[] = {"word ",
                                "x",
                                "\x1b[31m",
                                "\x1b[1;42m",
                                "\x1b[0m",
                                "\x1b[38;5;33m",
                                "\x1b[" + std::string(900, '0') + "35m",
                                "\x1b[2K",
                                "\x1b["};
  while (Long.size() < 400 * 1024) Long += Pieces[Random() % std::size(Pieces)];
  Index({Long, "\x1b[32mnext"});
  std::vector<uint8_t> Chars(Long.size());
  std::vector<lines::CharColours> Colours(Long.size());
  const size_t Columns = lines::ShownCharacters(reinterpret_cast<const uint8_t*>(Long.data()), Long.size(), 1,
                                                Long.size(), Chars.data(), Colours.data());
  ASSERT_LT(Columns, Long.size() * 3 / 4);
  std::vector<uint64_t> Froms = {1, Columns / 2, Columns - 79, Columns, Columns / 3, Columns / 2 + 7,
                                 1, Columns};
  for (int I = 0; I < 20; ++I) Froms.push_back(1 + Random() % Columns);
  for (const uint64_t From : Froms) {
    SCOPED_TRACE(From);
    uint8_t Out[80];
    lines::CharColours Got[80];
    size_t Count = 0;
    bool More = false;
    ASSERT_EQ(Wide.LineCharacters(1, From, TextEncoding::Utf8, Out, 80, Count, More, Got), IndexResult::Ok);
    const size_t Want = std::min<size_t>(80, Columns - (From - 1));
    ASSERT_EQ(Count, Want);
    EXPECT_EQ(More, From - 1 + Want < Columns);
    for (size_t C = 0; C < Count; ++C) {
      ASSERT_EQ(Out[C], Chars[From - 1 + C]) << "column " << From + C;
      ASSERT_EQ(Got[C], Colours[From - 1 + C]) << "column " << From + C;
    }
  }
  uint8_t Out[8];
  lines::CharColours Got[8];
  size_t Count = 0;
  bool More = false;
  ASSERT_EQ(Wide.LineCharacters(2, 1, TextEncoding::Utf8, Out, 8, Count, More, Got), IndexResult::Ok);
  EXPECT_EQ(Got[0].Fore, 2) << "each line starts with no colour but its own";
}

TEST_F(WideTextTest, ALineTheFileDoesNotHaveIsNone) {
  Index({"one"});
  uint8_t Out[8];
  size_t Count = 1;
  bool More = true;
  EXPECT_EQ(Wide.LineCharacters(2, 1, TextEncoding::Utf8, Out, sizeof Out, Count, More), IndexResult::NoLine);
  EXPECT_EQ(Count, 0u);
}

TEST_F(WideTextTest, ALongLineReadFarInAndAgainMatchesTheModel) {
  // Three megabytes of mixed text: tabs, multi-byte characters and plain runs, so that kept
  // positions fall in every kind of place.
  std::mt19937 Random(7);
  std::string Long;
  const char* Pieces[] = {"word ", "\t", "\xC3\xA9", "\xE2\x94\x80", "x", "  ", "\x80"};
  while (Long.size() < 3u << 20) Long += Pieces[Random() % 7];
  const std::vector<std::string> Lines = {"before", Long, "after"};
  Index(Lines);
  const std::string Whole = Shown(Long, TextEncoding::Utf8);
  std::uniform_int_distribution<uint64_t> Column(1, Whole.size() + 10);
  for (int N = 0; N < 40; ++N) {
    const uint64_t From = Column(Random);
    ExpectShown(Whole, 2, From, 80, TextEncoding::Utf8);
    // Moving right by 20 columns from there, as the view does.
    ExpectShown(Whole, 2, From + 20, 80, TextEncoding::Utf8);
  }
  ExpectLike(Lines, 3, 1, 80, TextEncoding::Utf8);
  ExpectLike(Lines, 1, 1, 80, TextEncoding::Utf8);
}

// A position learnt elsewhere (a find's match far into a line) is where a read at or right of it
// starts, taken as given: one that claims byte 0 is column 1,001 shows the line's start there. Left
// of it, and once the index has started again, the line is read from its start.
TEST_F(WideTextTest, APositionKeptFromElsewhereIsReadFrom) {
  const std::vector<std::string> Lines = {"first", "abcdefghij\tklmnop", "last"};
  Index(Lines);
  const uint32_t Generation = Built.Generation();
  Wide.KeepPosition(2, 1001, 0, Generation);
  bool More = false;
  EXPECT_EQ(Get(2, 1001, 4, TextEncoding::Utf8, More), "abcd");
  EXPECT_EQ(Get(2, 1003, 3, TextEncoding::Utf8, More), "cde");
  ExpectLike(Lines, 2, 3, 20, TextEncoding::Utf8);
  ExpectLike(Lines, 3, 1001, 20, TextEncoding::Utf8);
  // Byte 8 is "i", column 9 of the line: a true position gives what the model does.
  Wide.ForgetKeptPositions();
  Wide.KeepPosition(2, 9, 8, Generation);
  ExpectLike(Lines, 2, 10, 20, TextEncoding::Utf8);
  ExpectLike(Lines, 2, 12, 20, TextEncoding::Utf8);
  ASSERT_EQ(Built.Start(Handle, false), lines::IndexResult::Ok);
  Wide.KeepPosition(2, 1001, 0, Generation);
  ExpectLike(Lines, 2, 1001, 20, TextEncoding::Utf8);
}

}  // namespace
