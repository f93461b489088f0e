// Find through a whole file, against a plain model: the file cut into lines by the text file's
// rules, each line decoded whole (tabs expanded, UTF-8 to the PC character set or CP437 as it is),
// folded and searched, the lines taken in the search's order. Every case runs with blocks far
// smaller than its lines as well as with the usual ones, so that lines cross blocks' edges.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "lines/filefind.h"
#include "lines/linetext.h"
#include "platform/charset/cp437.h"
#include "platform/charset/textrules.h"

namespace lines_test {
namespace {

using lines::FileFindMatch;
using lines::FileFindRequest;
using lines::FileFindResult;
using lines::TextEncoding;

struct ModelLine {
  int64_t Start = 0;
  std::string Chars;   // as shown: decoded, tabs expanded, not cut
  std::string Tabbed;  // decoded, each tab kept: what a regular expression sees
};

std::string Decode(const std::string& Raw, TextEncoding Encoding, bool KeepTabs = false) {
  std::string Out;
  const uint8_t* P = reinterpret_cast<const uint8_t*>(Raw.data());
  const uint8_t* End = P + Raw.size();
  while (P < End) {
    if (*P == '\t' && !KeepTabs) {
      do Out += ' ';
      while (Out.size() % 8 != 0);
      ++P;
    } else if (Encoding == TextEncoding::Cp437) {
      Out += static_cast<char>(*P++);
    } else {
      const uint8_t Base = *P;
      char32_t Code = 0;
      const size_t Length = Base < 0x80 ? 1 : lines::DecodeUtf8Sequence(P, End, Code);
      Out += static_cast<char>(Base < 0x80 || Length == 0 ? Base : lines::Cp437ByteFor(Code));
      P += Length == 0 ? 1 : Length;
      // A combining mark joins the character before it: the letter with its accent, or the
      // character alone.
      char32_t Mark = 0;
      if (P < End && *P >= 0x80 && lines::DecodeUtf8Sequence(P, End, Mark) == 2 && Mark >= 0x300 &&
          Mark <= 0x36F) {
        const int Composed = Base < 0x80 ? platform::Cp437Composed(Base, Mark) : -1;
        if (Composed >= 0) Out.back() = static_cast<char>(Composed);
        P += 2;
      }
    }
  }
  if (KeepTabs) return Out;
  // What the lister stores of the line is the first 128 of these characters.
  uint8_t Stored[lines::MaxLineLength];
  const size_t Kept =
      lines::MakeLineText(reinterpret_cast<const uint8_t*>(Raw.data()), Raw.size(), Encoding, Stored);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Stored), Kept), Out.substr(0, lines::MaxLineLength));
  return Out;
}

std::vector<ModelLine> ModelLines(const std::string& File, int64_t End, TextEncoding Encoding,
                                  bool SkipMark) {
  std::vector<ModelLine> Lines;
  int64_t At = SkipMark && File.compare(0, 3, "\xEF\xBB\xBF") == 0 && End >= 3 ? 3 : 0;
  while (At < End) {
    int64_t Stop = At;
    while (Stop < End && File[Stop] != '\r' && File[Stop] != '\n') ++Stop;
    const std::string Raw = File.substr(At, Stop - At);
    Lines.push_back({At, Decode(Raw, Encoding), Decode(Raw, Encoding, true)});
    if (Stop >= End) break;
    At = Stop + 1;
    if (File[Stop] == '\r' && At < End && File[At] == '\n') ++At;
  }
  return Lines;
}

std::string Fold(const std::string& Text) {
  std::string Out = Text;
  for (char& C : Out) C = static_cast<char>(platform::UpCase(static_cast<uint8_t>(C)));
  return Out;
}

// Where a regular expression (its characters beyond ASCII upper-cased as the line's are) first
// matches a line's characters with tabs kept, as the column shown: the model of the engine.
int64_t ModelRegexColumn(const std::string& Expression, const ModelLine& Line) {
  std::string Upper = Expression;
  for (char& C : Upper)
    if (static_cast<uint8_t>(C) >= 0x80) C = static_cast<char>(platform::UpCase(static_cast<uint8_t>(C)));
  const std::regex Model(Upper, std::regex::ECMAScript | std::regex::icase);
  const std::string Folded = Fold(Line.Tabbed);
  std::smatch Match;
  if (!std::regex_search(Folded, Match, Model)) return 0;
  size_t Column = 0;
  for (long I = 0; I < Match.position(); ++I) Column = Folded[I] == '\t' ? (Column / 8 + 1) * 8 : Column + 1;
  return static_cast<int64_t>(Column) + 1;
}

FileFindMatch ModelFind(const std::vector<ModelLine>& Lines, int64_t Start, bool Forward,
                        const std::string& Text, lines::FindKind Kind = lines::FindKind::Plain) {
  if (Text.empty() || Lines.empty()) return {};
  // The start line: the one at Start, or the last one for a Start past them all.
  size_t From = Lines.size() - 1;
  for (size_t I = 0; I < Lines.size(); ++I) {
    if (Lines[I].Start == Start) From = I;
  }
  const bool PastEnd = Start > Lines.back().Start;
  const std::string Folded = Fold(Text);
  const size_t Count = Lines.size();
  for (size_t Step = 1; Step <= Count; ++Step) {
    size_t I;
    if (PastEnd) {
      I = Forward ? Step - 1 : Count - Step;
    } else {
      I = Forward ? (From + Step) % Count : (From + Count - Step) % Count;
    }
    if (Kind == lines::FindKind::Regex) {
      const int64_t Column = ModelRegexColumn(Text, Lines[I]);
      if (Column > 0) return {FileFindResult::Found, Lines[I].Start, Column};
      continue;
    }
    const size_t At = Fold(Lines[I].Chars).find(Folded);
    if (At != std::string::npos) return {FileFindResult::Found, Lines[I].Start, static_cast<int64_t>(At) + 1};
  }
  return {};
}

class FileFindTest : public ::testing::Test {
 protected:
  void TearDown() override {
    Finder.End();
    if (Handle >= 0) close(Handle);
    if (!Path.empty()) unlink(Path.c_str());
  }

  void Write(const std::string& Text) {
    Contents = Text;
    if (Path.empty()) {
      const char* Dir = std::getenv("TMPDIR");
      Path = std::string(Dir != nullptr && *Dir != '\0' ? Dir : "/tmp") + "/filefind_test." +
             std::to_string(getpid()) + "." + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    if (Handle >= 0) close(Handle);
    const int Out = open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(Out, 0);
    ASSERT_EQ(write(Out, Text.data(), Text.size()), static_cast<ssize_t>(Text.size()));
    close(Out);
    Handle = open(Path.c_str(), O_RDONLY);
    ASSERT_GE(Handle, 0);
  }

  FileFindMatch Find(const std::string& Text, int64_t Start, bool Forward,
                     TextEncoding Encoding = TextEncoding::Utf8, bool SkipMark = false, int64_t End = -1,
                     bool Colours = false) {
    FileFindRequest Request;
    Request.Colours = Colours;
    Request.Handle = Handle;
    Request.Start = Start;
    Request.End = End < 0 ? static_cast<int64_t>(Contents.size()) : End;
    Request.Forward = Forward;
    Request.Encoding = Encoding;
    Request.SkipByteOrderMark = SkipMark;
    lines::FindText Find;
    Find.Kind = Kind;
    Find.Length = static_cast<uint8_t>(Text.size());
    for (size_t I = 0; I < Text.size(); ++I) Find.Chars[I] = static_cast<uint8_t>(Text[I]);
    return Finder.Find(Request, Find);
  }

  // Every start line both ways, under each block size, against the model.
  void ExpectAsModel(const std::string& Text, TextEncoding Encoding = TextEncoding::Utf8,
                     bool SkipMark = false, int64_t End = -1) {
    const int64_t Data = End < 0 ? static_cast<int64_t>(Contents.size()) : End;
    const auto Lines = ModelLines(Contents, Data, Encoding, SkipMark);
    std::vector<int64_t> Starts;
    for (const auto& Line : Lines) Starts.push_back(Line.Start);
    if (Starts.empty()) Starts.push_back(0);
    // The narrow scan (no AVX2) once, with the smallest blocks.
    for (const size_t Block : {size_t{0}, size_t{64}, size_t{100}, lines::FileFindBlockBytes}) {
      Finder.UseNarrowScan(Block == 0);
      ASSERT_TRUE(Finder.SetUp(3, Block));
      Finder.UseNarrowScan(false);
      for (const int64_t Start : Starts) {
        for (const bool Forward : {true, false}) {
          const FileFindMatch Want = ModelFind(Lines, Start, Forward, Text, Kind);
          const FileFindMatch Got = Find(Text, Start, Forward, Encoding, SkipMark, End);
          const std::string Case = "text \"" + Text + "\" from " + std::to_string(Start) +
                                   (Forward ? " forward" : " backward") + ", block " + std::to_string(Block);
          ASSERT_EQ(Got.Result, Want.Result) << Case;
          EXPECT_EQ(Got.LineStart, Want.LineStart) << Case;
          EXPECT_EQ(Got.Column, Want.Column) << Case;
          if (Got.Result == FileFindResult::Found && Got.NearColumn > 0)
            ExpectNearOnTheLine(Got, Lines, Encoding, Case);
        }
      }
    }
  }

  // The place a match's row may be read from is a character of its line at or before the match:
  // the line's bytes before it show the characters before its column.
  void ExpectNearOnTheLine(const FileFindMatch& Got, const std::vector<ModelLine>& Lines,
                           TextEncoding Encoding, const std::string& Case) {
    ASSERT_GE(Got.NearByte, Got.LineStart) << Case;
    ASSERT_LE(Got.NearColumn, Got.Column) << Case;
    const ModelLine* Line = nullptr;
    for (const ModelLine& L : Lines)
      if (L.Start == Got.LineStart) Line = &L;
    ASSERT_NE(Line, nullptr) << Case;
    const std::string Before = Decode(Contents.substr(Got.LineStart, Got.NearByte - Got.LineStart), Encoding);
    EXPECT_EQ(static_cast<int64_t>(Before.size()) + 1, Got.NearColumn) << Case;
    EXPECT_EQ(Before, Line->Chars.substr(0, Before.size())) << Case;
  }

  lines::FileFind Finder;
  lines::FindKind Kind = lines::FindKind::Plain;  // of every text Find and ExpectAsModel look for
  std::string Contents;
  std::string Path;
  int Handle = -1;
};

struct Case {
  const char* Name;
  std::string File;
  std::vector<std::string> Texts;
  TextEncoding Encoding = TextEncoding::Utf8;
};

TEST_F(FileFindTest, MatchesAsTheModelOnATableOfFiles) {
  const std::string Long = std::string(150, 'x') + "Needle" + std::string(90, '.') + "\tend";
  const std::vector<Case> Cases = {
      {"case folding and accents in UTF-8",
       "plain line\nCaf\xC3\xA9 au lait\n\xC3\x84rger na\xC3\xAFve\nno accent: CAFE\n",
       {"cafe", "CAF\x90", "\x90", "ARGER", "naive", "\x8E", "lait\n", "zzz"}},
      {"accents in CP437",
       "Caf\x82 \x84rger\r\nna\x8Bve\r\n",
       {"CAFE", "\x90", "ARGER", "\x8E", "NAIVE"},
       TextEncoding::Cp437},
      {"tabs",
       "a\tb\n\tneedle\n12345678\tx\nab\t\tc\n",
       {"   b", "a       b", "needle", "  needle", "8 ", "\t", "b  ", "c", "        c"}},
      {"line ends",
       "one\rtwo\r\nthree\nfour\n\rsix\r\r\nseven",
       {"two", "three", "o", "seven", "six", "ot", "et"}},
      {"a match across a line end is none", "abc\ndef\r\nghi\rjkl", {"cd", "fg", "ij", "c", "jkl"}},
      {"lines longer than a block",
       Long + "\n" + Long + "\r\nshort needle\n",
       {"needle", "end", "x.", "...\t"}},
      {"characters the set lacks, and broken sequences",
       "\xE2\x82\xAC sign\n\xFF\xFE bytes \xC3\n\xE2\x98\xBA smile\n\x80lone\n",
       {"\xFE sign", "\xFF\xFE", "\x01 smile", "\x80LONE", "\xC3"}},
      {"letters with a combining mark after them",
       "cafe\xCC\x81 au lait\nna\xC3\xAFve nai\xCC\x88ve\nxe\xCC\x81z e\xCC\x81\xCC\x81\n",
       {"CAF\x90", "\x90 AU", "NA\x8BVE", "XE", "X\x90Z", "\x90\xFE", "cafe "}},
      {"a combining mark after a long stretch of plain bytes",
       std::string(600, 'x') + "cafe\xCC\x81 ok\n" + std::string(700, 'y') + "e\xCC\x81\n",
       {"CAF\x90", "XCAF\x90 OK", "e ", "y\x90", "ye"}},
      {"every line holds it", "aa\naa\naa\n", {"A"}},
      {"no line end at the end", "first\nlast", {"last", "first"}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    Write(C.File);
    for (const std::string& Text : C.Texts) ExpectAsModel(Text, C.Encoding);
  }
}

// A regular expression sees the line's characters with each tab a tab; whole ASCII stretches are
// searched as they lie, the rest decoded line by line, and both must agree with the model.
TEST_F(FileFindTest, RegexMatchesAsTheModelOnATableOfFiles) {
  Kind = lines::FindKind::Regex;
  const std::string Long = std::string(150, 'x') + "Needle" + std::string(90, '.') + "\tend";
  const std::vector<Case> Cases = {
      {"ASCII lines, LF alone",
       "2027-01-03 ERROR timeout after 250 ms\ninfo ok\nWARN timeout after 9ms\n\nlast line",
       {"timeout after [0-9]+ ?ms", "^info", "ms$", "^$", "^last line$", "error|warn", "\\bok\\b", "t.*t",
        "zz+"}},
      {"CR LF and CR",
       "one\r\ntwo words\r\nthree\rfour\n\r\nsix",
       {"^two", "o$", "^$", "e\\s*f", "r\\sf", "words$", "^six$", "[a-z]{4}"}},
      {"tabs as tabs",
       "a\tb\n\tneedle\n12345678\tx\nab\t\tc\n",
       {"\\t", "a\\tb", "^\\tn", "\\t{2}c", "8\\sx", " "}},
      {"UTF-8 and the PC set's letters",
       "plain line\nCaf\xC3\xA9 au lait\n\xC3\x84rger na\xC3\xAFve\nno accent: CAFE\n\xE2\x98\xBA smile\n",
       {"caf.", "caf\x82", "\x8E", "^\x84r", "na.ve", "na\x8Bve", "\x01 s", "\\w+$"}},
      {"CP437 bytes",
       "Caf\x82 \x84rger\r\nna\x8Bve\r\n\xC4\xC4 box\r\n",
       {"CAF\x90", "\x8E", "NA.VE", "\xC4+ b", "^\xC4"},
       TextEncoding::Cp437},
      {"lines longer than a block",
       Long + "\n" + Long + "\r\nshort needle\n",
       {"needle", "d$", "x\\.", "^short"}},
      {"letters with a combining mark after them",
       "cafe\xCC\x81 au lait\n" + std::string(600, 'x') + "cafe\xCC\x81\n",
       {"caf\x82 ", "caf.$", "xcafe", "^x+caf\x90$", "e\xFE"}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    Write(C.File);
    for (const std::string& Text : C.Texts) ExpectAsModel(Text, C.Encoding);
  }
}

// A long line of plain bytes is passed by undecoded: a match that the end of one read cuts, its
// start kept from before and its end in the next read's stretch, is found at its column.
TEST_F(FileFindTest, AMatchThatAReadsEndCutsInALongPlainLine) {
  // The line starts at byte 3 and is read 64 KiB at a time from its start.
  for (int Before = 65528; Before <= 65540; ++Before) {
    SCOPED_TRACE(Before);
    Write("ab\n" + std::string(Before, 'x') + "Needle" + std::string(100, 'y') + "\ntail\n");
    ExpectAsModel("needle");
    ExpectAsModel("xneedley");
  }
}

// Lines longer than a read among short ones, one of plain bytes and one with a tab and UTF-8 in
// it, the last with no line end: the block that owns a long line's start reads it on to its end,
// and the blocks inside it own nothing. A match far into the plain one comes with a place to read
// its row from that is near it.
TEST_F(FileFindTest, LongLinesAmongShortOnesAsTheModel) {
  const std::string Plain = std::string(70000, 'x') + "Needle" + std::string(3000, 'y');
  const std::string Mixed = std::string(40000, 'x') + "\t\xC3\xA9" + std::string(40000, 'z') + "needle";
  Write("short needle\n" + Plain + "\n" + Mixed + "\r\nneedle\n" + Plain);
  for (const char* Text : {"needle", "xneedley", "\x90zz"}) ExpectAsModel(Text);
  ASSERT_TRUE(Finder.SetUp());
  const FileFindMatch Got = Find("needle", 0, true);
  ASSERT_EQ(Got.Result, FileFindResult::Found);
  EXPECT_EQ(Got.LineStart, 13);
  EXPECT_EQ(Got.Column, 70001);
  EXPECT_GT(Got.NearColumn, Got.Column - 65536);
}

TEST_F(FileFindTest, TabsGiveTheColumnsAsShown) {
  Write("x\t\tTarget here\n");
  ASSERT_TRUE(Finder.SetUp());
  const FileFindMatch Match = Find("target", 0, true);
  ASSERT_EQ(Match.Result, FileFindResult::Found);
  EXPECT_EQ(Match.LineStart, 0);
  EXPECT_EQ(Match.Column, 17);
  // Spaces of the text inside a tab's expansion.
  EXPECT_EQ(Find("      T", 0, true).Column, 11);
}

// With the colour codes read, the text shown is matched: across codes, at the column shown, and
// never in a code's characters, wherever the blocks cut a long code or a line.
TEST_F(FileFindTest, WithColourCodesTheShownTextIsMatched) {
  const std::string Params = "\x1b[" + std::string(300, '1') + ";31m";  // longer than a small block
  Write("plain\n" + std::string(60, 'x') + "\x1b[31mneedle\x1b[0m\tend\n" + Params + "long" + Params +
        "code\n\x1b[2Kother\n" + std::string(2000, 'a') + "\x1b[1;32mneedle\n");
  for (const size_t Block : {size_t{64}, size_t{100}, lines::FileFindBlockBytes}) {
    SCOPED_TRACE(Block);
    ASSERT_TRUE(Finder.SetUp(2, Block));
    for (const bool Forward : {true, false}) {
      const FileFindMatch Across = Find("xneedle", 0, Forward, TextEncoding::Utf8, false, -1, true);
      ASSERT_EQ(Across.Result, FileFindResult::Found);
      EXPECT_EQ(Across.LineStart, 6);
      EXPECT_EQ(Across.Column, 60);
      const FileFindMatch Tab = Find("e      end", 0, Forward, TextEncoding::Utf8, false, -1, true);
      ASSERT_EQ(Tab.Result, FileFindResult::Found) << "a tab runs to the stop of the characters shown";
      EXPECT_EQ(Tab.Column, 66);
      EXPECT_EQ(Find("longcode", 0, Forward, TextEncoding::Utf8, false, -1, true).Column, 1);
      EXPECT_EQ(Find("31m", 0, Forward, TextEncoding::Utf8, false, -1, true).Result,
                FileFindResult::NotFound);
      EXPECT_EQ(Find("[2Kother", 0, Forward, TextEncoding::Utf8, false, -1, true).Column, 2);
      EXPECT_EQ(Find("31mneedle", 0, Forward).Column, 63) << "without them, a code is its characters";
      // A long line's stretches passed by undecoded end at a code too.
      EXPECT_EQ(Find("aneedle", 0, Forward, TextEncoding::Utf8, false, -1, true).LineStart,
                static_cast<int64_t>(Contents.find(std::string(2000, 'a'))));
      // An expression sees the shown text as well.
      Kind = lines::FindKind::Regex;
      const FileFindMatch Regex = Find("x{3}needle\\s+end$", 0, Forward, TextEncoding::Utf8, false, -1, true);
      ASSERT_EQ(Regex.Result, FileFindResult::Found);
      EXPECT_EQ(Regex.Column, 58);
      EXPECT_EQ(Find("^longcode$", 0, Forward, TextEncoding::Utf8, false, -1, true).Column, 1);
      EXPECT_EQ(Find("3[1]m", 0, Forward, TextEncoding::Utf8, false, -1, true).Result,
                FileFindResult::NotFound);
      EXPECT_EQ(Find("^a+needle$", 0, Forward, TextEncoding::Utf8, false, -1, true).Column, 1);
      EXPECT_EQ(Find("3[1]mneedle", 0, Forward).Column, 63);
      Kind = lines::FindKind::Plain;
    }
  }
}

TEST_F(FileFindTest, WrapsWithTheStartLineLast) {
  Write("needle 1\nother\nneedle 3\nmore\n");
  ASSERT_TRUE(Finder.SetUp(2, 64));
  EXPECT_EQ(Find("needle", 0, true).LineStart, 15);    // the line after, not the start line
  EXPECT_EQ(Find("needle", 15, true).LineStart, 0);    // round the end
  EXPECT_EQ(Find("needle", 24, false).LineStart, 15);  // the line before
  EXPECT_EQ(Find("needle", 0, false).LineStart, 15);   // from the last line down
  EXPECT_EQ(Find("1", 0, true).LineStart, 0);          // only in the start line: found last
  EXPECT_EQ(Find("1", 0, false).LineStart, 0);
}

// A Ctrl-Z is a character like any other: the lines after it are the file's, and a text may hold it.
TEST_F(FileFindTest, ACtrlZIsAnOrdinaryCharacter) {
  Write("abc\nneedle one\x1Aneedle two\nneedle three\n");
  ExpectAsModel("needle");
  ExpectAsModel("two");
  ExpectAsModel("e\x1An");
  ASSERT_TRUE(Finder.SetUp(2, 64));
  EXPECT_EQ(Find("needle", 0, false).LineStart, 26);
  const FileFindMatch Three = Find("three", 0, true);
  ASSERT_EQ(Three.Result, FileFindResult::Found);
  EXPECT_EQ(Three.LineStart, 26);
  // Inside the start line, and with many blocks after it.
  Write("x\nstart\x1A" + std::string(1000, 'y') + "\nneedle\n");
  ExpectAsModel("needle");
  ExpectAsModel("y");
  ExpectAsModel("start");
}

TEST_F(FileFindTest, TheByteOrderMarkIsNoPartOfTheFirstLineWhenAsked) {
  Write("\xEF\xBB\xBFneedle\nsecond\n");
  ExpectAsModel("needle", TextEncoding::Utf8, true);
  ExpectAsModel("needle", TextEncoding::Utf8, false);
  ASSERT_TRUE(Finder.SetUp());
  const FileFindMatch Skipped = Find("needle", 10, true, TextEncoding::Utf8, true);
  EXPECT_EQ(Skipped.LineStart, 3);
  EXPECT_EQ(Skipped.Column, 1);
  const FileFindMatch Kept = Find("needle", 10, true, TextEncoding::Utf8, false);
  EXPECT_EQ(Kept.LineStart, 0);
  EXPECT_EQ(Kept.Column, 2);  // the mark shows as the stand-in
}

TEST_F(FileFindTest, OnlyThePartGivenIsLookedThrough) {
  Write("one\ntwo needle\nthree needle\n");
  ExpectAsModel("needle", TextEncoding::Utf8, false, 20);
  ExpectAsModel("needle", TextEncoding::Utf8, false, 6);
}

TEST_F(FileFindTest, AnEmptyFileOrTextHoldsNothing) {
  Write("");
  ASSERT_TRUE(Finder.SetUp());
  EXPECT_EQ(Find("a", 0, true).Result, FileFindResult::NotFound);
  EXPECT_EQ(Find("a", 0, false).Result, FileFindResult::NotFound);
  Write("abc\n");
  EXPECT_EQ(Find("", 0, true).Result, FileFindResult::NotFound);
}

// Random files of every kind of line, and texts taken from them or from nowhere.
TEST_F(FileFindTest, MatchesAsTheModelOnRandomFiles) {
  std::mt19937 Random(7);
  const std::vector<std::string> Pieces = {"a",    "B", "e",    "\xC3\xA9", "\t", " ", "ab", "\xE2\x98\xBA",
                                           "\x82", "x", "\xC3", "needle",   "NEE"};
  const std::vector<std::string> Ends = {"\n", "\r\n", "\r", "\n\r"};
  for (int Round = 0; Round < 12; ++Round) {
    std::string File;
    const int LineCount = 1 + Random() % 20;
    for (int Line = 0; Line < LineCount; ++Line) {
      const int Length = Random() % 6 == 0 ? 80 + Random() % 200 : Random() % 12;
      for (int I = 0; I < Length; ++I) File += Pieces[Random() % Pieces.size()];
      if (Line + 1 < LineCount || Random() % 2 == 0) File += Ends[Random() % Ends.size()];
    }
    Write(File);
    const TextEncoding Encoding = Round % 3 == 2 ? TextEncoding::Cp437 : TextEncoding::Utf8;
    for (const char* Text : {"needle", "E", " a", "  ", "\x90", "ab\x01", "AE", "xyzzy"}) {
      ExpectAsModel(Text, Encoding);
    }
    Kind = lines::FindKind::Regex;
    for (const char* Text : {"ne+dle$", "^a", "\\tb", "[^a-z]{3}", "\x90|\x01"})
      ExpectAsModel(Text, Encoding);
    Kind = lines::FindKind::Plain;
  }
}

TEST_F(FileFindTest, AStopEndsTheSearch) {
  Write(std::string(200000, 'a') + "\n");
  ASSERT_TRUE(Finder.SetUp(4, 4096));
  std::atomic<bool> Stop{true};
  FileFindRequest Request;
  Request.Handle = Handle;
  Request.End = static_cast<int64_t>(Contents.size());
  Request.Stop = &Stop;
  lines::FindText Text;
  Text.Length = 1;
  Text.Chars[0] = 'b';
  EXPECT_EQ(Finder.Find(Request, Text).Result, FileFindResult::Stopped);
  Stop = false;
  EXPECT_EQ(Finder.Find(Request, Text).Result, FileFindResult::NotFound);
  EXPECT_GE(Finder.Progress(), static_cast<int64_t>(Contents.size()));
}

TEST_F(FileFindTest, AReadErrorIsAResult) {
  ASSERT_TRUE(Finder.SetUp());
  const int Directory = open("/", O_RDONLY);
  ASSERT_GE(Directory, 0);
  FileFindRequest Request;
  Request.Handle = Directory;
  Request.End = 100;
  lines::FindText Text;
  Text.Length = 1;
  Text.Chars[0] = 'b';
  EXPECT_EQ(Finder.Find(Request, Text).Result, FileFindResult::ReadError);
  close(Directory);
}

TEST_F(FileFindTest, NothingIsFoundBeforeTheSetUp) {
  Write("abc\n");
  EXPECT_EQ(Find("abc", 0, true).Result, FileFindResult::NotSetUp);
}

// What marking handed over: a flag for each line from First on, in the order the blocks came.
struct Handed {
  uint32_t First = 1;
  std::vector<bool> Holds;
  lines::MarkPlace Next;
  bool InOrder = true;
};

void TakeInto(void* Context, uint32_t FirstLine, uint32_t Count, const uint64_t* Bits,
              lines::MarkPlace Next) {
  Handed& H = *static_cast<Handed*>(Context);
  if (H.First + H.Holds.size() != FirstLine) H.InOrder = false;
  for (uint32_t I = 0; I < Count; ++I) H.Holds.push_back(((Bits[I / 64] >> (I % 64)) & 1) != 0);
  H.Next = Next;
}

TEST_F(FileFindTest, MarksEveryMatchingLineAsTheModelFromAnyLine) {
  std::mt19937 Random(11);
  const std::vector<std::string> Pieces = {"a", "B",      "\xC3\xA9", "\t", " ", "\xE2\x98\xBA",
                                           "x", "needle", "NEE"};
  const std::vector<std::string> Ends = {"\n", "\r\n", "\r", "\n\r"};
  for (int Round = 0; Round < 11; ++Round) {
    std::string File = Round == 0 ? "\xEF\xBB\xBF" : "";
    const int LineCount = 1 + Random() % 60;
    for (int Line = 0; Line < LineCount; ++Line) {
      const int Length = Random() % 8 == 0 ? 100 + Random() % 300 : Random() % 10;
      for (int I = 0; I < Length; ++I) File += Pieces[Random() % Pieces.size()];
      if (Line + 1 < LineCount || Random() % 2 == 0) File += Ends[Random() % Ends.size()];
    }
    // The last round: lines of plain bytes longer than a find takes a line on from the scan.
    if (Round == 10) File = std::string(200000, 'x') + "needle\nshort a\n" + std::string(150000, 'y') + "\nE";
    Write(File);
    const bool SkipMark = Round == 0;
    const auto Lines = ModelLines(File, static_cast<int64_t>(File.size()), TextEncoding::Utf8, SkipMark);
    const bool LastEnded = File.back() == '\n' || File.back() == '\r';
    for (const size_t Block : {size_t{64}, size_t{100}, lines::FileFindBlockBytes}) {
      ASSERT_TRUE(Finder.SetUp(3, Block));
      for (const char* Text : {"needle", "E", " a", "xyzzy"}) {
        for (const size_t From : {size_t{0}, Lines.size() / 2, Lines.size() - 1}) {
          FileFindRequest Request;
          Request.Handle = Handle;
          Request.Start = Lines[From].Start;
          Request.End = static_cast<int64_t>(File.size());
          Request.SkipByteOrderMark = SkipMark;
          lines::FindText Find;
          Find.Length = static_cast<uint8_t>(std::string(Text).size());
          std::string(Text).copy(reinterpret_cast<char*>(Find.Chars), Find.Length);
          Handed H;
          H.First = static_cast<uint32_t>(From + 1);
          const FileFindMatch Got = Finder.MarkLines(Request, Find, H.First, {TakeInto, &H});
          const std::string Case = std::string("text \"") + Text + "\" from line " +
                                   std::to_string(From + 1) + ", block " + std::to_string(Block) +
                                   ", round " + std::to_string(Round);
          ASSERT_EQ(Got.Result, FileFindResult::NotFound) << Case;
          EXPECT_TRUE(H.InOrder) << Case;
          ASSERT_EQ(H.Holds.size(), Lines.size() - From) << Case;
          for (size_t I = From; I < Lines.size(); ++I) {
            const bool Want = Fold(Lines[I].Chars).find(Fold(Text)) != std::string::npos;
            EXPECT_EQ(H.Holds[I - From], Want) << Case << ", line " << I + 1;
          }
          // A later run goes on after the last line, or from it while its end has not come.
          EXPECT_EQ(H.Next.Line, LastEnded ? Lines.size() + 1 : Lines.size()) << Case;
          EXPECT_EQ(H.Next.Offset, LastEnded ? File.size() : static_cast<uint64_t>(Lines.back().Start))
              << Case;
        }
      }
    }
  }
}

TEST_F(FileFindTest, MarkingLinesOfNoLengthCountsEachOne) {
  // Every byte a line end: the most lines a block can hold, with CR LF pairs across blocks' edges.
  std::string File;
  for (int I = 0; I < 500; ++I) File += I % 3 == 0 ? "\r\n" : I % 3 == 1 ? "\n" : "\r";
  File += "needle";
  Write(File);
  const auto Lines = ModelLines(File, static_cast<int64_t>(File.size()), TextEncoding::Utf8, false);
  for (const size_t Block : {size_t{64}, size_t{65}}) {
    ASSERT_TRUE(Finder.SetUp(4, Block));
    FileFindRequest Request;
    Request.Handle = Handle;
    Request.End = static_cast<int64_t>(File.size());
    lines::FindText Find;
    Find.Length = 6;
    std::string("NEEDLE").copy(reinterpret_cast<char*>(Find.Chars), 6);
    Handed H;
    ASSERT_EQ(Finder.MarkLines(Request, Find, 1, {TakeInto, &H}).Result, FileFindResult::NotFound);
    ASSERT_EQ(H.Holds.size(), Lines.size());
    for (size_t I = 0; I + 1 < Lines.size(); ++I) EXPECT_FALSE(H.Holds[I]) << I;
    EXPECT_TRUE(H.Holds.back());
  }
}

}  // namespace
}  // namespace lines_test
