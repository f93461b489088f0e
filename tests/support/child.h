// Running a piece of a test in a forked child: for exits, resource limits and signal dispositions
// that must not reach the test process, and for what the piece writes on standard output.
#ifndef QUILBY_TESTS_SUPPORT_CHILD_H_
#define QUILBY_TESTS_SUPPORT_CHILD_H_

#include <cstdint>
#include <functional>
#include <string>

namespace testsupport {

// What a child process did: its exit code (-1 when it did not exit normally) and its standard
// output.
struct ChildOutcome {
  int ExitCode;
  std::string Output;
};

// Runs Body in a forked child whose standard output is captured; the child exits with Body's
// result. Resource limits and signals set in Body stay in the child.
ChildOutcome RunChild(const std::function<int()>& Body);

// Sets the process's file-size limit (RLIMIT_FSIZE) to Bytes; for use inside RunChild.
void LimitFileSize(int64_t Bytes);

}  // namespace testsupport

#endif  // QUILBY_TESTS_SUPPORT_CHILD_H_
