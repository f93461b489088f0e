// What find (and every other search of the lines) looks for, compiled once: a plain text or a
// regular expression, and the places in a line's characters that match it.
//
// The characters are PC characters, one byte each (code page 437 values), as the store holds a
// line and as LineSource::Characters gives a row: the default mode's stored characters (tabs
// already spaces), or a whole file's line decoded to PC characters with each tab kept as the one
// character 09h (lines/filefind.cc does that for a regular expression). A line end is never among
// them; a match never crosses one.
//
// Both kinds fold case as plain find always has: each character through the PC character set's
// upper-case table (platform::UpCaseBytes), so "a" matches "A", "ä" matches "Ä", and "è" matches
// "E", the same in every mode. A regular expression has the syntax of RE2 (grep -E's with \d, \w,
// \s, \b, non-greedy repeats and (?:...)); `^` and `$` are the start and end of the characters
// given (of a line, where the caller gives a whole one), and every input takes linear time. It
// has no backreferences and no look-around; Compile refuses them by name.
//
// A compiled pattern is immutable: several threads may match with it at once. Matching allocates
// nothing of its own; the caller gives the room (PatternScratch) that a regular expression's
// characters are re-encoded into, one per thread. The engine builds its automaton's states lazily
// on the first lines it sees, within a fixed bound, under its own lock.
#ifndef QUILBY_LINES_PATTERN_H_
#define QUILBY_LINES_PATTERN_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "lines/textmatch.h"

namespace re2 {
class RE2;
}

namespace lines {

// Why a text does not compile, as the notice says it: "Regex: " and the reason.
constexpr size_t MaxPatternReason = 72;
struct PatternError {
  char Text[MaxPatternReason] = {};
  uint8_t Length = 0;
  std::string_view View() const { return {Text, Length}; }
};

// One match: Count characters from First (0-based) in the characters given.
struct MatchSpan {
  size_t First = 0;
  size_t Count = 0;
};

// The room a regular expression re-encodes characters into: each PC character takes up to 3 bytes.
constexpr size_t MaxScratchCharacters = 64 * 1024;
struct PatternScratch {
  uint8_t Bytes[3 * MaxScratchCharacters + 8];
};

class Pattern {
 public:
  Pattern();
  ~Pattern();
  Pattern(Pattern&&) noexcept;
  Pattern& operator=(Pattern&&) noexcept;
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  // Compiles Text by its kind. False, with Error saying why and the pattern as it was, when a
  // regular expression does not compile; an empty text compiles to the empty pattern, which
  // matches nothing.
  bool Compile(const FindText& Text, PatternError& Error);

  bool Empty() const { return Text.Length == 0; }
  FindKind Kind() const { return Text.Kind; }
  const FindText& Source() const { return Text; }

  // The first match in Chars[0, Count), leftmost (and for a regular expression, the one its
  // leftmost-first rule gives); false when there is none. An empty match counts (so "x*" is in
  // every line), with Count 0. AtStart and AtEnd: the characters begin and end where the line
  // does; when not, `^` and `$` do not match at that edge (a row's characters from some column on,
  // or a piece of a long line). A regular expression looks at no more than MaxScratchCharacters
  // of them (the caller gives a longer line in overlapping pieces).
  bool First(const uint8_t* Chars, size_t Count, PatternScratch& Scratch, MatchSpan& Found,
             bool AtStart = true, bool AtEnd = true) const;

  // Whether Chars[0, Count) holds a match.
  bool Holds(const uint8_t* Chars, size_t Count, PatternScratch& Scratch) const {
    MatchSpan Unused;
    return First(Chars, Count, Scratch, Unused);
  }

  // Every match in Chars[0, Count), left to right and not overlapping, up to Max of them into
  // Spans; returns how many. The empty matches of a regular expression are left out (nothing to
  // show). AtStart and AtEnd as for First.
  size_t Every(const uint8_t* Chars, size_t Count, bool AtStart, bool AtEnd, PatternScratch& Scratch,
               MatchSpan* Spans, size_t Max) const;

  // For a regular expression only: the first match in a block of several lines that are all ASCII
  // with LF alone at their ends (Block[0, Count), no CR, nothing at or above 80h), searched as it
  // stands, with no copy; `^` and `$` hold at each line's start and end. MatchAt is the offset of
  // the match's first byte. Block[0] must start a line.
  bool FirstInAsciiBlock(const uint8_t* Block, size_t Count, size_t& MatchAt) const;

 private:
  // The regular expression's search in Chars[0, Count) from character From on.
  bool RegexFrom(const uint8_t* Chars, size_t Count, size_t From, bool AtStart, bool AtEnd,
                 PatternScratch& Scratch, MatchSpan& Found) const;

  FindText Text;
  uint8_t Folded[MaxFindLength] = {};
  std::unique_ptr<re2::RE2> Regex;
};

}  // namespace lines

#endif  // QUILBY_LINES_PATTERN_H_
