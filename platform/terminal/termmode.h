// The terminal's mode and its put-back: the half of the terminal device that must work from a
// signal handler. Internal to the terminal device.
//
// While the device is open the terminal is in raw mode, on its alternate screen, with the cursor
// hidden, xterm mouse reporting on and the titles it had pushed on its title stack. Putting all of it back
// must work from three places: the device's Close, the device's own exit work for any other way out, and the
// fatal signals that would end the process with the terminal still raw (signal-safe exit work, which the
// process module runs from its handler while the device holds the fatal signals). The saved mode and the
// sequence that undoes the set-up are kept in module-level state that a handler can use with write
// and tcsetattr alone.
//
// Job control: a stop signal (kill -TSTP, or the terminal asked for by a job in the background)
// puts the terminal back as it was before, then the process stops. Once it is continued in the
// foreground, raw mode comes back, and the alternate screen and mouse reporting if they were put
// back, and the whole screen is asked for again. A job continued in the background shows nothing
// until it is brought to the foreground. A resize asks for the whole screen too, and is recorded
// for the device to report: the screen follows the terminal's size.
//
// A frame and the leave sequence never mix: the terminal's output has one owner at a time, taken
// for a whole frame by the device and for good by the put-back, which waits for a frame under way
// to end first.
#ifndef QUILBY_PLATFORM_TERMINAL_TERMMODE_H_
#define QUILBY_PLATFORM_TERMINAL_TERMMODE_H_

#include <cstddef>

namespace platform {

// The terminal that keys come from and whose mode is set: standard input when it is a terminal
// that does not carry the listed text, else the controlling terminal (/dev/tty) when standard
// output is a terminal. Chosen by the first call; -1 when there is none.
int TerminalKeyInput();

// Raw mode on, the put-back made exit work (PutBackFirst runs before it at an ordinary end), the
// fatal signals caught, and the terminal set up for the screen. False, with nothing changed, when
// the terminal's mode cannot be read or set.
bool EnterTerminalMode(void (*PutBackFirst)());

// From now on a resize and a continue ask for the whole screen (WholeScreenAsked) and write a byte
// to WakeFd, a resize is recorded (ResizeAsked) and writes a byte to ResizeFd too; stop signals put
// the terminal back and stop the process.
void StartJobControl(int WakeFd, int ResizeFd);

// The stop and continue signals get back their dispositions from before.
void EndJobControl();

// Puts the terminal back, for good: the resize signal gets back its disposition, the fatal signals
// too. For Close, after EndJobControl, once no frame can start any more.
void LeaveTerminalMode();

// Puts the terminal back as it was before EnterTerminalMode. Async-signal-safe; does nothing when
// it is put back already.
void PutTerminalBack();

// True, once, after a resize or a continue: the terminal's contents are not known.
bool WholeScreenAsked();

// True, once, after one resize or more.
bool ResizeAsked();

// The output for one frame: false when the terminal is put back (the frame is not sent).
bool TakeOutputForFrame();
void ReleaseOutput();

// Writes all of Data to the terminal, as far as it takes it. Async-signal-safe.
void WriteToTerminal(const char* Data, size_t Size);

}  // namespace platform

#endif  // QUILBY_PLATFORM_TERMINAL_TERMMODE_H_
