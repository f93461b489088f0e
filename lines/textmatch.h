// The text that find looks for, and how a line's characters are matched against it.
//
// A line holds the text when its characters contain it, with both sides upper-cased through the
// PC character set's table (the one the command loop's FoldKey uses): "a" and "A" match alike,
// "ä" and "Ä" too, and "è" matches "E" since the table takes its accent off.
#ifndef QUILBY_LINES_TEXTMATCH_H_
#define QUILBY_LINES_TEXTMATCH_H_

#include <cstdint>

namespace lines {

// Whether a text is looked for as it stands or is a regular expression.
enum class FindKind : uint8_t { Plain, Regex };

// What a prompt last took with Enter, up to MaxFindLength characters of the PC character set.
// Empty until then.
constexpr uint8_t MaxFindLength = 255;
struct FindText {
  FindKind Kind = FindKind::Plain;
  uint8_t Length = 0;
  uint8_t Chars[MaxFindLength] = {};
};

// Text's characters upper-cased through the PC character set's table, into Folded (Text.Length of
// them).
void FoldText(const FindText& Text, uint8_t* Folded);

// The index of the first place in Chars[0, Length) whose folded characters are Folded[0, Count),
// or -1.
int FindInLine(const uint8_t* Chars, int Length, const uint8_t* Folded, int Count);

}  // namespace lines

#endif  // QUILBY_LINES_TEXTMATCH_H_
