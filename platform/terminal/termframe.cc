#include "platform/terminal/termframe.h"

#include <array>
#include <cstring>

#include "platform/charset/cp437.h"
#include "platform/charset/palette.h"

namespace platform {
namespace {

// The longest sequences: a cursor position "ESC [ rrrrr ; ccccc H", a colour pair
// "ESC [ 107 ; 107 m" and a character of three UTF-8 bytes.
constexpr size_t MaxMoveBytes = 14, MaxColourBytes = 10, MaxCharBytes = MaxCp437Utf8Bytes;
// A gap of unchanged cells is written over when that is no longer than this many bytes would be
// for the move over it; written-over cells cost their characters' bytes.
constexpr int MaxGapCells = 8;

// The ANSI colour number of each PC colour 0..7 (the PC has blue where ANSI has red).
constexpr const int (&AnsiOf)[8] = TerminalColourOrder;

int ForeSgr(int Colour) { return Colour < 8 ? 30 + AnsiOf[Colour] : 90 + AnsiOf[Colour - 8]; }
int BackSgr(int Colour) { return Colour < 8 ? 40 + AnsiOf[Colour] : 100 + AnsiOf[Colour - 8]; }

// Four bytes, so that a character is put with one four-byte store: the buffer has a spare byte at
// its end for the length that goes out with it (and is written over by what follows).
struct Utf8Char {
  char Bytes[MaxCharBytes];
  uint8_t Length;
};
static_assert(sizeof(Utf8Char) == 4);

// Built once when the program starts: the code page's table is not a constant expression.
std::array<Utf8Char, 256> MakeUtf8Table() {
  std::array<Utf8Char, 256> Table{};
  for (int Byte = 0; Byte < 256; ++Byte) {
    uint8_t Bytes[MaxCp437Utf8Bytes];
    Utf8Char& C = Table[Byte];
    C.Length = static_cast<uint8_t>(Cp437ToUtf8(static_cast<uint8_t>(Byte), Bytes));
    for (size_t I = 0; I < C.Length; ++I) C.Bytes[I] = static_cast<char>(Bytes[I]);
  }
  return Table;
}
const std::array<Utf8Char, 256> Utf8Of = MakeUtf8Table();

// A blank shows no character colour; a full block no background. Looked up, not tested: text
// mixes blanks and letters too irregularly for a branch to guess.
constexpr uint8_t ShowsForeBit = 1, ShowsBackBit = 2;
constexpr std::array<uint8_t, 256> MakeShows() {
  std::array<uint8_t, 256> Shows{};
  for (int Char = 0; Char < 256; ++Char) {
    Shows[Char] =
        (ShowsNoCharacter(static_cast<uint8_t>(Char)) ? 0 : ShowsForeBit) | (Char == 0xDB ? 0 : ShowsBackBit);
  }
  return Shows;
}
constexpr std::array<uint8_t, 256> Shows = MakeShows();

uint8_t ShownChar(uint8_t Char) { return Char == 0x00 ? ' ' : Char; }

// The colours of Cell that must be in force to send it: -1 where any will do.
int ForeNeeded(const TextCell& Cell) { return Shows[Cell.Char] & ShowsForeBit ? Cell.Fore & 0x0F : -1; }
int BackNeeded(const TextCell& Cell) { return Shows[Cell.Char] & ShowsBackBit ? Cell.Back & 0x0F : -1; }

bool ColoursInForce(unsigned Char, int Fore, int Back, const TermState& State) {
  const unsigned Differ = (Fore != State.Fore ? ShowsForeBit : 0) | (Back != State.Back ? ShowsBackBit : 0);
  return (Shows[Char] & Differ) == 0;
}

bool ColoursInForce(const TextCell& Cell, const TermState& State) {
  return ColoursInForce(Cell.Char, Cell.Fore & 0x0F, Cell.Back & 0x0F, State);
}

char* PutNumber(char* Out, int Value) {
  char Digits[12];
  int Count = 0;
  do {
    Digits[Count++] = static_cast<char>('0' + Value % 10);
    Value /= 10;
  } while (Value > 0);
  while (Count > 0) *Out++ = Digits[--Count];
  return Out;
}

int NumberBytes(int Value) {
  return Value < 10 ? 1 : Value < 100 ? 2 : Value < 1000 ? 3 : Value < 10000 ? 4 : 5;
}

// The cheapest way from the cursor in State to (Col, Row), written to Out.
char* MoveTo(char* Out, TermState State, int Col, int Row) {
  // ESC [ row H, or ESC [ row ; col H.
  const int PositionBytes = 3 + NumberBytes(Row + 1) + (Col > 0 ? 1 + NumberBytes(Col + 1) : 0);
  if (State.CursorRow == Row && State.CursorCol >= 0 && State.CursorCol < Col) {
    // ESC [ C, or ESC [ n C.
    const int Ahead = Col - State.CursorCol;
    if (3 + (Ahead > 1 ? NumberBytes(Ahead) : 0) <= PositionBytes) {
      *Out++ = '\x1b';
      *Out++ = '[';
      if (Ahead > 1) Out = PutNumber(Out, Ahead);
      *Out++ = 'C';
      return Out;
    }
  }
  if (State.CursorRow >= 0 && State.CursorRow + 1 == Row && Col == 0) {
    *Out++ = '\r';
    *Out++ = '\n';
    return Out;
  }
  *Out++ = '\x1b';
  *Out++ = '[';
  if (Row == 0 && Col == 0) {
    *Out++ = 'H';
    return Out;
  }
  Out = PutNumber(Out, Row + 1);
  if (Col > 0) {
    *Out++ = ';';
    Out = PutNumber(Out, Col + 1);
  }
  *Out++ = 'H';
  return Out;
}

// Sets the colours of Cell that show and differ from Fore and Back, which follow.
char* SetColours(char* Out, int& InForceFore, int& InForceBack, const TextCell& Cell) {
  const int Fore = ForeNeeded(Cell), Back = BackNeeded(Cell);
  const bool NewFore = Fore >= 0 && Fore != InForceFore, NewBack = Back >= 0 && Back != InForceBack;
  if (!NewFore && !NewBack) return Out;
  *Out++ = '\x1b';
  *Out++ = '[';
  if (NewFore) {
    Out = PutNumber(Out, ForeSgr(Fore));
    InForceFore = Fore;
  }
  if (NewFore && NewBack) *Out++ = ';';
  if (NewBack) {
    Out = PutNumber(Out, BackSgr(Back));
    InForceBack = Back;
  }
  *Out++ = 'm';
  return Out;
}

char* PutChar(char* Out, uint8_t Char) {
  const Utf8Char& C = Utf8Of[ShownChar(Char)];
  std::memcpy(Out, &C, sizeof C);
  return Out + C.Length;
}

}  // namespace

bool LookAlike(const TextCell& A, const TextCell& B) {
  if (ShownChar(A.Char) != ShownChar(B.Char)) return false;
  return ForeNeeded(A) == ForeNeeded(B) && BackNeeded(A) == BackNeeded(B);
}

namespace {

bool RowsAlike(const TextCell* A, const TextCell* B, int Columns) {
  for (int Col = 0; Col < Columns; ++Col) {
    if (!LookAlike(A[Col], B[Col])) return false;
  }
  return true;
}

// The terminal's own colours, as the screen's clear leaves them.
constexpr char PlainColours[] = "\x1b[0m";
constexpr size_t PlainColoursBytes = sizeof PlainColours - 1;

// A band of rows that moves as a whole: terminal rows [Top, Bottom] move down by Shift rows (up
// when it is negative); the rows the move leaves have colours that are not known, and are sent
// whole.
struct Scroll {
  int Top = 0, Bottom = -1, Shift = 0;
  int EmptyFrom = 0, EmptyTo = 0;  // the rows the move leaves, [EmptyFrom, EmptyTo)
};

// A move by a few rows (a line up or down, a wheel's step) is cheaper sent as one than row by row:
// the longest band of wanted rows that the shown rows hold a few rows off, when it saves at least
// this many rows beyond those the move leaves to be sent again.
constexpr int MostScrollRows = 3;
constexpr int LeastScrollSaving = 2;

bool FindScroll(const TextCell* Shown, const TextCell* Wanted, int Stride, int Columns, int Rows,
                Scroll& Best) {
  const auto RowOf = [&](const TextCell* Plane, int Row) {
    return Plane + static_cast<size_t>(Row) * Stride;
  };
  // Most frames change a row or two in place (the row below the view, a highlight): with too few
  // changed rows no move can save enough, and none is looked for.
  int Changed = 0;
  for (int R = 0; R < Rows && Changed <= LeastScrollSaving; ++R)
    Changed += RowsAlike(RowOf(Wanted, R), RowOf(Shown, R), Columns) ? 0 : 1;
  if (Changed <= LeastScrollSaving) return false;
  int BestSaving = LeastScrollSaving - 1;
  for (int Step = 1; Step <= MostScrollRows; ++Step) {
    for (const int Shift : {Step, -Step}) {
      // Runs of wanted rows R that the shown row R - Shift holds.
      const int First = Shift > 0 ? Shift : 0, Last = Shift > 0 ? Rows - 1 : Rows - 1 + Shift;
      int RunStart = -1, Gain = 0;
      for (int R = First; R <= Last + 1; ++R) {
        const bool Held = R <= Last && RowsAlike(RowOf(Wanted, R), RowOf(Shown, R - Shift), Columns);
        if (Held) {
          if (RunStart < 0) RunStart = R, Gain = 0;
          if (!RowsAlike(RowOf(Wanted, R), RowOf(Shown, R), Columns)) ++Gain;
          continue;
        }
        if (RunStart >= 0 && Gain - Step > BestSaving) {
          BestSaving = Gain - Step;
          const int RunEnd = R - 1;
          Best.Shift = Shift;
          if (Shift > 0) {
            Best.Top = RunStart - Shift, Best.Bottom = RunEnd;
            Best.EmptyFrom = Best.Top, Best.EmptyTo = RunStart;
          } else {
            Best.Top = RunStart, Best.Bottom = RunEnd - Shift;
            Best.EmptyFrom = RunEnd + 1, Best.EmptyTo = Best.Bottom + 1;
          }
        }
        RunStart = -1;
      }
    }
  }
  return BestSaving >= LeastScrollSaving;
}

// Writes the move: plain colours, the band as the terminal's scroll region, lines inserted (or
// deleted) at its top, the region back to the whole screen, which leaves the cursor at the top
// left. The lines the terminal brings in take the background in force across its whole width, and
// the columns right of the frame are never sent again: in plain colours they show as the clear
// left them. Moves the shown rows alike; no colour is in force after it.
char* PutScroll(char* Out, const Scroll& S, TextCell* Shown, int Stride, int Columns) {
  const auto PutCsi = [&](int A, int B, char Final) {
    *Out++ = '\x1b';
    *Out++ = '[';
    if (A > 0) Out = PutNumber(Out, A);
    if (B > 0) {
      *Out++ = ';';
      Out = PutNumber(Out, B);
    }
    *Out++ = Final;
  };
  const int Count = S.Shift > 0 ? S.Shift : -S.Shift;
  std::memcpy(Out, PlainColours, PlainColoursBytes);
  Out += PlainColoursBytes;
  PutCsi(S.Top + 1, S.Bottom + 1, 'r');
  PutCsi(S.Top + 1, 0, 'H');
  PutCsi(Count > 1 ? Count : 0, 0, S.Shift > 0 ? 'L' : 'M');
  PutCsi(0, 0, 'r');
  const size_t RowBytes = static_cast<size_t>(Columns) * sizeof(TextCell);
  if (S.Shift > 0) {
    for (int R = S.Bottom; R >= S.Top + Count; --R)
      std::memcpy(Shown + static_cast<size_t>(R) * Stride, Shown + static_cast<size_t>(R - Count) * Stride,
                  RowBytes);
  } else {
    for (int R = S.Top; R + Count <= S.Bottom; ++R)
      std::memcpy(Shown + static_cast<size_t>(R) * Stride, Shown + static_cast<size_t>(R + Count) * Stride,
                  RowBytes);
  }
  return Out;
}

// Bytes a scroll takes at most: the colours' reset and four sequences with two numbers of five
// digits each.
constexpr size_t MaxScrollBytes = PlainColoursBytes + 4 * 14;

}  // namespace

size_t FrameCapacity(int Columns, int Rows) {
  return static_cast<size_t>(Columns) * Rows * (MaxMoveBytes + MaxColourBytes + MaxCharBytes) +
         MaxScrollBytes + sizeof(Utf8Char);
}

size_t EncodeFrame(TextCell* Shown, const TextCell* Wanted, int Stride, int Columns, int Rows, bool All,
                   TermState& State, char* Out) {
  char* const Start = Out;
  // Plain locals whose address is never taken: stores through Out may alias anything in memory,
  // and would make the compiler read a record's fields again after every character.
  int CursorCol = State.CursorCol, CursorRow = State.CursorRow, InForceFore = State.Fore,
      InForceBack = State.Back;
  Scroll Moved;
  if (!All && Rows > 2 * LeastScrollSaving && FindScroll(Shown, Wanted, Stride, Columns, Rows, Moved)) {
    Out = PutScroll(Out, Moved, Shown, Stride, Columns);
    CursorCol = CursorRow = 0;
    InForceFore = InForceBack = -1;
  }
  for (int Row = 0; Row < Rows; ++Row) {
    TextCell* const ShownRow = Shown + static_cast<size_t>(Row) * Stride;
    const TextCell* const WantedRow = Wanted + static_cast<size_t>(Row) * Stride;
    const bool Whole = All || (Row >= Moved.EmptyFrom && Row < Moved.EmptyTo);
    for (int Col = 0; Col < Columns; ++Col) {
      // The fields one by one: a copy of the three-byte record would be read back through memory.
      const TextCell& Cell = WantedRow[Col];
      const unsigned Char = Cell.Char;
      const int Fore = Cell.Fore & 0x0F, Back = Cell.Back & 0x0F;
      if (!Whole && LookAlike(ShownRow[Col], Cell)) continue;
      if (CursorRow != Row || CursorCol != Col) {
        const TermState Now{CursorCol, CursorRow, InForceFore, InForceBack};
        // A short gap of cells already right, in the colours in force, is cheaper to write again
        // than to move over.
        bool Rewrite = false;
        if (CursorRow == Row && CursorCol >= 0 && CursorCol < Col && Col - CursorCol <= MaxGapCells) {
          int Bytes = 0;
          Rewrite = true;
          for (int Gap = CursorCol; Gap < Col && Rewrite; ++Gap) {
            Rewrite = ColoursInForce(WantedRow[Gap], Now);
            Bytes += Utf8Of[ShownChar(WantedRow[Gap].Char)].Length;
          }
          const int Ahead = Col - CursorCol;
          Rewrite = Rewrite && Bytes <= 3 + (Ahead > 1 ? NumberBytes(Ahead) : 0);
        }
        if (Rewrite) {
          for (int Gap = CursorCol; Gap < Col; ++Gap) Out = PutChar(Out, WantedRow[Gap].Char);
        } else {
          Out = MoveTo(Out, Now, Col, Row);
        }
      }
      const unsigned Differ =
          (Fore != InForceFore ? ShowsForeBit : 0) | (Back != InForceBack ? ShowsBackBit : 0);
      if (Shows[Char] & Differ) Out = SetColours(Out, InForceFore, InForceBack, Cell);
      Out = PutChar(Out, static_cast<uint8_t>(Char));
      ShownRow[Col] =
          TextCell{static_cast<uint8_t>(Char), static_cast<uint8_t>(Fore), static_cast<uint8_t>(Back)};
      CursorRow = Row;
      // At the last column the cursor stays put (no wrap), or on some terminals waits to wrap: its
      // column is not known. Its row is.
      CursorCol = Col + 1 < Columns ? Col + 1 : -1;
    }
  }
  State = TermState{CursorCol, CursorRow, InForceFore, InForceBack};
  return static_cast<size_t>(Out - Start);
}

}  // namespace platform
