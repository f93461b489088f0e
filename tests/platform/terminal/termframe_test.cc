// The terminal's frames: exact bytes for the small cases that show each saving, and random frames
// played on a small model of a terminal (cursor moves, colours, UTF-8, no autowrap) that must end
// up showing the wanted cells whatever the terminal showed and had in force before.
#include "platform/terminal/termframe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "platform/charset/cp437.h"

namespace {

using platform::EncodeFrame;
using platform::FrameCapacity;
using platform::TermState;
using platform::TextCell;

std::string Encode(std::vector<TextCell>& Shown, const std::vector<TextCell>& Wanted, int Stride, int Columns,
                   int Rows, bool All, TermState& State) {
  std::vector<char> Out(FrameCapacity(Stride, Rows));
  const size_t Length =
      EncodeFrame(Shown.data(), Wanted.data(), Stride, Columns, Rows, All, State, Out.data());
  EXPECT_LE(Length, Out.size());
  return std::string(Out.data(), Length);
}

// Cells from characters, all in one colour pair.
std::vector<TextCell> Cells(const std::string& Chars, uint8_t Fore = 15, uint8_t Back = 0) {
  std::vector<TextCell> Out;
  for (char C : Chars) Out.push_back({static_cast<uint8_t>(C), Fore, Back});
  return Out;
}

// Characters on row 0 with the middle two in red, and a blank row 1.
std::vector<TextCell> Gapped(const std::string& Chars) {
  std::vector<TextCell> Out = Cells(Chars + "    ");
  Out[1].Fore = Out[2].Fore = 4;
  return Out;
}

struct Case {
  const char* Name;
  std::vector<TextCell> Shown, Wanted;  // 4 x 2 cells
  bool All;
  TermState Before;
  std::string Bytes;
};

TEST(TermFrameTest, SendsFewBytes) {
  const TermState Unknown{};
  const TermState WhiteOnBlackAtEnd{-1, 1, 15, 0};
  std::vector<TextCell> Mixed = Cells("ab c    ");
  Mixed[4] = {0xDB, 14, 1};  // a full block shows no background
  Mixed[5] = {' ', 3, 1};    // a blank on blue
  const Case Cases[] = {
      {"the whole screen when it is not known", Cells("        "), Cells("ab  cd  "), true, Unknown,
       "\x1b[H\x1b[97;40mab  \r\ncd  "},
      {"nothing changed, nothing sent", Cells("ab  cd  "), Cells("ab  cd  "), false, Unknown, ""},
      {"a change of an unseen colour is no change", Cells("ab  cd  ", 15, 0), Cells("ab  cd  ", 15, 0), false,
       Unknown, ""},
      {"blanks need no character colour, a block no background", Cells("        "), Mixed, false,
       WhiteOnBlackAtEnd, "\x1b[Hab c\r\n\x1b[93m\xE2\x96\x88\x1b[44m "},
      {"a short gap is written over, the cursor follows the run", Cells("ab  cd  "), Cells("xb y d z"), false,
       Unknown, "\x1b[H\x1b[97;40mxb y\r\n d z"},
      {"a gap in other colours is moved over", Gapped("abcd"), Gapped("xbcy"), false, Unknown,
       "\x1b[H\x1b[97;40mx\x1b[2Cy"},
      {"a row below starts with a line feed", Cells("abcdefgh"), Cells("abcxefgy"), false, Unknown,
       "\x1b[1;4H\x1b[97;40mx\x1b[2;4Hy"},
  };
  for (const Case& C : Cases) {
    std::vector<TextCell> Shown = C.Shown;
    TermState State = C.Before;
    EXPECT_EQ(Encode(Shown, C.Wanted, 4, 4, 2, C.All, State), C.Bytes) << C.Name;
    for (size_t N = 0; N < Shown.size(); ++N)
      EXPECT_TRUE(platform::LookAlike(Shown[N], C.Wanted[N])) << C.Name;
  }
}

TEST(TermFrameTest, CutToTheTerminalsSize) {
  // A 4 x 2 plane on a terminal of 2 x 1: only the top-left cells go out.
  std::vector<TextCell> Shown = Cells("        ");
  TermState State;
  EXPECT_EQ(Encode(Shown, Cells("abcdefgh"), 4, 2, 1, true, State), "\x1b[H\x1b[97;40mab");
  EXPECT_EQ(Shown[2].Char, ' ') << "cells not sent are not taken as shown";
}

TEST(TermFrameTest, AWholeScreenCostsLittleMoreThanItsCharacters) {
  // 80 x 25 of text as the lister shows it: words, box drawing and blocks, blank rows at the foot.
  std::vector<TextCell> Wanted(80 * 25, TextCell{' ', 0, 0});
  size_t CharBytes = 0;
  for (int Row = 0; Row < 25; ++Row)
    for (int Col = 0; Col < 80; ++Col) {
      const std::string Line =
          "int main() { return 0; } // \xC4\xC4\xB3 \xDB\xB1 caf\x82 " + std::to_string(Row);
      TextCell& Cell = Wanted[Row * 80 + Col];
      if (Row < 23 && Col < static_cast<int>(Line.size())) Cell = {static_cast<uint8_t>(Line[Col]), 15, 0};
      const char32_t Code = platform::Cp437ToUnicode(Cell.Char);
      CharBytes += Code < 0x80 ? 1 : Code < 0x800 ? 2 : 3;
    }
  std::vector<TextCell> Shown(Wanted.size());
  TermState State;
  const std::string Bytes = Encode(Shown, Wanted, 80, 80, 25, true, State);
  EXPECT_LE(Bytes.size(), CharBytes + CharBytes / 10) << "characters: " << CharBytes;
}

// A terminal as far as the frames use it.
struct Model {
  // The terminal's own colour, which SGR 0 and a clear put in force: none of the PC's.
  static constexpr int Plain = -1;
  struct Cell {
    char32_t Code = ' ';
    int Fore = Plain, Back = Plain;
  };
  int Columns, Rows;
  std::vector<Cell> Screen;
  int Col = 0, Row = 0, Fore = Plain, Back = Plain;
  int Top = 0, Bottom = -1;  // the scroll region; -1: the whole screen

  Model(int C, int R) : Columns(C), Rows(R), Screen(static_cast<size_t>(C) * R) {}

  static int Colour(int Sgr) {
    static const int PcOf[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    if (Sgr >= 90) return 8 + PcOf[Sgr - 90];
    return PcOf[Sgr - 30];
  }
  void Play(const std::string& Bytes) {
    for (size_t N = 0; N < Bytes.size();) {
      const auto B = static_cast<uint8_t>(Bytes[N]);
      if (B == '\r') {
        Col = 0, ++N;
      } else if (B == '\n') {
        ASSERT_LT(Row + 1, Rows) << "a line feed at the foot would scroll";
        ++Row, ++N;
      } else if (B == 0x1b) {
        ASSERT_EQ(Bytes[N + 1], '[');
        N += 2;
        std::vector<int> Numbers{0};
        bool Any = false;
        while (Bytes[N] == ';' || (Bytes[N] >= '0' && Bytes[N] <= '9')) {
          if (Bytes[N] == ';') {
            Numbers.push_back(0);
          } else {
            Numbers.back() = 10 * Numbers.back() + (Bytes[N] - '0');
            Any = true;
          }
          ++N;
        }
        const char Final = Bytes[N++];
        if (Final == 'H') {
          Row = Any ? Numbers[0] - 1 : 0;
          Col = Numbers.size() > 1 ? Numbers[1] - 1 : 0;
        } else if (Final == 'r') {
          // The scroll region, and the cursor to the top left.
          Top = Any ? Numbers[0] - 1 : 0;
          Bottom = Numbers.size() > 1 ? Numbers[1] - 1 : -1;
          ASSERT_TRUE(Bottom < 0 || (Top < Bottom && Bottom < Rows));
          Row = Col = 0;
        } else if (Final == 'L' || Final == 'M') {
          // Lines inserted or deleted at the cursor's row, within the region; new lines are blank
          // in the background in force.
          const int Count = Any ? Numbers[0] : 1, Last = Bottom < 0 ? Rows - 1 : Bottom;
          ASSERT_TRUE(Row >= Top && Row <= Last);
          for (int K = 0; K < Count; ++K) {
            if (Final == 'L') {
              for (int R = Last; R > Row; --R)
                std::copy_n(&Screen[static_cast<size_t>(R - 1) * Columns], Columns,
                            &Screen[static_cast<size_t>(R) * Columns]);
              std::fill_n(&Screen[static_cast<size_t>(Row) * Columns], Columns, Cell{' ', Fore, Back});
            } else {
              for (int R = Row; R < Last; ++R)
                std::copy_n(&Screen[static_cast<size_t>(R + 1) * Columns], Columns,
                            &Screen[static_cast<size_t>(R) * Columns]);
              std::fill_n(&Screen[static_cast<size_t>(Last) * Columns], Columns, Cell{' ', Fore, Back});
            }
          }
          Col = 0;
        } else if (Final == 'C') {
          Col = std::min(Columns - 1, Col + (Any ? Numbers[0] : 1));
        } else {
          ASSERT_EQ(Final, 'm');
          for (int Sgr : Numbers) {
            if (Sgr == 0) {
              Fore = Back = Plain;
            } else if ((Sgr >= 40 && Sgr <= 47) || Sgr >= 100) {
              Back = Colour(Sgr - 10);
            } else {
              Fore = Colour(Sgr);
            }
          }
        }
        ASSERT_TRUE(Row >= 0 && Row < Rows && Col >= 0 && Col < Columns);
      } else {
        char32_t Code = B;
        int Length = 1;
        if (B >= 0xE0) {
          Code = B & 0x0F, Length = 3;
        } else if (B >= 0xC0) {
          Code = B & 0x1F, Length = 2;
        }
        for (int K = 1; K < Length; ++K) Code = (Code << 6) | (static_cast<uint8_t>(Bytes[N + K]) & 0x3F);
        N += Length;
        Screen[static_cast<size_t>(Row) * Columns + Col] = {Code, Fore, Back};
        if (Col + 1 < Columns) ++Col;
      }
    }
  }
};

// True when the model shows Cell: its character, and the colours that show.
bool Shows(const Model::Cell& Got, const TextCell& Cell) {
  const uint8_t Char = Cell.Char == 0 ? ' ' : Cell.Char;
  if (Got.Code != platform::Cp437ToUnicode(Char)) return false;
  const bool Fore = Char != ' ' && Char != 0xFF, Back = Char != 0xDB;
  return (!Fore || Got.Fore == Cell.Fore) && (!Back || Got.Back == Cell.Back);
}

TEST(TermFrameTest, RowsThatMoveByAFewAreSentAsAScrollOfTheirBand) {
  // Twelve rows of text and a status row below them; the text moves a line down (Up pressed) and
  // back up, and the status row changes.
  constexpr int Columns = 20, Rows = 13;
  const auto Screen = [&](int Top) {
    std::vector<TextCell> Plane;
    for (int R = 0; R < Rows - 1; ++R) {
      std::string Text = "line " + std::to_string(Top + R);
      Text.resize(Columns, ' ');
      for (const TextCell& C : Cells(Text)) Plane.push_back(C);
    }
    std::string Status = "lines " + std::to_string(Top);
    Status.resize(Columns, ' ');
    for (const TextCell& C : Cells(Status, 7)) Plane.push_back(C);
    return Plane;
  };
  for (const auto& [From, To, Moves] : {std::tuple{10, 9, "\x1b[0m\x1b[1;12r\x1b[1H\x1b[L\x1b[r"},
                                        std::tuple{9, 10, "\x1b[0m\x1b[1;12r\x1b[1H\x1b[M\x1b[r"},
                                        std::tuple{10, 13, "\x1b[0m\x1b[1;12r\x1b[1H\x1b[3M\x1b[r"}}) {
    SCOPED_TRACE(std::to_string(From) + " to " + std::to_string(To));
    std::vector<TextCell> Shown = Screen(From);
    const std::vector<TextCell> Wanted = Screen(To);
    TermState State{0, 0, 15, 0};
    const std::string Bytes = Encode(Shown, Wanted, Columns, Columns, Rows, false, State);
    EXPECT_EQ(Bytes.rfind(Moves, 0), 0u) << testing::PrintToString(Bytes);
    // Beyond the move: the rows it left and the status row, not the rows that moved.
    EXPECT_LT(Bytes.size(), 6u * Columns) << testing::PrintToString(Bytes);
    EXPECT_EQ(Shown.size(), Wanted.size());
    for (size_t N = 0; N < Wanted.size(); ++N) ASSERT_TRUE(platform::LookAlike(Shown[N], Wanted[N])) << N;
  }
  // A page's move keeps too few rows to be worth one.
  std::vector<TextCell> Shown = Screen(10);
  TermState State{0, 0, 15, 0};
  EXPECT_EQ(Encode(Shown, Screen(21), Columns, Columns, Rows, false, State).find("r"), std::string::npos);
}

// A terminal wider than the frame: the lines a move brings in span the terminal's whole width, and
// the cells right of the frame, which no frame sends again, must keep the colours the clear gave
// them whatever background the frame last had in force.
TEST(TermFrameTest, AScrollLeavesTheCellsRightOfTheFrameInPlainColours) {
  constexpr int Columns = 8, Rows = 6, Wider = 12;
  const auto Screen = [&](int Top) {
    std::vector<TextCell> Plane;
    for (int R = 0; R < Rows; ++R) {
      std::string Text = "row " + std::to_string(Top + R);
      Text.resize(Columns, ' ');
      for (const TextCell& C : Cells(Text, 15, R == Rows - 1 ? 1 : 0)) Plane.push_back(C);
    }
    return Plane;
  };
  for (const auto& [To, Bytes] :
       {std::pair{9, "\x1b[0m\x1b[1;5r\x1b[1H\x1b[L\x1b[r\x1b[97;40mrow 9   \x1b[6;6H\x1b[44m4"},
        std::pair{11, "\x1b[0m\x1b[1;5r\x1b[1H\x1b[M\x1b[r\x1b[5H\x1b[97;40mrow 15  \x1b[6;6H\x1b[44m6"}}) {
    SCOPED_TRACE(To);
    Model Terminal(Wider, Rows);
    std::vector<TextCell> Shown(static_cast<size_t>(Columns) * Rows);
    TermState State;
    Terminal.Play(Encode(Shown, Screen(10), Columns, Columns, Rows, true, State));
    ASSERT_EQ(State.Back, 1) << "the status row's blue last in force";
    const std::string Sent = Encode(Shown, Screen(To), Columns, Columns, Rows, false, State);
    EXPECT_EQ(Sent, Bytes);
    Terminal.Play(Sent);
    for (int R = 0; R < Rows; ++R)
      for (int C = Columns; C < Wider; ++C)
        EXPECT_EQ(Terminal.Screen[static_cast<size_t>(R) * Wider + C].Back, Model::Plain) << R << "," << C;
  }
}

TEST(TermFrameTest, RandomFramesBringTheTerminalToTheWantedCells) {
  std::mt19937 Random(1234);
  constexpr int Columns = 13, Rows = 7;
  const uint8_t Chars[] = {' ', 0, 0xFF, 'a', 'b', 0xDB, 0xB3, 0x01, 0xE0};
  const auto AnyCell = [&] {
    return TextCell{Chars[Random() % sizeof Chars], static_cast<uint8_t>(Random() % 16),
                    static_cast<uint8_t>(Random() % 16)};
  };
  for (int Round = 0; Round < 300; ++Round) {
    Model Terminal(Columns, Rows);
    std::vector<TextCell> Shown(Columns * Rows), Wanted(Columns * Rows);
    for (int N = 0; N < Columns * Rows; ++N) {
      Shown[N] = AnyCell();
      Wanted[N] = Random() % 3 == 0 ? AnyCell() : Shown[N];
    }
    if (Round % 3 == 1) {
      // A band of rows moved by a few, as a line up or down or a wheel's step moves the view, with
      // a changed row or cell here and there.
      const int Shift = static_cast<int>(Random() % 7) - 3;
      for (int R = 0; R < Rows; ++R) {
        const int From = R - Shift;
        for (int C = 0; C < Columns; ++C)
          Wanted[R * Columns + C] =
              From >= 0 && From < Rows && Random() % 40 != 0 ? Shown[From * Columns + C] : AnyCell();
      }
    }
    const bool All = Round % 5 == 0;
    TermState State;
    if (!All) {
      // The terminal shows Shown; what the encoder knows of its state is right, or not known.
      for (int N = 0; N < Columns * Rows; ++N) {
        const TextCell& C = Shown[N];
        Terminal.Screen[N] = {platform::Cp437ToUnicode(C.Char == 0 ? ' ' : C.Char), C.Fore, C.Back};
      }
      Terminal.Col = Random() % Columns, Terminal.Row = Random() % Rows;
      Terminal.Fore = Random() % 16, Terminal.Back = Random() % 16;
      if (Random() % 2) State = {Terminal.Col, Terminal.Row, Terminal.Fore, Terminal.Back};
    }
    const std::vector<TextCell> Before = Shown;
    const std::string Bytes = Encode(Shown, Wanted, Columns, Columns, Rows, All, State);
    Terminal.Play(Bytes);
    for (int N = 0; N < Columns * Rows; ++N)
      ASSERT_TRUE(Shows(Terminal.Screen[N], Wanted[N]))
          << "round " << Round << ", cell " << N << ": " << testing::PrintToString(Bytes);
    if (State.CursorRow >= 0) {
      EXPECT_EQ(State.CursorRow, Terminal.Row) << Round;
    }
    if (State.CursorCol >= 0) {
      EXPECT_EQ(State.CursorCol, Terminal.Col) << Round;
    }
    if (State.Fore >= 0) {
      EXPECT_EQ(State.Fore, Terminal.Fore) << Round;
    }
    if (State.Back >= 0) {
      EXPECT_EQ(State.Back, Terminal.Back) << Round;
    }
  }
}

}  // namespace
