// Running another program as a child process, with no shell in between: the print command.
#ifndef QUILBY_PLATFORM_OS_CHILDPROCESS_H_
#define QUILBY_PLATFORM_OS_CHILDPROCESS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// What a child reads on its standard input: Next, called with Context, gives the next piece (Count
// bytes at the pointer it returns, valid until the next call), or null at the end.
struct ChildInput {
  const uint8_t* (*Next)(void* Context, size_t& Count) = nullptr;
  void* Context = nullptr;
};

// Runs Program with the arguments Args (not counting the program's own name) as a child process,
// with no shell in between, standard input from /dev/null and its output discarded, and waits for
// it to end. A Program without "/" is looked for along PATH (empty entries skipped, so the current
// directory is searched only when PATH names it; the system's default path when PATH is not set).
// Each argument reaches the child exactly as given. The child starts with no signal blocked and
// every signal at its default action; a wait that a signal handler interrupts is resumed, and the
// child is reaped, except that a stop request (platform/os/process.h) ends the wait at once and
// leaves the child to finish on its own. Returns the child's exit status, ProgramNotFound when
// a name without "/" is not found along PATH, or -1 when it could not otherwise be started, was ended by a
// signal, could not be waited for or was left at a stop request; the lister ignores the result.
//
// With Input, the child's standard input is a pipe that Input's pieces are written into, in
// order, before the wait; the pipe is closed after the last piece, or as soon as the child stops
// reading (that ends the writing early, and no SIGPIPE reaches the program).
//
// With GiveWay, the wait for the child and the writing of Input ask it at least every
// GiveWaySlice_ms (platform/os/process.h); once it returns true they end as at a stop request,
// the child left to finish on its own and -1 returned. It runs on the caller's thread.
//
// Nothing is allocated on the way (what the system takes to start a child aside), so that it can
// run long after start-up; more than MaxProgramArgs arguments are refused.
constexpr size_t MaxProgramArgs = 16;
// What RunProgram returns when a Program without "/" is in no directory of PATH.
constexpr int ProgramNotFound = -2;
int RunProgram(const std::string& Program, const std::vector<std::string>& Args,
               const ChildInput* Input = nullptr, bool (*GiveWay)() = nullptr);

}  // namespace platform

#endif  // QUILBY_PLATFORM_OS_CHILDPROCESS_H_
