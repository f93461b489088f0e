#include "lines/widetext.h"

#include <cstring>

#include "platform/os/linerules.h"

namespace lines {
namespace {

using platform::HorizontalTab;
constexpr uint8_t Space = 0x20;

// The columns a character at Column (counted from 1) takes: a tab's run up to the next stop.
uint64_t ColumnsOf(uint8_t C, uint64_t Column) {
  return C == HorizontalTab ? platform::NextTabStop(Column - 1) - (Column - 1) : 1;
}

// How many of the Count bytes at P, up to Most, are each a character of one column (no tab, and
// under UTF-8 nothing at or above 80h), eight at a time: a long line of text is passed over at
// the speed of memory, not decoded.
size_t OneColumnRun(const uint8_t* P, size_t Count, uint64_t Most, TextEncoding Encoding) {
  constexpr uint64_t Ones = 0x0101010101010101, Highs = 0x8080808080808080;
  const uint64_t HighMask = Encoding == TextEncoding::Utf8 ? Highs : 0;
  const size_t Limit = Most < Count ? static_cast<size_t>(Most) : Count;
  size_t Run = 0;
  for (; Run + 8 <= Limit; Run += 8) {
    uint64_t Word;
    std::memcpy(&Word, P + Run, sizeof Word);
    const uint64_t Tabs = Word ^ (Ones * HorizontalTab);
    if (((Word & HighMask) | ((Tabs - Ones) & ~Tabs & Highs)) != 0) break;
  }
  while (Run < Limit && P[Run] != HorizontalTab && (HighMask == 0 || P[Run] < 0x80)) ++Run;
  // Under UTF-8 the run's last byte is left to the character reader: a combining mark after it
  // would make one character of the two.
  if (HighMask != 0 && Run > 0) --Run;
  return Run;
}

// The bytes of the line from a byte on, a buffer at a time; a sequence is never cut at the
// buffer's end while the line goes on.
struct LineReader {
  LineReader(LineIndex& In, uint32_t Of, uint64_t From) : Index(In), Line(Of), Next(From) {}
  LineIndex& Index;
  uint32_t Line;
  uint64_t Next;  // the line's byte at Data[Filled]
  uint8_t Data[4096];
  size_t Pos = 0, Filled = 0;
  bool AtEnd = false;
  IndexResult Result = IndexResult::Ok;

  // At least Want bytes (up to the line's end) from Pos on, keeping those not used yet.
  bool Have(size_t Want) {
    if (Filled - Pos >= Want || AtEnd) return Filled > Pos;
    const size_t Left = Filled - Pos;
    for (size_t I = 0; I < Left; ++I) Data[I] = Data[Pos + I];
    Pos = 0;
    Filled = Left;
    size_t Got = 0;
    const IndexResult R = Index.ReadLineBytes(Line, Next, Data + Filled, sizeof Data - Filled, Got);
    if (R != IndexResult::Ok) {
      Result = R;
      AtEnd = true;
    } else if (Got == 0) {
      AtEnd = true;
    }
    Filled += Got;
    Next += Got;
    return Filled > Pos;
  }
  uint64_t ByteAt() const { return Next - (Filled - Pos); }
};
static_assert(sizeof LineReader::Data >= MaxColourCodeBytes, "a colour code is read whole from the buffer");

// The next character at the reader's place: its PC byte and how many bytes it took.
uint8_t NextCharacter(LineReader& R, TextEncoding Encoding, size_t& Used) {
  Used = 1;
  if (Encoding != TextEncoding::Utf8) return R.Data[R.Pos];
  (void)R.Have(MaxUtf8CharacterBytes);  // the rest of a sequence and a mark, when the line has them
  return Utf8Character(R.Data + R.Pos, R.Data + R.Filled, Used);
}

// Reads the colour code at the reader's place into State and passes over it, when one is there; a
// code the buffer cuts short is read again with more of the line.
bool PassColourCode(LineReader& R, ColourState& State) {
  if (R.Data[R.Pos] != Escape) return false;
  for (;;) {
    bool Unfinished;
    const size_t Code = ReadColourCode(R.Data + R.Pos, R.Data + R.Filled, State, Unfinished);
    if (Code > 0) {
      R.Pos += Code;
      return true;
    }
    const size_t Had = R.Filled - R.Pos;
    if (!Unfinished || R.AtEnd) return false;
    (void)R.Have(Had + 1);
    if (R.Filled - R.Pos == Had) return false;  // the line ends there
  }
}

}  // namespace

void WideText::Keep(uint32_t Line, uint64_t Column, uint64_t Byte, const ColourState& Colour) {
  for (Position& P : Kept) {
    if (P.Line == Line && P.Column == Column) return;
  }
  Kept[NextKept] = {Line, Column, Byte, Colour};
  NextKept = (NextKept + 1) % KeptCount;
}

// The kept position of Line furthest on at or before Column; the line's start when none.
WideText::Position WideText::NearestBefore(uint32_t Line, uint64_t Column) const {
  Position Best{Line, 1, 0, {}};
  for (const Position& P : Kept) {
    if (P.Line == Line && P.Column <= Column && P.Column > Best.Column) Best = P;
  }
  return Best;
}

IndexResult WideText::LineCharacters(uint32_t Line, uint64_t From, TextEncoding Encoding, uint8_t* Out,
                                     size_t Max, size_t& Count, bool& More, CharColours* Colours) {
  // Positions are kept for one start of the index: a line of another start is another line.
  const uint32_t Generation = Index.Generation();
  if (Generation != KeptGeneration) {
    ForgetKeptPositions();
    KeptGeneration = Generation;
  }
  const IndexResult Result = ReadCharacters(Line, From, Encoding, Out, Max, Count, More, Colours);
  // A start came meanwhile: what was kept on the way may be of either.
  if (Index.Generation() != Generation) ForgetKeptPositions();
  return Result;
}

void WideText::KeepPosition(uint32_t Line, uint64_t Column, uint64_t Byte, uint32_t Generation) {
  if (Index.Generation() != Generation) return;
  if (Generation != KeptGeneration) {
    ForgetKeptPositions();
    KeptGeneration = Generation;
  }
  if (Column > 1) Keep(Line, Column, Byte, ColourState{});
}

IndexResult WideText::ReadCharacters(uint32_t Line, uint64_t From, TextEncoding Encoding, uint8_t* Out,
                                     size_t Max, size_t& Count, bool& More, CharColours* Colours) {
  Count = 0;
  More = false;
  if (From < 1) From = 1;
  const Position Start = NearestBefore(Line, From);
  LineReader R(Index, Line, Start.Byte);
  uint64_t Column = Start.Column;
  uint64_t LastKept = Start.Byte;
  ColourState Colour = Start.Colour;
  const bool ReadsCodes = Colours != nullptr;
  // Up to From: whole characters are passed over; a tab that reaches past From gives the rest of
  // its spaces.
  while (R.Have(1)) {
    if (ReadsCodes && PassColourCode(R, Colour)) continue;
    // A run of one-column bytes is passed over a word at a time; a colour code's ESC is one of
    // them, so text whose codes are read goes a character at a time.
    const size_t Run =
        ReadsCodes ? 0 : OneColumnRun(R.Data + R.Pos, R.Filled - R.Pos, From - Column, Encoding);
    if (Run > 0) {
      R.Pos += Run;
      Column += Run;
      if (R.ByteAt() - LastKept >= KeptEvery) {
        LastKept = R.ByteAt();
        Keep(Line, Column, LastKept, Colour);
      }
      continue;
    }
    size_t Used;
    const uint8_t C = NextCharacter(R, Encoding, Used);
    const uint64_t Width = ColumnsOf(C, Column);
    if (Column + Width > From) break;
    R.Pos += Used;
    Column += Width;
    if (R.ByteAt() - LastKept >= KeptEvery) {
      LastKept = R.ByteAt();
      Keep(Line, Column, LastKept, Colour);
    }
  }
  if (R.Result != IndexResult::Ok) return R.Result;
  if (!R.Have(1)) return R.Result;  // the line ends before From
  Keep(Line, Column, R.ByteAt(), Colour);
  // Column is now the first column of the character at the reader's place, at or before From.
  while (Count < Max && R.Have(1)) {
    if (ReadsCodes && PassColourCode(R, Colour)) continue;
    size_t Used;
    const uint8_t C = NextCharacter(R, Encoding, Used);
    // A tab's spaces take the colours in force, as a character does.
    const CharColours Shown = Colour.Shown();
    if (C == HorizontalTab) {
      const uint64_t End = Column + ColumnsOf(C, Column);
      const uint64_t First = Column < From ? From : Column;
      uint64_t Spaces = End - First;
      while (Spaces > 0 && Count < Max) {
        if (ReadsCodes) Colours[Count] = Shown;
        Out[Count++] = Space;
        --Spaces;
      }
      if (Spaces > 0) {
        More = true;
        return IndexResult::Ok;
      }
      Column = End;
    } else {
      if (ReadsCodes) Colours[Count] = Shown;
      Out[Count++] = C;
      ++Column;
    }
    R.Pos += Used;
  }
  if (R.Result != IndexResult::Ok) return R.Result;
  // Codes alone after the last character shown are no more to show.
  while (ReadsCodes && R.Have(1) && PassColourCode(R, Colour)) {
  }
  More = R.Have(1);
  return R.Result;
}

void WideText::ForgetKeptPositions() {
  for (Position& P : Kept) P = Position{};
  NextKept = 0;
}

}  // namespace lines
