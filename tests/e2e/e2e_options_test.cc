// The real program with no display and no terminal, as in CI: the options and the usage line are
// answered on standard output without any screen.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

struct Result {
  int ExitCode = -1;
  std::string Output;
};

// Runs the program in a session of its own (so with no controlling terminal), with standard input
// from /dev/null, its output read through a pipe, and an environment without DISPLAY,
// WAYLAND_DISPLAY or TERM.
Result RunQuilby(std::vector<std::string> Args) {
  Args.insert(Args.begin(), QUILBY_PROGRAM);
  std::vector<char*> Argv;
  for (std::string& A : Args) Argv.push_back(A.data());
  Argv.push_back(nullptr);
  std::string Path = "PATH=/usr/bin:/bin";
  char* Env[] = {Path.data(), nullptr};
  int Pipe[2];
  if (pipe(Pipe) != 0) return {};
  const pid_t Child = fork();
  if (Child == 0) {
    setsid();
    const int Null = open("/dev/null", O_RDWR);
    dup2(Null, 0);
    dup2(Pipe[1], 1);
    dup2(Null, 2);
    close(Pipe[0]);
    execve(Argv[0], Argv.data(), Env);
    _exit(127);
  }
  close(Pipe[1]);
  Result R;
  char Buffer[4096];
  ssize_t Count;
  while ((Count = read(Pipe[0], Buffer, sizeof Buffer)) > 0)
    R.Output.append(Buffer, static_cast<size_t>(Count));
  close(Pipe[0]);
  int Status = 0;
  waitpid(Child, &Status, 0);
  R.ExitCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
  return R;
}

TEST(OptionsWithoutAScreenTest, HelpVersionAndUsage) {
  const struct {
    std::vector<std::string> Args;
    int ExitCode;
    std::string FirstLine;
  } Cases[] = {
      {{"--help"}, 0, "Usage: QUILBY filename"},
      {{"-h"}, 0, "Usage: QUILBY filename"},
      {{"--version"}, 0, "quilby " QUILBY_VERSION},
      {{}, 0, "Usage: QUILBY filename"},
      {{"/?"}, 0, "Usage: QUILBY filename"},
      // After "--" it is a file's name, and with no screen the program cannot go on (its message is
      // on standard error).
      {{"--", "--help"}, 1, ""},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Args.empty() ? "(none)" : Case.Args.back());
    const Result R = RunQuilby(Case.Args);
    EXPECT_EQ(R.ExitCode, Case.ExitCode);
    EXPECT_EQ(R.Output.substr(0, R.Output.find('\n')), Case.FirstLine) << R.Output;
  }
  EXPECT_EQ(RunQuilby({"--version"}).Output, "quilby " QUILBY_VERSION "\n");
  EXPECT_EQ(RunQuilby({}).Output, "Usage: QUILBY filename\n");
}

}  // namespace
