// The view: RowsPerScreen consecutive file lines from TopLine, each shown from FirstColumn on, in
// the graphics library's current drawing colour, as rows of the 8x8 font from the top of the
// screen. Every change clears the whole screen and draws every row again; there is no partial
// update.
//
// Each view operation tests its own condition and, when it fails, does nothing at all; when it
// acts it changes ViewState (or the colour) and calls RedrawScreen exactly once.
#ifndef QUILBY_LISTER_VIEW_H_
#define QUILBY_LISTER_VIEW_H_

#include <cstdint>

namespace lister {

// Clears the screen and draws rows 1..RowsPerScreen. Row 1 starts at x 0, every later row k at
// (1, 8 * (k - 1)). A row past the end of the file is blank but still takes its height; so is the
// row for line 0, which only an empty file's TopLine can name (the store is never asked for it).
void RedrawScreen();

// Draws screen row Row (1-based) at the current position and moves to the start of the next row.
void DrawRow(uint8_t Row);

// Reads file line Line (1-based, 1..LineCount) into LineBuffer; a store failure ends the program
// with "Error while reading from swap file".
void FetchLine(uint16_t Line);

// FetchLine for a reader of many lines that holds StoreLock (lister/loader.h) for all of them:
// false on a store failure, which the caller reports once it has let go of the lock.
bool ReadStoredLine(uint16_t Line);

void LineUp();       // while TopLine > 1
void LineDown();     // while TopLine + 20 < LineCount: the last line can rise to row 21, no further
void PageUp();       // back by RowsPerScreen + 1 lines, to line 1 at least
void PageDown();     // while TopLine < LastTopLine, forward by RowsPerScreen - 1, at most LineCount
void ScrollLeft();   // FirstColumn - 20, not below 1
void ScrollRight();  // FirstColumn + 20, at most 128
void GoTop();        // line 1, column 1
void GoBottom();     // LastTopLine, column 1
void NextColour();   // drawing colour 1..15, 15 wraps to 1
void PrevColour();   // drawing colour 1..15, 1 wraps to 15

}  // namespace lister

#endif  // QUILBY_LISTER_VIEW_H_
