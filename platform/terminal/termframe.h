// A frame for the text terminal: the bytes that turn the cells it shows into the cells wanted.
//
// The terminal's 16 ANSI colours stand for the PC's (SGR 30-37 and 90-97 for the character,
// 40-47 and 100-107 for the background) and every byte is sent as its code-page-437 character in
// UTF-8. A frame is lean: only cells that look different are sent (a blank needs no character
// colour, a full block no background), a colour goes out only when one that shows changes, and
// the cursor moves only where a run of changed cells breaks, by the shortest sequence that gets
// there (a short gap of cells that need no colour change is written over instead). A band of rows
// that moved by up to three rows (a line up or down, a wheel's step) is moved by the terminal
// itself: plain colours, the band as its scroll region, lines inserted or deleted at its top, the
// region back to the whole screen; only the rows the move leaves are sent. The plain colours keep
// the lines that come in from taking a background across the terminal's width, past the frame.
// Autowrap is expected to be off, so that writing the last column never scrolls.
//
// Pure and allocation-free: the caller owns the buffers and the terminal's known state.
#ifndef QUILBY_PLATFORM_TERMFRAME_H_
#define QUILBY_PLATFORM_TERMFRAME_H_

#include <cstddef>
#include <cstdint>

#include "platform/charset/textcell.h"

namespace platform {

// What the terminal is known to have in force; -1 for not known (after a reset, a clear or at
// the start).
struct TermState {
  int CursorCol = -1;
  int CursorRow = -1;
  int Fore = -1;
  int Back = -1;
};

// The most bytes EncodeFrame can write for Columns x Rows cells.
size_t FrameCapacity(int Columns, int Rows);

// Writes into Out (FrameCapacity(Columns, Rows) bytes at least) the output that brings the
// terminal's top-left Columns x Rows cells from Shown to Wanted, and returns its length. Both are
// planes Stride cells wide (Stride >= Columns). With All every cell is sent, as when the screen's
// contents are not known. Shown becomes Wanted over those cells; State follows the output.
size_t EncodeFrame(TextCell* Shown, const TextCell* Wanted, int Stride, int Columns, int Rows, bool All,
                   TermState& State, char* Out);

// True when the two cells look alike on a terminal.
bool LookAlike(const TextCell& A, const TextCell& B);

}  // namespace platform

#endif  // QUILBY_PLATFORM_TERMFRAME_H_
