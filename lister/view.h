// The view: RowsPerScreen consecutive lines of the source from TopLine, each shown from
// FirstColumn on, in the graphics library's current drawing colour, as rows of the 8x8 font from
// the top of the screen. Every change clears the whole screen and draws every row again. A source
// that reads the text's colour codes gives a row's colours with it: the row is drawn in them, and
// the drawing colour is that of the text no code coloured.
//
// Each view operation tests its own condition and, when it fails, does nothing at all; when it
// acts it changes ViewState (or the colour) and calls RedrawScreen exactly once. How far a page,
// LineDown and Right may go is the source's rule (lines/source.h, ViewRules): the store keeps the
// PC lister's, the index a screenful's.
#ifndef QUILBY_LISTER_VIEW_H_
#define QUILBY_LISTER_VIEW_H_

#include <cstdint>

#include "lister/state.h"

namespace lister {

// Clears the screen and draws rows 1..RowsPerScreen. Row 1 starts at x 0, every later row k at
// (1, 8 * (k - 1)). A row past the end of the text is blank but still takes its height; so is the
// row for line 0, which only an empty file's TopLine can name (the source is never asked for it).
void RedrawScreen(Lister& L);

// Draws screen row Row (1-based) at the current position and moves to the start of the next row.
// A line the source cannot give ends the program with its fatal message.
void DrawRow(Lister& L, uint8_t Row);

// The text rows of a screen of ScreenHeight_px pixel rows for a terminal of TerminalRows rows (the
// one the program started from, or the one the screen follows after a resize): those rows minus 2,
// kept within 1 and the rows the screen holds, so that no line is ever off screen. With no terminal
// (TerminalRows 0) the rows the screen holds minus 2: 58 on 640 x 480. Every count of the rows
// comes from here.
uint16_t RowsPerScreenFor(uint16_t TerminalRows, int ScreenHeight_px);

// The characters shown in a row: the screen's width in cells.
int ShownColumns();

void LineUp(Lister& L);       // while TopLine > 1
void LineDown(Lister& L);     // while TopLine + the rule's distance < LineCount
void PageUp(Lister& L);       // back by RowsPerScreen + the rule's extra, to line 1 at least
void PageDown(Lister& L);     // while TopLine < LastTopLine, forward by RowsPerScreen - 1
void ScrollLeft(Lister& L);   // FirstColumn - 20, not below 1
void ScrollRight(Lister& L);  // FirstColumn + 20, up to the largest first column
void GoTop(Lister& L);        // line 1, column 1
void GoBottom(Lister& L);     // LastTopLine, column 1
void NextColour(Lister& L);   // drawing colour 1..15, 15 wraps to 1
void PrevColour(Lister& L);   // drawing colour 1..15, 1 wraps to 15

}  // namespace lister

#endif  // QUILBY_LISTER_VIEW_H_
