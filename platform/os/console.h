// The console: where the program's text lines go once the graphics screen is gone, how the process
// ends, and how many text rows the console had when the program started.
#ifndef QUILBY_PLATFORM_OS_CONSOLE_H_
#define QUILBY_PLATFORM_OS_CONSOLE_H_

#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace platform {

// Measures the console once, at start-up, before the graphics screen is opened: the row count of the
// terminal the program was started from (the controlling terminal first, then any of standard
// input, output and error that is a terminal), 25 for a terminal that does not tell its size, or 0
// when there is no terminal at all (a start from the desktop). Calling it again does not measure
// again.
void InitConsole();

// The row count that InitConsole found (measured on first use if InitConsole was not called); 0
// when the program has no terminal.
uint16_t StartupTextRows();

// Replaces the row count, for a device that knows the real one and for tests.
void SetStartupTextRows(uint16_t Rows);

// Whether standard input carries the text to be listed (the command line named "-"): a terminal
// screen then takes its keys and mouse from the controlling terminal (/dev/tty) instead. Set
// before the screen is opened; false until then.
void SetStandardInputIsText(bool IsText);
bool StandardInputIsText();

// True when the process has a standard input at all (it may have been started with it closed).
bool StandardInputOpen();

// True when standard input is a terminal, which can carry no text to list: the keys would be read
// as the text.
bool StandardInputIsTerminal();

// Writes Text and a line end on standard output and flushes it. False when the output did not take
// it (a full disk, a closed standard output), with the system's reason in LastSystemErrorNumber
// (platform/os/status.h).
bool WriteLine(std::string_view Text);

// Writes Text and a line end on standard error: the reason behind a message, for the user who
// wants to know more than the message says. Call it once the screen is back to text.
void WriteErrorLine(std::string_view Text);
// The same for a line made of Pieces, put together as it is written, so that it needs no memory.
void WriteErrorLine(std::initializer_list<std::string_view> Pieces);

// Ends the process with Code after flushing standard output. The exit work (platform/os/process.h)
// runs first: the display uses it to stop its own machinery; it does not redraw or restore anything
// the caller did not already restore. Never returns.
[[noreturn]] void Exit(int Code);

}  // namespace platform

#endif  // QUILBY_PLATFORM_OS_CONSOLE_H_
