// The characters of one line of a file of any size, as the view shows them from any column: read
// through the line index (lines/lineindex.h), with no cut. Every character takes one column and a
// tab takes the columns up to the next multiple of 8 (with no limit); the bytes become characters by
// the rule of the encoding given (lines/linetext.h). Columns are 1-based.
//
// Only what is asked for is decoded, from the nearest kept position of the same line: a position
// (a character's first column and the byte where it starts) is kept where every request ends and
// every KeptEvery bytes on the way there, for the last lines asked about. So a view that moves
// right by 20 columns decodes 20 columns more, and a line shown again at column 50,000,000 costs
// what it does at column 1 once it has been reached.
//
// With the colour codes read (lines/colourcodes.h), a code takes no column, a column counts the
// characters shown, and each character comes with its colours: a kept position holds the colours in
// force there, so a line read from one is coloured as if read from its start.
//
// Each WideText keeps the positions of one index. Nothing is allocated.
#ifndef QUILBY_LINES_WIDETEXT_H_
#define QUILBY_LINES_WIDETEXT_H_

#include <cstddef>
#include <cstdint>

#include "lines/colourcodes.h"
#include "lines/lineindex.h"
#include "lines/linetext.h"

namespace lines {

// Bytes between the positions kept on the way through a long line.
constexpr uint64_t KeptEvery = uint64_t{1} << 16;

// The kept positions of one index's lines, and the characters read through them.
class WideText {
 public:
  explicit WideText(LineIndex& Of) : Index(Of) {}

  // The characters of line Line from column From (at least 1), at most Max of them, into Out as
  // PC characters; Count is how many were written (0 when the line ends before From). More tells
  // whether the line has characters beyond them. A column inside a tab's expansion starts with the
  // rest of its spaces. Waits for the index as ReadLineBytes does; its result otherwise (NoLine for
  // a line the file does not have, ReadError). With Colours (Max of them), the colour codes are read
  // and each character's colours go there. A line is read with or without them, always the same way.
  IndexResult LineCharacters(uint32_t Line, uint64_t From, TextEncoding Encoding, uint8_t* Out, size_t Max,
                             size_t& Count, bool& More, CharColours* Colours = nullptr);

  // Keeps a position learnt elsewhere (a find's match): the character of Line at Column that starts
  // at byte Byte of the line, by the encoding the lines are read with, with no colours in force;
  // nothing when the index has started again since Generation, whose lines they were.
  void KeepPosition(uint32_t Line, uint64_t Column, uint64_t Byte, uint32_t Generation);

  // Forgets every kept position: its bytes are to be read by another encoding (a position is a
  // column by the encoding it was found with). A new start of the index forgets them by itself.
  void ForgetKeptPositions();

 private:
  // A character's first column and the byte of its line where it starts.
  struct Position {
    uint32_t Line = 0;  // 0: unused
    uint64_t Column = 0;
    uint64_t Byte = 0;
    ColourState Colour;  // in force at Byte, with the colour codes read
  };
  // Positions of the lines last asked about, replaced in turn; a screenful of lines with a few each.
  static constexpr size_t KeptCount = 512;

  IndexResult ReadCharacters(uint32_t Line, uint64_t From, TextEncoding Encoding, uint8_t* Out, size_t Max,
                             size_t& Count, bool& More, CharColours* Colours);
  void Keep(uint32_t Line, uint64_t Column, uint64_t Byte, const ColourState& Colour);
  Position NearestBefore(uint32_t Line, uint64_t Column) const;

  LineIndex& Index;
  Position Kept[KeptCount];
  size_t NextKept = 0;
  uint32_t KeptGeneration = 0;  // the index's start the positions belong to
};

}  // namespace lines

#endif  // QUILBY_LINES_WIDETEXT_H_
