// Find: a text typed at a prompt, and the next (or previous) line that holds it.
//
// The prompt is a box in the middle of the screen, drawn like the marker notice: "Find: ", the
// text and a cursor. It starts with the last text; a character of the PC character set (20h..FFh
// but 7Fh) adds itself, up to MaxFindLength; Backspace takes the last one off; Enter finds; Esc, a
// mouse button or Ctrl-Break closes it without finding. What the box covered is put back.
//
// Which lines hold the text is the source's to tell (lines/textmatch.h gives the rule). A match's
// line becomes the top line, but never one past LastTopLine (when that is at least 1), so that near
// the end a full last screen shows with the match on its row. The first column stays when the
// whole match is in the columns it shows, else it becomes the largest column stop (1, 21, ..., and
// the source's last stop, 128 in the store) at or before the match. The screen is redrawn and the
// matched characters are drawn in colour 0 on a bar of the text colour, until the next redraw
// draws the view plainly again. A text that is in no line gives the notice "TEXT" not found and
// leaves the view as it was.
//
// Every search looks at every line once, starting next to the last match's line and wrapping round
// the end, with that line itself last; once the view has moved since (its top line is not the one
// the match gave), from the top line instead. While the input still comes, a find with no match so
// far goes on in the lines as they come. Once it has run half a second the status row shows how far
// it is, and any key or button stops it (the code is taken, with no notice).
#ifndef QUILBY_LISTER_FIND_H_
#define QUILBY_LISTER_FIND_H_

#include <cstdint>

#include "lister/state.h"

namespace lister {

// The view column that shows Column: the largest column stop at or before it (1, 21, 41, ...; at
// most the source's last stop, when it has one).
int64_t ColumnStopFor(const Lister& L, int64_t Column);

// Ctrl-Q F and "/": the prompt, then a forward search for what it took.
void OpenFind(Lister& L);
// F3, Ctrl-L and "n": the next line with the last text; the prompt when there is none yet.
void FindNext(Lister& L);
// Shift-F3 and "N": the previous line with the last text; the prompt (searching backward) when
// there is none yet.
void FindPrevious(Lister& L);

}  // namespace lister

#endif  // QUILBY_LISTER_FIND_H_
