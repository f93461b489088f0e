// The ends of the program and its one outside command.
//
// Every end returns the display to text mode itself before it writes or exits: the graphics library
// restores nothing on its own. Exit codes: 0 for the normal end and the usage line, 1 otherwise.
#ifndef QUILBY_LISTER_ENDINGS_H_
#define QUILBY_LISTER_ENDINGS_H_

#include <string>
#include <string_view>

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

// Leaves graphics mode, writes Message as one line on standard error and exits with code 1. The
// line store is not disposed of: its swap file stays on disk as it is.
[[noreturn]] void FatalError(std::string_view Message);

// For a driver that could not be registered, before graphics mode: writes "Name: " and the graphics
// library's message for its pending error on standard error, and exits with code 1.
[[noreturn]] void DriverFailure(std::string_view Name);

// From now on the swap file is erased however the program ends but through FatalError: at an exit
// from anywhere, at the loss of the display, and at a signal whose default action ends the process
// (which then ends by that signal). Start-up calls it once the line store is made.
void EraseSwapFileAtEveryEnd();

// The normal end: disposes of the line store with its swap file erased (a failure there is not
// reported), leaves graphics mode and exits with code 0, writing nothing.
[[noreturn]] void Shutdown();

// Leaves graphics mode, writes the usage line and exits with code 0.
[[noreturn]] void ShowUsage();

// Sends the shown file to the printer: runs "lp -- PATH" as a child with no shell and waits for
// it. Its outcome is neither examined nor shown, and the screen is not redrawn. When the text came
// from standard input there is no file to name: "lp" then reads the stored lines on its standard
// input, each character as the PC character it shows, in UTF-8, with a line feed after each line.
// A stored line that cannot be read back is FatalError("Error while reading from swap file").
// A code that ends the command loop (Esc, the right button, Ctrl-Break, a quit) typed while lp
// runs ends the wait and the program at once (Shutdown), lp left to finish on its own; any other
// code stays queued for the command loop.
void PrintFile();

// Makes the print command's arguments for the shown file's Path, so that PrintFile allocates
// nothing; start-up calls it once the file is found. PrintFile prints nothing until then.
void PreparePrint(const std::string& Path);

}  // namespace lister

#endif  // QUILBY_LISTER_ENDINGS_H_
