// The ends of the program.
//
// Every end returns the display to text mode itself before it writes or exits: the graphics library
// restores nothing on its own. Exit codes: 0 for the normal end and the usage line, 2 for a command
// line that cannot be followed, 1 otherwise.
// What must be done however the program ends (the source's threads stopped, the line store
// disposed of with its swap file erased) is exit work that start-up registers as it makes each
// thing (platform/os/process.h), so that the ends name none of them: FatalError takes off only
// the work that would erase the swap file, which a fatal end leaves on disk.
#ifndef QUILBY_LISTER_ENDINGS_H_
#define QUILBY_LISTER_ENDINGS_H_

#include <string>
#include <string_view>
#include <vector>

#include "lines/source.h"
#include "platform/os/file.h"
#include "varray/varray.h"

namespace lister {

// The fatal messages; each is written as one line by FatalError.
constexpr std::string_view MsgFileNotFound = "File not found";
constexpr std::string_view MsgInsufficientMemory = "Insufficient memory";
constexpr std::string_view MsgOpenFile = "Error while trying to open file";
constexpr std::string_view MsgReadFile = "Error while trying to read file";
constexpr std::string_view MsgWriteSwap = "Error while writing to swap file";
constexpr std::string_view MsgCloseFile = "Error while trying to close file";
constexpr std::string_view MsgReadSwap = "Error while reading from swap file";
constexpr std::string_view UsageLine = "Usage: QUILBY filename";

// The fatal message of a source's fault.
std::string_view MessageFor(lines::Fault Failure);

// Leaves graphics mode, writes Message as one line on standard error and exits with code 1. The
// line store is not disposed of: its swap file stays on disk as it is.
[[noreturn]] void FatalError(std::string_view Message);

// FatalError for a fault of the source, with the source's reason for it (when it has one) on a line
// of its own first: "quilby: REASON". A fault of the line store's swap file that the source has no
// words for names the swap file and the system's reason: "quilby: QUILBY.SWP: No space left on
// device".
[[noreturn]] void FatalFault(const lines::LineSource& Source, lines::Fault Failure);

// FatalError for a file that cannot be had, with "quilby: File: Reason" on a line of its own first
// (when there is a Reason).
[[noreturn]] void FatalErrorAbout(std::string_view File, std::string_view Reason, std::string_view Message);

// For a driver that could not be registered, before graphics mode: writes "Name: " and the graphics
// library's message for its pending error on standard error, and exits with code 1.
[[noreturn]] void DriverFailure(std::string_view Name);

// The line store, once it is made: from now on the normal end disposes of it with its swap file
// erased, and every other end but FatalError erases the swap file too (at an exit from anywhere, at
// the loss of the display, and at a signal whose default action ends the process, which then ends
// by that signal). Store and Swap (a copy of the store's swap file record, which a signal handler
// can use without reaching into the store) must last until the end.
void DisposeOfStoreAtEveryEnd(varray::VArray** Store, platform::File* Swap);

// The source's threads are stopped at every end, before anything they use goes.
void StopSourceAtEveryEnd(lines::LineSource* Source);

// The normal end: the exit work does what it must (the source stopped, the line store disposed of
// with its swap file erased; a failure there is not reported); graphics mode is left and the
// program exits with code 0, writing nothing.
[[noreturn]] void Shutdown();

// Leaves graphics mode, writes the usage line and exits with code 0.
[[noreturn]] void ShowUsage();

// For a command line that cannot be followed, before anything is opened: writes Lines on standard
// error and exits with code 2.
[[noreturn]] void RefuseCommandLine(const std::vector<std::string>& Lines);

}  // namespace lister

#endif  // QUILBY_LISTER_ENDINGS_H_
