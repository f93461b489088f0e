#include "lines/widetext.h"

#include "platform/os/linerules.h"

namespace lines {
namespace {

using platform::HorizontalTab;
constexpr uint8_t Space = 0x20;

// The columns a character at Column (counted from 1) takes: a tab's run up to the next stop.
uint64_t ColumnsOf(uint8_t C, uint64_t Column) {
  return C == HorizontalTab ? platform::NextTabStop(Column - 1) - (Column - 1) : 1;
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

// The next character at the reader's place: its PC byte and how many bytes it took.
uint8_t NextCharacter(LineReader& R, TextEncoding Encoding, size_t& Used) {
  Used = 1;
  if (Encoding != TextEncoding::Utf8) return R.Data[R.Pos];
  (void)R.Have(MaxUtf8CharacterBytes);  // the rest of a sequence and a mark, when the line has them
  return Utf8Character(R.Data + R.Pos, R.Data + R.Filled, Used);
}

}  // namespace

void WideText::Keep(uint32_t Line, uint64_t Column, uint64_t Byte) {
  for (Position& P : Kept) {
    if (P.Line == Line && P.Column == Column) return;
  }
  Kept[NextKept] = {Line, Column, Byte};
  NextKept = (NextKept + 1) % KeptCount;
}

// The kept position of Line furthest on at or before Column; the line's start when none.
WideText::Position WideText::NearestBefore(uint32_t Line, uint64_t Column) const {
  Position Best{Line, 1, 0};
  for (const Position& P : Kept) {
    if (P.Line == Line && P.Column <= Column && P.Column > Best.Column) Best = P;
  }
  return Best;
}

IndexResult WideText::LineCharacters(uint32_t Line, uint64_t From, TextEncoding Encoding, uint8_t* Out,
                                     size_t Max, size_t& Count, bool& More) {
  // Positions are kept for one start of the index: a line of another start is another line.
  const uint32_t Generation = Index.Generation();
  if (Generation != KeptGeneration) {
    ForgetKeptPositions();
    KeptGeneration = Generation;
  }
  const IndexResult Result = ReadCharacters(Line, From, Encoding, Out, Max, Count, More);
  // A start came meanwhile: what was kept on the way may be of either.
  if (Index.Generation() != Generation) ForgetKeptPositions();
  return Result;
}

IndexResult WideText::ReadCharacters(uint32_t Line, uint64_t From, TextEncoding Encoding, uint8_t* Out,
                                     size_t Max, size_t& Count, bool& More) {
  Count = 0;
  More = false;
  if (From < 1) From = 1;
  const Position Start = NearestBefore(Line, From);
  LineReader R(Index, Line, Start.Byte);
  uint64_t Column = Start.Column;
  uint64_t LastKept = Start.Byte;
  // Up to From: whole characters are passed over; a tab that reaches past From gives the rest of
  // its spaces.
  while (R.Have(1)) {
    size_t Used;
    const uint8_t C = NextCharacter(R, Encoding, Used);
    const uint64_t Width = ColumnsOf(C, Column);
    if (Column + Width > From) break;
    R.Pos += Used;
    Column += Width;
    if (R.ByteAt() - LastKept >= KeptEvery) {
      LastKept = R.ByteAt();
      Keep(Line, Column, LastKept);
    }
  }
  if (R.Result != IndexResult::Ok) return R.Result;
  if (!R.Have(1)) return R.Result;  // the line ends before From
  Keep(Line, Column, R.ByteAt());
  // Column is now the first column of the character at the reader's place, at or before From.
  while (Count < Max && R.Have(1)) {
    size_t Used;
    const uint8_t C = NextCharacter(R, Encoding, Used);
    if (C == HorizontalTab) {
      const uint64_t End = Column + ColumnsOf(C, Column);
      const uint64_t First = Column < From ? From : Column;
      uint64_t Spaces = End - First;
      while (Spaces > 0 && Count < Max) {
        Out[Count++] = Space;
        --Spaces;
      }
      if (Spaces > 0) {
        More = true;
        return IndexResult::Ok;
      }
      Column = End;
    } else {
      Out[Count++] = C;
      ++Column;
    }
    R.Pos += Used;
  }
  if (R.Result != IndexResult::Ok) return R.Result;
  More = R.Have(1);
  return R.Result;
}

void WideText::ForgetKeptPositions() {
  for (Position& P : Kept) P = Position{};
  NextKept = 0;
}

}  // namespace lines
