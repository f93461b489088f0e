// Find: a text typed at a prompt, and the next (or previous) line that holds it.
//
// The prompt is a box in the middle of the screen, drawn like the marker notice: "Find: ", the
// text and a cursor. It starts with the last text; a character of the PC character set (20h..FFh
// but 7Fh) adds itself, up to MaxFindLength; Backspace takes the last one off; Enter finds; Esc, a
// mouse button or Ctrl-Break closes it without finding. What the box covered is put back.
//
// A line holds the text when its stored characters (tabs expanded, cut to 128) contain it, with
// both sides upper-cased through the PC character set's table (the one FoldKey uses): "a" and "A"
// match alike, "ä" and "Ä" too, and "è" matches "E" since the table takes its accent off. A
// match's line becomes the top line, but never one past LastTopLine (when that is at least 1), so
// that near the file's end a full last screen shows with the match on its row. The first column
// stays when the whole match is in the columns it shows, else it becomes the largest column stop
// (1, 21, ..., 121, 128) at or before the match. The screen is redrawn and the matched characters
// are drawn in colour 0 on a bar of the text colour, until the next redraw draws the view plainly
// again. A text that is in no line gives the notice "TEXT" not found and leaves the view as it was.
//
// Every search looks at every line once, starting next to the last match's line and wrapping round
// the file's end, with that line itself last; once the view has moved since (its top line is not
// the one the match gave), from the top line instead. Lines are read through the store one at a
// time into LineBuffer; nothing else holds a line.
#ifndef QUILBY_LISTER_FIND_H_
#define QUILBY_LISTER_FIND_H_

#include <cstdint>

#include "lister/state.h"

namespace lister {

// Where a search found its text: the line (0 when no line holds it) and the column (1-based) of
// the match's first character.
struct FindMatch {
  uint32_t Line = 0;
  int64_t Column = 0;
};

// Looks for Text through every line once: forward from the line after From up to LineCount, then
// from line 1 up to From; backward from the line before From down to line 1, then from LineCount
// down to From. From is 0..LineCount (0 only in an empty file). An empty Text is in no line. A
// store failure ends the program as a redraw's does.
FindMatch SearchLines(const FindText& Text, uint16_t From, bool Forward);

// Looks for Text in lines First..Last (1 <= First, Last <= LineCount), forward, without wrapping.
FindMatch SearchRange(const FindText& Text, uint16_t First, uint16_t Last);

// The view column that shows Column: the largest column stop at or before it (1, 21, 41, ...; in
// the default mode at most 128).
int64_t ColumnStopFor(int64_t Column);

// Ctrl-Q F and "/": the prompt, then a forward search for what it took.
void OpenFind();
// F3, Ctrl-L and "n": the next line with the last text; the prompt when there is none yet.
void FindNext();
// Shift-F3 and "N": the previous line with the last text; the prompt (searching backward) when
// there is none yet.
void FindPrevious();

}  // namespace lister

#endif  // QUILBY_LISTER_FIND_H_
