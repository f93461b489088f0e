// The colour codes of a line against the characters it shows and their colours: each parameter, bold,
// the 256 colours and RGB to the nearest of 16, codes that are not colour codes, codes cut short, very
// many parameters and very long numbers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lines/colourcodes.h"

namespace {

using lines::CharColours;

// A colour as a letter: a hex digit for 0..15, T the text colour, B the text colour bright, . the
// screen's background.
char Letter(uint8_t Colour, bool Back) {
  // Colours 0 to 15 print as hex digits on either side, so 12 gives C. From 16 up, a background is
  // '.' whatever its value, and a foreground is T only for TextColour and B for anything else.
  if (Colour < 16) return "0123456789ABCDEF"[Colour];
  if (Back) return '.';
  return Colour == lines::TextColour ? 'T' : 'B';
}

struct Shown {
  std::string Text, Fore, Back;
};

// From is a column of shown characters counted from 1, not a byte offset; the defaults take the
// whole line.
Shown ShowLine(const std::string& Line, size_t From = 1, size_t Max = 1 << 20) {
  // One element per byte plus one, while Max may be far larger: this relies on a line never
  // showing more characters than it has bytes.
  std::vector<uint8_t> Out(Line.size() + 1);
  std::vector<CharColours> Colours(Line.size() + 1);
  const size_t Count = lines::ShownCharacters(reinterpret_cast<const uint8_t*>(Line.data()), Line.size(),
                                              From, Max, Out.data(), Colours.data());
  Shown S;
  for (size_t I = 0; I < Count; ++I) {
    S.Text += static_cast<char>(Out[I]);
    S.Fore += Letter(Colours[I].Fore, false);
    S.Back += Letter(Colours[I].Back, true);
  }
  return S;
}

std::string Repeat(const std::string& Piece, int Times) {
  std::string Out;
  for (int I = 0; I < Times; ++I) Out += Piece;
  return Out;
}

struct CodeCase {
  const char* Name;
  std::string Line;
  std::string Text, Fore, Back;
};

// Expected colours use the PC's numbering, where red is 4 and blue is 1, so 31 gives 4 and 34
// gives 1. Bold adds 8 to a dark colour: 1;31 shows as C, and 22 takes it back to 4. The 20 in the
// case of other sequences is the byte count of its line (5 + 6 + 3 + 6). The thirty-digit numbers
// check that leading zeros still read as 31 and that a huge value neither wraps into a valid code
// nor ends the parsing.
const CodeCase Cases[] = {
    {"no codes", "plain", "plain", "TTTTT", "....."},
    {"a colour and its end", "\x1b[31mred\x1b[0m.", "red.", "444T", "...."},
    {"bold makes a dark colour bright until 22", "\x1b[1;31mA\x1b[22mB", "AB", "C4", ".."},
    {"bold on the text colour, then a colour under bold", "\x1b[1mA\x1b[33mB", "AB", "BE", ".."},
    {"bold stays through a reset of the colour alone", "\x1b[1;32mA\x1b[39mB", "AB", "AB", ".."},
    {"bright foregrounds and 39", "\x1b[91mA\x1b[97mB\x1b[39mC", "ABC", "CFT", "..."},
    {"backgrounds, bright ones and 49", "\x1b[42mA\x1b[104mB\x1b[49mC", "ABC", "TTT", "29."},
    {"all eight in the terminal's order",
     "\x1b[30ma\x1b[31mb\x1b[32mc\x1b[33md\x1b[34me\x1b[35mf\x1b[36mg\x1b[37mh", "abcdefgh", "04261537",
     "........"},
    {"an empty code and an empty parameter are 0", "\x1b[31m\x1b[mA\x1b[32;mB\x1b[;33mC", "ABC", "TT6",
     "..."},
    {"unknown parameters change nothing but are read out", "\x1b[4;31;7mA\x1b[5mB", "AB", "44", ".."},
    {"256 colours: the 16, the cube and the greys to the nearest",
     "\x1b[38;5;1mA\x1b[38;5;9mB\x1b[38;5;196mC\x1b[38;5;21mD\x1b[38;5;244mE\x1b[38;5;232mF\x1b[48;5;46mG",
     "ABCDEFG", "4C41700", "......2"},
    {"RGB to the nearest", "\x1b[38;2;255;255;80mA\x1b[48;2;0;0;170mB\x1b[38;2;90;90;90mC", "ABC", "EE8",
     ".11"},
    {"a colour out of range is no change", "\x1b[31m\x1b[38;5;256mA\x1b[38;2;300;0;0mB\x1b[48;5mC", "ABC",
     "444", "..."},
    {"38 with no kind, or an unknown one, and the parameters after it", "\x1b[38mA\x1b[38;7;32mB", "AB", "T2",
     ".."},
    {"bold brightens a 256 colour", "\x1b[1;38;5;1mA", "A", "C", "."},
    {"other sequences show as their characters", "\x1b[2KA\x1b]0;t\x07\x1b(B\x1b[?25h",
     "\x1b[2KA\x1b]0;t\x07\x1b(B\x1b[?25h", std::string(20, 'T'), std::string(20, '.')},
    {"a code cut at the line's end shows", "A\x1b[31", "A\x1b[31", "TTTTT", "....."},
    {"a lone ESC at the end shows", "A\x1b", "A\x1b", "TT", ".."},
    {"one hundred parameters", "\x1b[" + Repeat("1;", 99) + "31mA", "A", "C", "."},
    {"numbers of thirty digits", "\x1b[" + std::string(28, '0') + "31mA\x1b[" + std::string(30, '9') + "mB",
     "AB", "44", ".."},
    {"a 256-colour number of thirty digits", "\x1b[38;5;" + std::string(29, '0') + "9mA", "A", "C", "."},
};

TEST(ColourCodesTest, EachLineShowsItsCharactersInTheirColours) {
  for (const CodeCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const Shown S = ShowLine(Case.Line);
    EXPECT_EQ(S.Text, Case.Text);
    EXPECT_EQ(S.Fore, Case.Fore);
    EXPECT_EQ(S.Back, Case.Back);
  }
}

TEST(ColourCodesTest, TheShownColumnCountsShownCharactersAndColoursCarryToIt) {
  const std::string Line = "ab\x1b[31mcd\x1b[1mef";
  // Six characters show, a to f, so column 4 is d. The 31 lies before that column and must still
  // apply, giving 4; the bold before e turns it into C.
  const Shown S = ShowLine(Line, 4, 2);
  EXPECT_EQ(S.Text, "de");
  EXPECT_EQ(S.Fore, "4C");
  // Column 7 is one past the last shown character, and gives an empty result.
  EXPECT_EQ(ShowLine(Line, 7).Text, "");
}

TEST(ColourCodesTest, ACodeLongerThanTheLimitShowsAsItsCharacters) {
  // The parameters alone fill about the limit, so the ESC, the bracket and the closing 31m take
  // the code past it.
  const std::string Long = "\x1b[" + Repeat("1;", lines::MaxColourCodeBytes / 2) + "31mA";
  const Shown S = ShowLine(Long);
  // Compared as a bool so that a failure prints the two sizes and not two very long strings.
  EXPECT_TRUE(S.Text == Long) << S.Text.size() << " characters of " << Long.size();
  // Two bytes of opening, the zeros and the final 1m make exactly the limit; the A after it
  // accounts for the + 1 below. The zeros leave the parameter at 1, bold, hence B.
  const std::string Longest = "\x1b[" + std::string(lines::MaxColourCodeBytes - 4, '0') + "1mA";
  ASSERT_EQ(Longest.size(), lines::MaxColourCodeBytes + 1);
  EXPECT_EQ(ShowLine(Longest).Fore, "B") << "a code of exactly the limit is one";
}

TEST(ColourCodesTest, ACodeTheBytesCutShortIsUnfinishedAndChangesNothing) {
  struct Cut {
    std::string Bytes;
    bool Unfinished;
  };
  // Unfinished means more bytes could still complete a colour code. An x where a parameter, a
  // separator or the m belongs settles that there is none.
  const Cut Cuts[] = {
      {"\x1b", true}, {"\x1b[", true}, {"\x1b[31;4", true}, {"\x1b[31x", false}, {"\x1bx", false}};
  for (const Cut& C : Cuts) {
    // The ESC is left out of the trace so that a failure message doesn't send it to the terminal.
    SCOPED_TRACE(C.Bytes.substr(1));
    lines::ColourState State;
    State.Fore = 3;
    // Starts as the opposite of what is expected, so the check fails if the call leaves the flag
    // unset.
    bool Unfinished = !C.Unfinished;
    const auto* P = reinterpret_cast<const uint8_t*>(C.Bytes.data());
    EXPECT_EQ(lines::ReadColourCode(P, P + C.Bytes.size(), State, Unfinished), 0u);
    EXPECT_EQ(Unfinished, C.Unfinished);
    // The 31 in a cut code would have made this 4; parameters must not reach the state until the
    // code is complete.
    EXPECT_EQ(State.Fore, 3);
  }
  // Digits with no final m, already over the limit: waiting for more input could not make this a
  // code.
  const std::string Many(lines::MaxColourCodeBytes + 10, '1');
  const std::string Long = "\x1b[" + Many;
  bool Unfinished = true;
  lines::ColourState State;
  const auto* P = reinterpret_cast<const uint8_t*>(Long.data());
  EXPECT_EQ(lines::ReadColourCode(P, P + Long.size(), State, Unfinished), 0u);
  EXPECT_FALSE(Unfinished) << "more bytes than a code may have: no code, whatever comes";
}

TEST(ColourCodesTest, TheTextColourTakesTheKeysColourAndBoldBrightensItWhenDark) {
  // The second argument is the key's colour, used for the two text colours alone: 2 stays 2, or
  // becomes 10 when bright, while 12 is bright already and stays. A colour set by a code, such as
  // 5, ignores it.
  EXPECT_EQ(lines::ForeIndex(lines::TextColour, 2), 2);
  EXPECT_EQ(lines::ForeIndex(lines::BrightTextColour, 2), 10);
  EXPECT_EQ(lines::ForeIndex(lines::BrightTextColour, 12), 12);
  EXPECT_EQ(lines::ForeIndex(5, 12), 5);
}

}  // namespace
