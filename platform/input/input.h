// Keyboard and mouse input, as key codes (see keycode.h).
//
// A mouse button's code comes when every button of the combination is up again, and names the
// largest combination held since the first went down.
//
// Input that arrives while the program is busy is kept, in order. The reads wait without spinning;
// while they wait the screen shows everything drawn so far.
#ifndef QUILBY_PLATFORM_INPUT_INPUT_H_
#define QUILBY_PLATFORM_INPUT_INPUT_H_

#include "platform/input/keycode.h"

namespace platform {

// True when the open screen has a pointing device (the window always has; a memory device when
// it is made with one). False before InitGraph.
bool MousePresent();

// From now on ReadKeyOrButton delivers mouse buttons too. Without it buttons are dropped.
void EnableMouseButtons();

// Waits for a key or, once enabled, a mouse button, and returns its code. A waiting key is returned
// before a waiting button.
KeyCode ReadKeyOrButton();

// Waits for a key alone and returns its code. Buttons pressed meanwhile are not taken here; they
// stay queued for ReadKeyOrButton.
KeyCode ReadKey();

// Waits up to Timeout_ms (-1: no limit) until a code is waiting that ReadKeyOrButton (WithButtons)
// or ReadKey would return without waiting; true then (also once a quit makes reads return
// KeyCtrlBreak at once). False at the timeout, or when WakeInput was called (a wake that comes
// before the wait ends the next one at once). Shows what was drawn first, as the reads do. With
// Wanted, only a queued code that it takes ends the wait (a quit as KeyCtrlBreak); the others stay
// queued in their order, and once the queues are full the device keeps what comes after them.
bool WaitForCode(int Timeout_ms, bool WithButtons = true, bool (*Wanted)(KeyCode) = nullptr);

// Ends a WaitForCode in progress, or the next one. Safe from any thread (not a signal handler).
void WakeInput();

// Takes the events the device holds, without waiting, into the queues, and tells whether a queued
// key (or finished button, once enabled) satisfies Wanted; a quit counts as KeyCtrlBreak. Every
// code stays queued in its order.
bool CodeQueued(bool (*Wanted)(KeyCode));

// The end of the program can be asked for from outside: the screen is closed (the window's close,
// the terminal hanging up), SIGTERM or SIGHUP. A read first returns what was queued before the
// request (for a closed screen every key and button the device gave before it, for a signal what
// had been taken from the device when the signal was seen; ReadKey leaves buttons queued); from
// then on every read returns KeyCtrlBreak at once, so that whatever the program is waiting for
// gives way and the command loop ends as it does for Ctrl-Break.

}  // namespace platform

#endif  // QUILBY_PLATFORM_INPUT_INPUT_H_
