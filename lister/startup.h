// The main sequence: quilby [OPTION]... FILE [SWAPDIR] (the options are in lister/options.h).
//
// -h/--help and --version are answered on standard output, exit code 0, before anything is
// opened.
//
// It enters graphics mode, takes RowsPerScreen from the terminal's rows at start, finds FILE (as
// typed, then beside the program, then along PATH), creates the line store with its swap file
// QUILBY.SWP in the current directory or in SWAPDIR's directory part, loads the file and runs the
// command loop. FILE "-" is standard input (a pipe or a file; not a terminal, which is refused
// as a file that cannot be opened), with no search; its title is "standard input". Every way out
// ends the process: the usage line (no FILE, an empty one or one with a
// "?"; when no screen can be opened, the usage line still comes first, since it needs none),
// FatalError, DriverFailure or Shutdown. The window's title is the file's path, ending in
// "(first 64,000 lines; --all shows all)" once loading finds more lines than the store holds.
#ifndef QUILBY_LISTER_STARTUP_H_
#define QUILBY_LISTER_STARTUP_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace lister {

// Runs the program with its command line. Never returns.
[[noreturn]] void QuilbyMain(int argc, char** argv);

// The swap file's path for the second argument Arg: its directory part (up to its last "/", which
// stays only when it is the first character), "/" unless that is empty or ends in one, then
// QUILBY.SWP. "/tmp/" and "/tmp/x" give "/tmp/QUILBY.SWP", "/tmp" gives "/QUILBY.SWP", "tmp" gives
// "QUILBY.SWP". The path is never cut: start-up refuses one longer than MaxPathLength, and one that
// names the file being listed.
std::string SwapFileNameFor(std::string_view Arg);

}  // namespace lister

#endif  // QUILBY_LISTER_STARTUP_H_
