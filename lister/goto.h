// Going to a line: ":" and Ctrl-G open the prompt "Go to line:" (plain text only), and Enter goes
// to what it took, at the current first column:
//   N    the source's line N (with a filter, the first shown line from it on); 0 is line 1
//   N%   that share of the lines (of those shown, with a filter), above 100 the end; while a
//        whole file is still indexed, of its bytes (the line that holds that byte)
//   +N   N lines on from the top line, -N back from it, line 1 at least
// Commas may stand between digits (12,345,678) and spaces around the text. The line becomes the
// top line, but once every line is there never one past LastTopLine (as a find's match), and a
// line beyond the last goes to LastTopLine. A line that has not come yet (a load or an index
// still running), and a share of the lines while they still come, is waited for as End waits: it is gone to
// when it comes, unless a key comes first. Anything else (letters, an empty text, a number too
// large for a line) is the notice "Not a line number: TEXT", and nothing moves.
#ifndef QUILBY_LISTER_GOTO_H_
#define QUILBY_LISTER_GOTO_H_

#include <cstdint>

#include "lister/state.h"

namespace lister {

enum class LineTargetKind : uint8_t { Line, Percent, Forward, Back, Invalid };

struct LineTarget {
  LineTargetKind Kind = LineTargetKind::Invalid;
  uint32_t N = 0;
};

// What a text typed at the prompt asks for.
LineTarget ParseLineTarget(const FindText& Text);

// ":" and Ctrl-G: the prompt, then the move.
void OpenGoToLine(Lister& L);

}  // namespace lister

#endif  // QUILBY_LISTER_GOTO_H_
