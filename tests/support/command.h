// Plain commands for the end-to-end tests: whether a tool is installed, and running one to its end
// with no display, as CI would, to read what it printed.
#ifndef QUILBY_TESTS_SUPPORT_COMMAND_H_
#define QUILBY_TESTS_SUPPORT_COMMAND_H_

#include <string>
#include <vector>

namespace testsupport {

// True when Name is an executable regular file in a directory of PATH (an empty entry is the
// current directory).
bool OnPath(const std::string& Name);

struct CommandOutcome {
  int ExitCode = -1;   // 128 + the signal's number when a signal ended it; -1 when it did not start
  std::string Output;  // standard output, and standard error too when it was asked for
};

// Runs Argv (found on PATH, no shell) without DISPLAY or WAYLAND_DISPLAY, standard input from
// /dev/null, and waits for its end. Standard error goes into Output with WithErrors, else nowhere.
CommandOutcome RunPlain(const std::vector<std::string>& Argv, bool WithErrors);
// Whether Argv, run as RunPlain runs it with its standard error dropped, exits with 0; its standard
// output goes to Output where one is given.
bool RunTool(const std::vector<std::string>& Argv, std::string* Output = nullptr);

}  // namespace testsupport

#endif  // QUILBY_TESTS_SUPPORT_COMMAND_H_
