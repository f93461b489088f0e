// The compiled pattern: a table of regular expressions against the matches std::regex finds in the
// same characters upper-cased through the PC table (lines with tabs, PC letters with accents, box
// drawing, Greek); case folding that agrees with plain find; `^` and `$` at the edges given; the
// refusals by name; a block of whole ASCII lines searched as one; linear time on a classic blow-up.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "lines/pattern.h"
#include "platform/charset/textrules.h"

namespace lines_test {
namespace {

using lines::FindKind;
using lines::FindText;
using lines::MatchSpan;
using lines::Pattern;
using lines::PatternError;
using lines::PatternScratch;

FindText Text(const std::string& Chars, FindKind Kind) {
  FindText T;
  T.Kind = Kind;
  T.Length = static_cast<uint8_t>(Chars.size());
  Chars.copy(reinterpret_cast<char*>(T.Chars), Chars.size());
  return T;
}

std::unique_ptr<Pattern> Compiled(const std::string& Chars, FindKind Kind = FindKind::Regex) {
  auto P = std::make_unique<Pattern>();
  PatternError Error;
  EXPECT_TRUE(P->Compile(Text(Chars, Kind), Error)) << Chars << ": " << Error.View();
  return P;
}

const uint8_t* Bytes(const std::string& S) { return reinterpret_cast<const uint8_t*>(S.data()); }

std::vector<std::pair<size_t, size_t>> Every(const Pattern& P, const std::string& Line, bool AtStart = true,
                                             bool AtEnd = true) {
  PatternScratch Scratch;
  MatchSpan Spans[64];
  const size_t Count = P.Every(Bytes(Line), Line.size(), AtStart, AtEnd, Scratch, Spans, 64);
  std::vector<std::pair<size_t, size_t>> Out;
  for (size_t I = 0; I < Count; ++I) Out.emplace_back(Spans[I].First, Spans[I].Count);
  return Out;
}

// The model: every non-empty match of Expression in Line, both upper-cased through the PC table
// (the expressions of the table have no escape that upper case would change).
std::vector<std::pair<size_t, size_t>> ModelEvery(const std::string& Expression, const std::string& Line) {
  std::string Folded = Line, Upper = Expression;
  for (char& C : Folded) C = static_cast<char>(platform::UpCase(static_cast<uint8_t>(C)));
  for (char& C : Upper)
    if (static_cast<uint8_t>(C) >= 0x80) C = static_cast<char>(platform::UpCase(static_cast<uint8_t>(C)));
  const std::regex Model(Upper, std::regex::ECMAScript | std::regex::icase);
  std::vector<std::pair<size_t, size_t>> Out;
  for (auto It = std::sregex_iterator(Folded.begin(), Folded.end(), Model); It != std::sregex_iterator();
       ++It)
    if (It->length() > 0) Out.emplace_back(It->position(), It->length());
  return Out;
}

// PC characters: ä 84h, Ä 8Eh, é 82h, è 8Ah, É 90h, ü 81h, Ü 9Ah, ñ A4h, Ñ A5h, box drawing C4h and
// B3h, α E0h, ß E1h, Σ E4h, σ E5h.
const std::vector<std::string> Lines = {
    "2027-01-03 ERROR timeout after 250 ms",
    "info: Timeout After 17ms; retry\tlater",
    "\x84pfel und \x8E"
    "pfel, caf\x82 CAF\x90 cr\x8Ame",
    "\xC4\xC4\xB3 box \xB3\xC4\xC4 \xE0\xE1 \xE4\xE5",
    "word_1 word-2 a.b a+b",
    "",
    "\t\tindented\tTAB",
};

const std::vector<std::string> Expressions = {
    "timeout after [0-9]+ ?ms",
    "^info",
    "ms$",
    "e.r",
    "\\d{2,3}",
    "\\bword\\w*",
    "[^ ]+\\.b",
    "a\\+b|a\\.b",
    "(pf|af)el",
    "\x84pfel",     // ä folds to Ä: both lines' words
    "caf\x82",      // é folds to E: "café" and "CAFÉ"
    "cr[e\x8A]me",  // è is E
    "\xC4+",        // box drawing has no case
    "\xE4",         // Σ is not σ in the PC table
    "\\s+",         // tabs are white space
    "\tTAB",        // a tab matched as itself
    "x*y",
    "(a|b)(c|d)?",
};

TEST(PatternTest, MatchesAsTheModelOnEveryLine) {
  for (const std::string& Expression : Expressions) {
    const auto P = Compiled(Expression);
    for (const std::string& Line : Lines) {
      const auto Expected = ModelEvery(Expression, Line);
      EXPECT_EQ(Every(*P, Line), Expected) << "/" << Expression << "/ on \"" << Line << "\"";
      PatternScratch Scratch;
      MatchSpan First;
      const bool Holds = P->First(Bytes(Line), Line.size(), Scratch, First);
      EXPECT_EQ(Holds && First.Count > 0, !Expected.empty()) << Expression << " on " << Line;
      if (!Expected.empty() && First.Count > 0) {
        EXPECT_EQ(First.First, Expected[0].first) << Expression;
      }
    }
  }
}

TEST(PatternTest, PlainTextFoldsAsTheRegexDoes) {
  // The same letters of the PC set fold alike in both kinds: a plain text and the regex of the
  // same characters find the same spans.
  for (const std::string& Word : {std::string("\x84pfel"), std::string("caf\x82"), std::string("CR\x8A"),
                                  std::string("\xE5"), std::string("box")}) {
    const auto Plain = Compiled(Word, FindKind::Plain);
    const auto Regex = Compiled(Word, FindKind::Regex);
    for (const std::string& Line : Lines) EXPECT_EQ(Every(*Plain, Line), Every(*Regex, Line)) << Word << Line;
  }
  // "è" is found as "E" and "e", and the other way round.
  EXPECT_EQ(Every(*Compiled("\x8A", FindKind::Plain), "E e \x8A"),
            (std::vector<std::pair<size_t, size_t>>{{0, 1}, {2, 1}, {4, 1}}));
  // "é" keeps its accent as "É" does: it is not "e".
  EXPECT_EQ(Every(*Compiled("e"), "E e \x8A \x82 \x90"),
            (std::vector<std::pair<size_t, size_t>>{{0, 1}, {2, 1}, {4, 1}}));
  // The engine's Unicode folding does not reach the PC characters: α is not └ nor Σ σ.
  EXPECT_TRUE(Every(*Compiled("\xE0"), "\xC0").empty());
  EXPECT_TRUE(Every(*Compiled("\xE4"), "\xE5").empty());
  EXPECT_TRUE(Every(*Compiled("k"), "\xE0").empty());
}

TEST(PatternTest, AnchorsHoldOnlyAtTheLinesOwnEdges) {
  const auto Start = Compiled("^ab");
  const auto End = Compiled("ab$");
  const auto Word = Compiled("\\bab");
  EXPECT_EQ(Every(*Start, "abab").size(), 1u);
  EXPECT_TRUE(Every(*Start, "abab", false, true).empty());
  EXPECT_EQ(Every(*End, "abab", true, true), (std::vector<std::pair<size_t, size_t>>{{2, 2}}));
  EXPECT_TRUE(Every(*End, "abab", true, false).empty());
  // A cut edge stands as a space: a word starts there.
  EXPECT_EQ(Every(*Word, "ab xab", false, false).size(), 1u);
  // An expression of a line's end alone has only empty matches: nothing to show, but a match.
  const auto Empty = Compiled("$");
  PatternScratch Scratch;
  MatchSpan First;
  EXPECT_TRUE(Empty->First(Bytes(std::string("abc")), 3, Scratch, First));
  EXPECT_EQ(First.First, 3u);
  EXPECT_TRUE(Every(*Empty, "abc").empty());
}

TEST(PatternTest, RefusesWhatDoesNotCompileByName) {
  struct Case {
    std::string Expression, Notice;
  };
  const Case Cases[] = {
      {"(ab", "Regex: missing ): (ab"},
      {"a{2,1}", "Regex: invalid repetition size: {2,1}"},
      {"(a)\\1", "Regex: backreferences (\\1) are not supported"},
      {"foo(?=bar)", "Regex: look-ahead (?= (?! is not supported"},
      {"(?!x)y", "Regex: look-ahead (?= (?! is not supported"},
      {"(?<=a)b", "Regex: look-behind (?<= (?<! is not supported"},
      {"(?<!a)b", "Regex: look-behind (?<= (?<! is not supported"},
      {"[z-a]", "Regex: invalid character class range: z-a"},
  };
  for (const Case& C : Cases) {
    Pattern P = std::move(*Compiled("kept"));
    PatternError Error;
    EXPECT_FALSE(P.Compile(Text(C.Expression, FindKind::Regex), Error)) << C.Expression;
    EXPECT_EQ(Error.View(), C.Notice);
    // The pattern it was stays.
    EXPECT_EQ(Every(P, "is KEPT").size(), 1u);
  }
  // The same characters as plain text are just text; an escaped backslash before a digit is no
  // backreference.
  EXPECT_EQ(Every(*Compiled("(a)\\1", FindKind::Plain), "x(A)\\1").size(), 1u);
  EXPECT_EQ(Every(*Compiled("\\\\1"), "a\\1").size(), 1u);
}

TEST(PatternTest, ABlockOfAsciiLinesIsSearchedAsLines) {
  const std::string Block = "first line\nsecond ERR x\nERR third\n\nlast\n";
  size_t At = 0;
  EXPECT_TRUE(Compiled("^err")->FirstInAsciiBlock(Bytes(Block), Block.size(), At));
  EXPECT_EQ(At, Block.find("ERR third"));
  EXPECT_TRUE(Compiled("x$")->FirstInAsciiBlock(Bytes(Block), Block.size(), At));
  EXPECT_EQ(At, Block.find("x\n"));
  // No match runs over a line end, not even through a class that names it or white space.
  for (const char* Crossing : {"line.second", "line\\ssecond", "line[^a]second", "line\\nsecond", "x\\s*ERR"})
    EXPECT_FALSE(Compiled(Crossing)->FirstInAsciiBlock(Bytes(Block), Block.size(), At)) << Crossing;
}

TEST(PatternTest, ExponentialExpressionsTakeLinearTime) {
  // (a+)+$ on a line of a's that ends otherwise: a backtracking engine takes 2^10000 steps.
  const std::string Line = std::string(10000, 'a') + "!";
  const auto P = Compiled("(a+)+$");
  PatternScratch Scratch;
  MatchSpan First;
  EXPECT_FALSE(P->First(Bytes(Line), Line.size(), Scratch, First));
  EXPECT_TRUE(P->First(Bytes(Line), Line.size() - 1, Scratch, First));
}

TEST(PatternTest, ThreadsMatchWithOnePatternAtOnce) {
  const auto P = Compiled("t[a-z]+ \\d+$");
  std::vector<std::thread> Threads;
  std::vector<int> Found(8, 0);
  for (int T = 0; T < 8; ++T) {
    Threads.emplace_back([&, T] {
      auto Scratch = std::make_unique<PatternScratch>();
      for (int I = 0; I < 2000; ++I) {
        const std::string Line =
            "line " + std::to_string(I) + (I % 2 ? " timeout " : " ok ") + std::to_string(T);
        MatchSpan First;
        Found[T] += P->First(Bytes(Line), Line.size(), *Scratch, First);
      }
    });
  }
  for (std::thread& T : Threads) T.join();
  for (int T = 0; T < 8; ++T) EXPECT_EQ(Found[T], 1000);
}

}  // namespace
}  // namespace lines_test
