// The text terminal as a display: the screen for a program started over SSH or on a machine with
// no desktop. Internal to the platform layer; the graphics library opens it when there is no
// window to open.
//
// A terminal of C columns and R rows is a screen of 8C x 8R pixels; the device shows the graphics
// library's text plane, one character cell per 8x8 block, in the terminal's 16 ANSI colours, with
// the bytes of the PC character set as their Unicode characters in UTF-8 (see termframe.h). Only
// cells that changed since the last frame are sent. When the terminal is resized the device reports
// it (a Resize event) and the screen takes the terminal's new size (up to 320 x 200 cells) once the
// graphics library asks for it; until then the old screen is shown again, cut to the terminal's
// size. Keys and the mouse come from the terminal in raw mode (see termkeys.h).
//
// While open the terminal is in raw mode, on its alternate screen, with the cursor hidden and
// xterm mouse reporting on. Closing puts all of it back as it was; so do the end of the process,
// a stop and a fatal signal (the handler puts the terminal back, then the signal takes its course):
// see termmode.h.
#ifndef QUILBY_PLATFORM_TERMINAL_TERMDEVICE_H_
#define QUILBY_PLATFORM_TERMINAL_TERMDEVICE_H_

namespace platform {

class Device;

// True when standard output is a terminal, there is a terminal to read keys from, and TERM names
// one that takes escape sequences (set, and not "dumb"). Keys and the mouse come from standard
// input when it is a terminal; when it carries the listed text (StandardInputIsText in
// platform/os/console.h) or is no terminal (a run from xargs, or with input from /dev/null), the
// controlling terminal (/dev/tty) takes its place.
bool TerminalUsable();

// Why TerminalUsable is false, in words ("standard output is not a terminal"); null when it is true.
const char* TerminalUnusableReason();

// The size of the terminal on standard output as a screen: 8 pixels per column and per row.
// False when it cannot be measured.
bool TerminalScreenSize(int& Width_px, int& Height_px);

// The process's one terminal device (closed until the graphics library opens it).
Device* TerminalDevice();

}  // namespace platform

#endif  // QUILBY_PLATFORM_TERMINAL_TERMDEVICE_H_
