#include "lines/linetext.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "lines/colourcodes.h"
#include "platform/charset/cp437.h"
#include "platform/charset/textrules.h"
#include "platform/os/linerules.h"

// Most lines of most files are plain: no tab and, under Utf8, no byte at or above 80h. Their stored
// text is their first MaxLineLength bytes as they are, so MakeLineText tests as much of the line
// as can be stored for that in one pass of wide words and then copies it in one piece; only a line
// that is not plain goes through the character-by-character rules.

namespace lines {
namespace {

// Ones in every byte's top bit.
constexpr uint64_t HighBits = 0x8080808080808080u;
constexpr uint64_t LowBits = 0x0101010101010101u;

// True when the eight bytes of Word hold no tab and, with HighStops, none at or above 80h.
constexpr bool IsPlainWord(uint64_t Word, uint64_t HighStops) {
  const uint64_t Tabs = Word ^ (LowBits * platform::HorizontalTab);
  // A byte of Tabs is zero exactly where Word holds a tab; this finds whether any is.
  const uint64_t ZeroBytes = (Tabs - LowBits) & ~Tabs & HighBits;
  return ((Word & HighStops) | ZeroBytes) == 0;
}

uint32_t Load4(const uint8_t* P) {
  uint32_t Word;
  std::memcpy(&Word, P, sizeof Word);
  return Word;
}

uint64_t Load8(const uint8_t* P) {
  uint64_t Word;
  std::memcpy(&Word, P, sizeof Word);
  return Word;
}

// True when P[0, Count) holds no tab and, with HighStops, no byte at or above 80h. Reads nothing
// outside that range: the last piece of the range overlaps the one before it.
bool IsPlain(const uint8_t* P, size_t Count, uint64_t HighStops) {
  constexpr unsigned Step = platform::NarrowStep;
  if (Count >= Step) {
    const bool High = HighStops != 0;
    const auto StepIsPlain = [&](const uint8_t* At) {
      return (High ? platform::TabOrHighBits<Step>(At)
                   : platform::EqualBits<Step>(At, platform::HorizontalTab)) == 0;
    };
    size_t Done = 0;
    for (; Count - Done > Step; Done += Step) {
      if (!StepIsPlain(P + Done)) return false;
    }
    return StepIsPlain(P + Count - Step);
  }
  if (Count >= 8) return IsPlainWord(Load8(P), HighStops) && IsPlainWord(Load8(P + Count - 8), HighStops);
  // The upper bytes of Word are zero, which is neither a tab nor high.
  uint64_t Word = 0;
  if (Count >= 4) {
    Word = uint64_t{Load4(P)} | uint64_t{Load4(P + Count - 4)} << 32;
  } else {
    for (size_t I = 0; I < Count; ++I) Word |= uint64_t{P[I]} << (8 * I);
  }
  return IsPlainWord(Word, HighStops);
}

bool IsContinuation(uint8_t C) { return (C & 0xC0) == 0x80; }

// The set's characters above U+007F with their bytes, in the order of their codes.
struct CodeByte {
  char32_t Code;
  uint8_t Byte;
};
using CodeTable = std::array<CodeByte, 128 + 32>;

CodeTable MakeCodeTable() {
  CodeTable Table{};
  size_t Count = 0;
  for (int Byte = 1; Byte < 256; ++Byte) {
    if (Byte >= 0x20 && Byte < 0x7F) continue;  // ASCII stands for itself
    Table[Count++] = {platform::Cp437ToUnicode(static_cast<uint8_t>(Byte)), static_cast<uint8_t>(Byte)};
  }
  std::sort(Table.begin(), Table.begin() + Count,
            [](const CodeByte& A, const CodeByte& B) { return A.Code < B.Code; });
  return Table;
}

// For a line that is not plain, under Utf8 or with the colour codes read: character by character.
// Shown counts the columns, which a colour code does not take.
size_t MakeUtf8Text(const uint8_t* Raw, size_t Length, uint8_t* Out, bool Utf8 = true, bool Colours = false) {
  const uint8_t* P = Raw;
  const uint8_t* const End = Raw + Length;
  size_t Count = 0, Shown = 0;
  while (P < End && Count < MaxLineLength) {
    const uint8_t C = *P;
    if (C == platform::HorizontalTab) {
      const size_t Spaces = std::min<size_t>(platform::NextTabStop(Shown) - Shown, MaxLineLength - Count);
      std::memset(Out + Count, ' ', Spaces);
      Count += Spaces;
      Shown += Spaces;
      ++P;
      continue;
    }
    size_t ColourCode = 0;
    if (Colours && C == Escape) {
      ColourState Ignored;
      bool Unfinished;
      ColourCode = ReadColourCode(P, End, Ignored, Unfinished);
    }
    if (ColourCode > 0) {
      // The code's bytes as far as the line's room goes; a code cut there shows as its characters.
      const size_t Kept = std::min(ColourCode, MaxLineLength - Count);
      std::memcpy(Out + Count, P, Kept);
      Count += Kept;
      P += ColourCode;
      continue;
    }
    ++Shown;
    if (!Utf8) {
      Out[Count++] = C;
      ++P;
    } else {
      size_t Used;
      Out[Count++] = Utf8Character(P, End, Used);
      P += Used;
    }
  }
  return Count;
}

}  // namespace

size_t DecodeUtf8Sequence(const uint8_t* P, const uint8_t* End, char32_t& Code) {
  const uint8_t Lead = P[0];
  size_t Length;
  uint8_t Low = 0x80, High = 0xBF;  // the range of the second byte
  if (Lead >= 0xC2 && Lead <= 0xDF) {
    Length = 2;
  } else if (Lead >= 0xE0 && Lead <= 0xEF) {
    Length = 3;
    if (Lead == 0xE0) Low = 0xA0;   // below it, overlong forms
    if (Lead == 0xED) High = 0x9F;  // above it, the surrogates
  } else if (Lead >= 0xF0 && Lead <= 0xF4) {
    Length = 4;
    if (Lead == 0xF0) Low = 0x90;   // overlong
    if (Lead == 0xF4) High = 0x8F;  // beyond U+10FFFF
  } else {
    return 0;  // a continuation byte, an overlong lead (C0h, C1h) or F5h..FFh
  }
  if (static_cast<size_t>(End - P) < Length || P[1] < Low || P[1] > High) return 0;
  for (size_t I = 2; I < Length; ++I) {
    if (!IsContinuation(P[I])) return 0;
  }
  Code = Lead & (0x7F >> Length);
  for (size_t I = 1; I < Length; ++I) Code = (Code << 6) | (P[I] & 0x3F);
  return Length;
}

uint8_t Utf8CharacterBeyondAscii(const uint8_t* P, const uint8_t* End, size_t& Used) {
  const uint8_t C = P[0];
  uint8_t Byte = C;
  Used = 1;
  if (C >= 0x80) {
    char32_t Code = 0;
    const size_t Sequence = DecodeUtf8Sequence(P, End, Code);
    if (Sequence != 0) {
      Byte = Cp437ByteFor(Code);
      Used = Sequence;
    }
  }
  // A mark is two bytes, CCh 80h..CDh AFh; nothing else that follows a character starts so. A tab
  // takes none: a mark after it stands alone.
  const uint8_t* const Mark = P + Used;
  if (C == platform::HorizontalTab || End - Mark < 2 || (Mark[0] != 0xCC && Mark[0] != 0xCD) ||
      !IsContinuation(Mark[1]))
    return Byte;
  const char32_t MarkCode = (char32_t{Mark[0] & 0x1Fu} << 6) | (Mark[1] & 0x3Fu);
  if (MarkCode > platform::LastCombiningMark) return Byte;
  Used += 2;
  const int Composed = C < 0x80 ? platform::Cp437Composed(C, MarkCode) : -1;
  return Composed >= 0 ? static_cast<uint8_t>(Composed) : Byte;
}

uint8_t Cp437ByteFor(char32_t Code) {
  static const CodeTable Table = MakeCodeTable();
  const auto It = std::lower_bound(Table.begin(), Table.end(), Code,
                                   [](const CodeByte& Entry, char32_t C) { return Entry.Code < C; });
  if (It != Table.end() && It->Code == Code) return It->Byte;
  // A few characters look like one of the set's and are shown as it (Greek beta as the sharp s).
  const int Alias = platform::Cp437FromUnicode(Code);
  return Alias >= 0x80 ? static_cast<uint8_t>(Alias) : StandInByte;
}

size_t MakeLineText(const uint8_t* Raw, size_t Length, TextEncoding Encoding, uint8_t* Out, bool Colours) {
  const size_t Kept = Length < MaxLineLength ? Length : MaxLineLength;
  const uint64_t HighStops = Encoding == TextEncoding::Utf8 ? HighBits : 0;
  if (IsPlain(Raw, Kept, HighStops)) {
    platform::CopyInPieces(Out, Raw, Kept);
    return Kept;
  }
  if (Encoding == TextEncoding::Utf8 || Colours)
    return MakeUtf8Text(Raw, Length, Out, Encoding == TextEncoding::Utf8, Colours);
  return platform::ExpandTabs(Raw, Length, Out, MaxLineLength);
}

}  // namespace lines
