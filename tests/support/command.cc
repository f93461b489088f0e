/*
 * Searches the PATH directories for a tool and runs commands in a forked child, collecting their
 * output through a pipe. RunTool reduces RunPlain's outcome to success or failure. The parent
 * reads the pipe to its end before it waits, since a child blocked on a full pipe would never
 * exit.
 */
#include "tests/support/command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace testsupport {

bool OnPath(const std::string& Name) {
  const char* Path = getenv("PATH");
  std::stringstream Dirs(Path != nullptr ? Path : "/usr/local/bin:/usr/bin:/bin");
  std::string Dir;
  while (std::getline(Dirs, Dir, ':')) {
    const std::string Candidate = (Dir.empty() ? std::string(".") : Dir) + "/" + Name;
    struct stat Info;
    if (stat(Candidate.c_str(), &Info) == 0 && S_ISREG(Info.st_mode) &&
        access(Candidate.c_str(), X_OK) == 0) {
      return true;
    }
  }
  return false;
}

CommandOutcome RunPlain(const std::vector<std::string>& Argv, bool WithErrors) {
  CommandOutcome Result;
  int Pipe[2];
  if (pipe(Pipe) != 0) return Result;
  const pid_t Pid = fork();
  if (Pid < 0) {
    close(Pipe[0]);
    close(Pipe[1]);
    return Result;
  }
  if (Pid == 0) {
    const int Null = open("/dev/null", O_RDWR);
    dup2(Pipe[1], STDOUT_FILENO);
    dup2(WithErrors ? Pipe[1] : Null, STDERR_FILENO);
    dup2(Null, STDIN_FILENO);
    close(Pipe[0]);
    close(Pipe[1]);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    std::vector<char*> Args;
    for (const std::string& A : Argv) Args.push_back(const_cast<char*>(A.c_str()));
    Args.push_back(nullptr);
    execvp(Args[0], Args.data());
    // Reached only when execvp fails. _exit skips the exit handlers and stdio buffers copied from
    // the test process; 127 is the shell's code for a command not found.
    _exit(127);
  }
  // While the parent held this write end open, the read loop would never see the end of the
  // output.
  close(Pipe[1]);
  char Buffer[4096];
  for (ssize_t N; (N = read(Pipe[0], Buffer, sizeof Buffer)) != 0;)
    if (N > 0) Result.Output.append(Buffer, static_cast<size_t>(N));
  close(Pipe[0]);
  int Status = 0;
  waitpid(Pid, &Status, 0);
  Result.ExitCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
  return Result;
}

bool RunTool(const std::vector<std::string>& Argv, std::string* Output) {
  const CommandOutcome Outcome = RunPlain(Argv, false);
  if (Output != nullptr) *Output = Outcome.Output;
  return Outcome.ExitCode == 0;
}

}  // namespace testsupport
