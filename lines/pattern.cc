#include "lines/pattern.h"

#include <re2/re2.h>

#include <cstring>
#include <new>
#include <string>

#include "platform/charset/textrules.h"

// How a regular expression sees the PC characters: the engine folds ASCII case itself, and a
// character at or above 80h is folded through the PC table first, then given to the engine as an
// ASCII letter where the table takes the accent off ("è" as "E"), else as a code point of the
// private use area (U+E080..U+E0FF), which no case folding of the engine touches. The pattern's
// own characters at or above 80h are re-encoded the same way, so that a typed "ä" is the text's
// "ä" and "Ä" and nothing else, whatever the engine's Unicode tables say of the letters the PC
// character set happens to share with it.

namespace lines {
namespace {

// The private use area's first code point stands for character 0.
constexpr char32_t PrivateBase = 0xE000;
// Bytes of one re-encoded character beyond ASCII: EE 82/83 xx.
constexpr size_t PrivateBytes = 3;
// The flag that makes `^` and `$` hold at every line of a block.
constexpr std::string_view MultiLine = "(?m)";
// The engine's memory for one pattern's programs and automata. Two patterns live at a time (the
// find's and the highlight's), well inside --all's 64 MB; an expression whose automaton would
// need more is still matched, by the engine's slower linear-time way.
constexpr int64_t RegexMemory_bytes = 8 << 20;

// Appends character C (a PC character) re-encoded for the engine at Out; returns the bytes written.
inline size_t Encode(uint8_t C, uint8_t* Out) {
  if (C < 0x80) {
    Out[0] = C;
    return 1;
  }
  const uint8_t Upper = platform::UpCaseBytes()[C];
  if (Upper < 0x80) {
    Out[0] = Upper;
    return 1;
  }
  const char32_t Code = PrivateBase + Upper;
  Out[0] = static_cast<uint8_t>(0xE0 | (Code >> 12));
  Out[1] = static_cast<uint8_t>(0x80 | ((Code >> 6) & 0x3F));
  Out[2] = static_cast<uint8_t>(0x80 | (Code & 0x3F));
  return PrivateBytes;
}

// The characters before byte Offset of an encoded text: every byte but the continuation bytes.
inline size_t CharactersBefore(const uint8_t* Encoded, size_t Offset) {
  size_t Count = 0;
  for (size_t I = 0; I < Offset; ++I) Count += (Encoded[I] & 0xC0) != 0x80;
  return Count;
}

void SetError(PatternError& Error, std::string_view Why) {
  constexpr std::string_view Lead = "Regex: ";
  size_t Length = 0;
  for (const char C : Lead) Error.Text[Length++] = C;
  for (const char C : Why) {
    if (Length == MaxPatternReason) break;
    Error.Text[Length++] = C;
  }
  Error.Length = static_cast<uint8_t>(Length);
}

// The construct the engine lacks that Text uses, named for the notice; empty when there is none.
std::string_view Unsupported(const FindText& Text) {
  const uint8_t* C = Text.Chars;
  const int Length = Text.Length;
  for (int I = 0; I + 1 < Length; ++I) {
    if (C[I] == '\\') {
      if (C[I + 1] >= '1' && C[I + 1] <= '9') return "backreferences (\\1) are not supported";
      ++I;  // an escaped character starts nothing
      continue;
    }
    if (C[I] == '(' && C[I + 1] == '?' && I + 2 < Length) {
      const uint8_t Next = C[I + 2];
      if (Next == '=' || Next == '!') return "look-ahead (?= (?! is not supported";
      if (Next == '<' && I + 3 < Length && (C[I + 3] == '=' || C[I + 3] == '!'))
        return "look-behind (?<= (?<! is not supported";
    }
  }
  return {};
}

}  // namespace

Pattern::Pattern() = default;
Pattern::~Pattern() = default;
Pattern::Pattern(Pattern&&) noexcept = default;
Pattern& Pattern::operator=(Pattern&&) noexcept = default;

bool Pattern::Compile(const FindText& From, PatternError& Error) {
  Error = PatternError{};
  if (From.Length == 0 || From.Kind == FindKind::Plain) {
    Regex.reset();
    Text = From;
    for (int I = 0; I < From.Length; ++I) Folded[I] = platform::UpCaseBytes()[From.Chars[I]];
    return true;
  }
  if (const std::string_view Why = Unsupported(From); !Why.empty()) {
    SetError(Error, Why);
    return false;
  }
  // Multi-line, so that a block of whole lines can be searched at once with `^` and `$` at each
  // line; never_nl keeps every match inside one line.
  std::string Expression(MultiLine);
  for (int I = 0; I < From.Length; ++I) {
    uint8_t Encoded[PrivateBytes];
    const size_t Bytes = Encode(From.Chars[I], Encoded);
    Expression.append(reinterpret_cast<const char*>(Encoded), Bytes);
  }
  RE2::Options Options;
  Options.set_encoding(RE2::Options::EncodingUTF8);
  Options.set_case_sensitive(false);
  Options.set_never_nl(true);
  Options.set_log_errors(false);
  Options.set_max_mem(RegexMemory_bytes);
  std::unique_ptr<RE2> Compiled(new (std::nothrow) RE2(Expression, Options));
  if (Compiled == nullptr) {
    SetError(Error, "out of memory");
    return false;
  }
  if (!Compiled->ok()) {
    // The engine quotes the expression it was given: the multi-line flag is not the user's.
    std::string Why = Compiled->error();
    if (const size_t Flag = Why.find(MultiLine); Flag != std::string::npos) Why.erase(Flag, MultiLine.size());
    SetError(Error, Why);
    return false;
  }
  // The engine builds its reversed program (which finds where a match starts) when it is first
  // needed: here, so that the first redraw that shows the matches does not. Only the automata's
  // states are then built as lines are seen.
  (void)Compiled->ReverseProgramSize();
  Regex = std::move(Compiled);
  Text = From;
  return true;
}

namespace {

// Chars re-encoded for the engine into Scratch, with a stand-in character of the line's at each
// edge that is not the line's own, so that `^` and `$` do not match there (a space, so that `\b`
// takes that edge as a word's).
struct Encoded {
  re2::StringPiece Whole;
  size_t Begin = 0, End = 0;  // the bytes of the characters given
  bool Ascii = true;          // each character one byte: offsets are characters
};

Encoded EncodeFor(const uint8_t* Chars, size_t& Count, bool AtStart, bool AtEnd, PatternScratch& Scratch) {
  if (Count > MaxScratchCharacters) {
    Count = MaxScratchCharacters;
    AtEnd = false;
  }
  Encoded E;
  uint8_t* Out = Scratch.Bytes;
  size_t Length = 0;
  if (!AtStart) Out[Length++] = ' ';
  E.Begin = Length;
  for (size_t I = 0; I < Count; ++I) {
    const size_t Bytes = Encode(Chars[I], Out + Length);
    E.Ascii = E.Ascii && Bytes == 1;
    Length += Bytes;
  }
  E.End = Length;
  if (!AtEnd) Out[Length++] = ' ';
  E.Whole = re2::StringPiece(reinterpret_cast<const char*>(Out), Length);
  return E;
}

// The match from byte FromByte of E on, as characters of the text given.
bool SearchEncoded(const RE2& Regex, const Encoded& E, size_t FromByte, MatchSpan& Found, size_t& EndByte) {
  re2::StringPiece Match;
  if (!Regex.Match(E.Whole, FromByte, E.End, RE2::UNANCHORED, &Match, 1)) return false;
  const auto* Base = reinterpret_cast<const uint8_t*>(E.Whole.data());
  const size_t MatchFrom = static_cast<size_t>(Match.data() - E.Whole.data());
  EndByte = MatchFrom + Match.size();
  if (E.Ascii) {
    Found.First = MatchFrom - E.Begin;
    Found.Count = Match.size();
  } else {
    Found.First = CharactersBefore(Base + E.Begin, MatchFrom - E.Begin);
    Found.Count = CharactersBefore(Base + MatchFrom, Match.size());
  }
  return true;
}

}  // namespace

bool Pattern::First(const uint8_t* Chars, size_t Count, PatternScratch& Scratch, MatchSpan& Found,
                    bool AtStart, bool AtEnd) const {
  if (Text.Length == 0) return false;
  if (Regex != nullptr) {
    const Encoded E = EncodeFor(Chars, Count, AtStart, AtEnd, Scratch);
    size_t EndByte;
    return SearchEncoded(*Regex, E, E.Begin, Found, EndByte);
  }
  const int At = FindInLine(Chars, static_cast<int>(Count), Folded, Text.Length);
  if (At < 0) return false;
  Found.First = static_cast<size_t>(At);
  Found.Count = Text.Length;
  return true;
}

size_t Pattern::Every(const uint8_t* Chars, size_t Count, bool AtStart, bool AtEnd, PatternScratch& Scratch,
                      MatchSpan* Spans, size_t Max) const {
  size_t Spanned = 0;
  if (Text.Length == 0) return 0;
  if (Regex != nullptr) {
    const Encoded E = EncodeFor(Chars, Count, AtStart, AtEnd, Scratch);
    size_t FromByte = E.Begin;
    while (Spanned < Max && FromByte <= E.End) {
      MatchSpan Found;
      size_t EndByte;
      if (!SearchEncoded(*Regex, E, FromByte, Found, EndByte)) break;
      if (Found.Count == 0) {
        // On past the character at the empty match, whole.
        if (EndByte >= E.End) break;
        FromByte = EndByte + 1;
        while (FromByte < E.End && (static_cast<uint8_t>(E.Whole[FromByte]) & 0xC0) == 0x80) ++FromByte;
        continue;
      }
      Spans[Spanned++] = Found;
      FromByte = EndByte;
    }
    return Spanned;
  }
  size_t From = 0;
  while (Spanned < Max && From + Text.Length <= Count) {
    const int At = FindInLine(Chars + From, static_cast<int>(Count - From), Folded, Text.Length);
    if (At < 0) break;
    Spans[Spanned].First = From + static_cast<size_t>(At);
    Spans[Spanned].Count = Text.Length;
    From = Spans[Spanned++].First + Text.Length;
  }
  return Spanned;
}

bool Pattern::FirstInAsciiBlock(const uint8_t* Block, size_t Count, size_t& MatchAt) const {
  if (Regex == nullptr) return false;
  const re2::StringPiece Whole(reinterpret_cast<const char*>(Block), Count);
  re2::StringPiece Match;
  if (!Regex->Match(Whole, 0, Count, RE2::UNANCHORED, &Match, 1)) return false;
  MatchAt = static_cast<size_t>(Match.data() - Whole.data());
  return true;
}

}  // namespace lines
