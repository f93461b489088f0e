// Which stream carries what, for the real program with no display and no terminal: the answers the
// user asked for (the usage line, --help, --version) on standard output with exit code 0, every
// error on standard error; and an answer that cannot be written is an error.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/scratch.h"

namespace {

enum class Out { File, Full, Closed };

struct Result {
  int ExitCode = -1;
  std::string Output;
  std::string Errors;
};

// Runs the program in a session of its own (no controlling terminal), standard input from
// /dev/null, standard output as asked and standard error into a file, with no DISPLAY.
Result RunQuilby(std::vector<std::string> Args, Out Where = Out::File) {
  const testsupport::ScratchDir Scratch;
  const std::string Dir = Scratch.Path(), OutPath = Dir + "/out", ErrPath = Dir + "/err";
  Args.insert(Args.begin(), QUILBY_PROGRAM);
  std::vector<char*> Argv;
  for (std::string& A : Args) Argv.push_back(A.data());
  Argv.push_back(nullptr);
  std::string Path = "PATH=/usr/bin:/bin";
  std::vector<char*> Env = {Path.data()};
  std::string Asan = "ASAN_OPTIONS=";
  if (const char* Given = std::getenv("ASAN_OPTIONS")) Env.push_back((Asan += Given).data());
  Env.push_back(nullptr);
  const pid_t Child = fork();
  if (Child == 0) {
    setsid();
    if (chdir(Dir.c_str()) != 0) _exit(120);
    const int Null = open("/dev/null", O_RDWR);
    const int Err = open(ErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int Output = Where == Out::Full ? open("/dev/full", O_WRONLY)
                                          : open(OutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (Null < 0 || Err < 0 || Output < 0) _exit(121);
    dup2(Null, 0);
    dup2(Output, 1);
    dup2(Err, 2);
    for (int Fd : {Null, Err, Output}) close(Fd);
    if (Where == Out::Closed) close(1);
    execve(Argv[0], Argv.data(), Env.data());
    _exit(127);
  }
  int Status = 0;
  waitpid(Child, &Status, 0);
  Result R;
  R.ExitCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
  R.Output = testsupport::ReadBytes(OutPath);
  R.Errors = testsupport::ReadBytes(ErrPath);
  return R;
}

std::string FirstLine(const std::string& Text) { return Text.substr(0, Text.find('\n')); }

TEST(StreamsTest, AnswersOnStandardOutputErrorsOnStandardError) {
  const struct {
    std::vector<std::string> Args;
    int ExitCode;
    std::string Output;  // its first line
    std::string Errors;
  } Cases[] = {
      {{"--help"}, 0, "Usage: QUILBY filename", ""},
      {{"--version"}, 0, "quilby " QUILBY_VERSION, ""},
      {{}, 0, "Usage: QUILBY filename", ""},
      {{"/?"}, 0, "Usage: QUILBY filename", ""},
      // No screen can be had: the start-up's line, the graphics library's, then why.
      {{"text.txt"},
       1,
       "",
       "ERROR!\nBGI Error: Graphics not initialized (use InitGraph)\n"
       "quilby: no display (DISPLAY is not set) and standard output is not a terminal\n"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Args.empty() ? "(none)" : Case.Args.back());
    const Result R = RunQuilby(Case.Args);
    EXPECT_EQ(R.ExitCode, Case.ExitCode) << R.Errors;
    EXPECT_EQ(FirstLine(R.Output), Case.Output);
    EXPECT_EQ(R.Errors, Case.Errors);
  }
}

TEST(StreamsTest, AnAnswerThatCannotBeWrittenIsAnError) {
  const struct {
    const char* Name;
    std::string Option;
    Out Where;
    std::string Reason;
  } Cases[] = {
      {"--help to a full disk", "--help", Out::Full, "No space left on device"},
      {"--version to a full disk", "--version", Out::Full, "No space left on device"},
      {"--help to a closed output", "--help", Out::Closed, "Bad file descriptor"},
      {"--version to a closed output", "--version", Out::Closed, "Bad file descriptor"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const Result R = RunQuilby({Case.Option}, Case.Where);
    EXPECT_EQ(R.ExitCode, 1);
    EXPECT_EQ(R.Errors, "quilby: cannot write to standard output: " + Case.Reason + "\n");
  }
}

}  // namespace
