// The command loop and the markers.
//
// Each turn reads one code from the combined key-or-button read and looks it up: a code with low
// byte 0 by its high byte (extended keys, mouse buttons, Ctrl-Break), any other by its character,
// whatever key produced it. A code in neither table is ignored. Ctrl-K and Ctrl-Q are prefixes that
// take one more key from the keyboard alone (a mouse button is not taken as that key):
//   Ctrl-K digit  SetMarker        Ctrl-K P/p/Ctrl-P  PrintFile
//   Ctrl-Q digit  GotoMarker       Ctrl-Q R/r/Ctrl-R  GoTop      Ctrl-Q C/c/Ctrl-C  GoBottom
//   Ctrl-Q F/f/Ctrl-F  OpenFind
// and any other second key is consumed with no effect. Find (find.h) also has keys of its own:
// "/" opens its prompt, F3, Ctrl-L and "n" find the next match, Shift-F3 and "N" the previous.
// ":" and Ctrl-G go to a line (goto.h), "&" sets the filter (filter.h).
#ifndef QUILBY_LISTER_COMMANDS_H_
#define QUILBY_LISTER_COMMANDS_H_

#include <cstdint>

#include "lister/state.h"
#include "platform/input/input.h"

namespace lister {

// Runs until Esc, the right mouse button or Ctrl-Break is read.
void CommandLoop(Lister& L);

// Runs the command for one code. Returns false when the code ends the loop.
bool Dispatch(Lister& L, platform::KeyCode Code);

// Upper-cases C in the PC character set and turns a capital letter into its control character, so
// that a letter, its capital and its control character fold alike. Other characters stay.
uint8_t FoldKey(uint8_t C);

// Marker N (0..9) takes the current TopLine (as the source's line, whatever the filter shows) and
// FirstColumn. Nothing is drawn.
void SetMarker(Lister& L, uint8_t N);

// Restores marker N's position exactly, with a full redraw even when nothing moves; a line the
// filter hides shows with all lines again; an unset marker gives the notice "Marker N not set"
// (lister/saveunder.h) and leaves the view alone.
void GotoMarker(Lister& L, uint8_t N);

}  // namespace lister

#endif  // QUILBY_LISTER_COMMANDS_H_
