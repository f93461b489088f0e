/*
 * Forks a child with its standard output on a pipe, reads the pipe to its end and only then waits,
 * so output larger than the pipe's buffer cannot block the child.
 */
#include "tests/support/child.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace testsupport {

ChildOutcome RunChild(const std::function<int()>& Body) {
  // Text still buffered here would be copied by fork and flushed by the child into Output.
  std::fflush(stdout);
  int Pipe[2];
  if (pipe(Pipe) != 0) return {-1, "pipe failed"};
  pid_t Child = fork();
  if (Child < 0) return {-1, "fork failed"};
  if (Child == 0) {
    close(Pipe[0]);
    dup2(Pipe[1], STDOUT_FILENO);
    close(Pipe[1]);
    int Code = Body();
    std::fflush(stdout);
    // _exit skips the exit handlers inherited from the test process, and stdio's flush with them.
    _exit(Code);
  }
  close(Pipe[1]);
  std::string Output;
  char Buffer[4096];
  ssize_t Got;
  while ((Got = read(Pipe[0], Buffer, sizeof Buffer)) > 0) Output.append(Buffer, static_cast<size_t>(Got));
  close(Pipe[0]);
  int Status = 0;
  waitpid(Child, &Status, 0);
  return {WIFEXITED(Status) ? WEXITSTATUS(Status) : -1, Output};
}

void LimitFileSize(int64_t Bytes) {
  rlimit Limit{static_cast<rlim_t>(Bytes), static_cast<rlim_t>(Bytes)};
  if (setrlimit(RLIMIT_FSIZE, &Limit) != 0) std::perror("setrlimit");
}

}  // namespace testsupport
