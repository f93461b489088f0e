// The program's messages as a user meets them, run as the real program: the exact lines, which
// stream carries them, and the exit code. With no screen at all (no display, standard output a
// file): the command line's mistakes and why no screen could be had. In a real terminal (a private
// tmux server, standard output the pane, standard error a file): the files that cannot be shown,
// each named with the system's reason before the message, and a display that cannot be opened,
// which leaves the terminal to show the file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/command.h"
#include "tests/support/scratch.h"
#include "tests/support/wait.h"

namespace {

using testsupport::ReadBytes;
using testsupport::RunTool;
using testsupport::WriteBytes;

constexpr int TimeoutMs = 15000;
constexpr char Usage[] = "Usage: QUILBY filename\n";
constexpr char NoScreen[] = "ERROR!\nBGI Error: Graphics not initialized (use InitGraph)\n";

// An X display that nobody serves: no server's socket stands at its number.
std::string MissingDisplay() {
  for (int Number = 6000 + getpid() % 1000;; ++Number) {
    if (access(("/tmp/.X11-unix/X" + std::to_string(Number)).c_str(), F_OK) != 0) {
      return ":" + std::to_string(Number);
    }
  }
}

struct Result {
  int ExitCode = -1;
  std::string Output;
  std::string Errors;
};

// Runs the program in a session of its own (no terminal at all) in Dir, standard input from
// /dev/null, standard output and standard error into files, with PATH and Extra as its whole
// environment.
Result RunWithoutScreen(const std::string& Dir, std::vector<std::string> Args,
                        std::vector<std::string> Extra) {
  const std::string OutPath = Dir + "/out", ErrPath = Dir + "/err";
  Args.insert(Args.begin(), QUILBY_PROGRAM);
  std::vector<char*> Argv;
  for (std::string& A : Args) Argv.push_back(A.data());
  Argv.push_back(nullptr);
  Extra.push_back("PATH=/usr/bin:/bin");
  if (const char* Given = std::getenv("ASAN_OPTIONS")) Extra.push_back(std::string("ASAN_OPTIONS=") + Given);
  std::vector<char*> Env;
  for (std::string& E : Extra) Env.push_back(E.data());
  Env.push_back(nullptr);
  const pid_t Child = fork();
  if (Child == 0) {
    setsid();
    if (chdir(Dir.c_str()) != 0) _exit(120);
    const int Null = open("/dev/null", O_RDWR);
    const int Out = open(OutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int Err = open(ErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (Null < 0 || Out < 0 || Err < 0) _exit(121);
    dup2(Null, 0);
    dup2(Out, 1);
    dup2(Err, 2);
    execve(Argv[0], Argv.data(), Env.data());
    _exit(127);
  }
  int Status = 0;
  waitpid(Child, &Status, 0);
  Result R;
  R.ExitCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
  R.Output = ReadBytes(OutPath);
  R.Errors = ReadBytes(ErrPath);
  return R;
}

TEST(MessagesWithoutAScreenTest, TheCommandLineAndTheMissingScreen) {
  const testsupport::ScratchDir Scratch;
  const std::string Dir = Scratch.Path();
  WriteBytes(Dir + "/notes.txt", "line 1\n");
  const std::string Display = MissingDisplay();
  const std::string TooMany =
      std::string("quilby: too many arguments\n") +
      "quilby: one FILE at a time; for several in turn: ls FILES | xargs -n 1 quilby\n" + Usage;
  const struct {
    const char* Name;
    std::vector<std::string> Args;
    std::vector<std::string> Env;
    int ExitCode;
    std::string Output;  // its first line
    std::string Errors;
  } Cases[] = {
      {"an unknown option",
       {"--bogus", "notes.txt"},
       {},
       2,
       "",
       "quilby: unknown option --bogus\n" + std::string(Usage)},
      {"an unknown letter among short options",
       {"-fx", "notes.txt"},
       {},
       2,
       "",
       "quilby: unknown option -x\n" + std::string(Usage)},
      {"an unknown option after the file",
       {"notes.txt", "-Z"},
       {},
       2,
       "",
       "quilby: unknown option -Z\n" + std::string(Usage)},
      {"a third argument", {"notes.txt", ".", "more.txt"}, {}, 2, "", TooMany},
      {"a third argument after --", {"--", "-a", "-b", "-c"}, {}, 2, "", TooMany},
      // A "?" is answered before the rest of the line is looked at.
      {"a ? first", {"/?", "--bogus", "b", "c"}, {}, 0, "Usage: QUILBY filename", ""},
      {"-?", {"-?"}, {}, 0, "Usage: QUILBY filename", ""},
      {"-h among short options", {"-ah"}, {}, 0, "Usage: QUILBY filename", ""},
      // Short options that combine are taken: the program goes on to look for a screen.
      {"-fa with no display",
       {"-fa", "notes.txt"},
       {},
       1,
       "",
       NoScreen +
           std::string("quilby: no display (DISPLAY is not set) and standard output is not a terminal\n")},
      {"TERM=dumb with no display",
       {"notes.txt"},
       {"TERM=dumb"},
       1,
       "",
       NoScreen +
           std::string("quilby: no display (DISPLAY is not set) and standard output is not a terminal\n")},
      {"a display that cannot be opened",
       {"notes.txt"},
       {"DISPLAY=" + Display},
       1,
       "",
       NoScreen + ("quilby: no display (DISPLAY " + Display +
                   " cannot be opened) and standard output is not a terminal\n")},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const Result R = RunWithoutScreen(Dir, Case.Args, Case.Env);
    EXPECT_EQ(R.ExitCode, Case.ExitCode) << R.Errors;
    EXPECT_EQ(R.Output.substr(0, R.Output.find('\n')), Case.Output);
    EXPECT_EQ(R.Errors, Case.Errors);
  }
}

// The program in a detached 80x25 tmux pane with no DISPLAY (the server has none: RunTool's
// environment), each run on a server of its own.
class MessagesInATerminalTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::OnPath("tmux")) GTEST_SKIP() << "tmux is not installed";
    // The program may run as another user, who must get into the directory.
    ASSERT_EQ(chmod(Dir.c_str(), 0755), 0);
    std::string Lines;
    for (int N = 1; N <= 50; ++N) Lines += "line " + std::to_string(N) + "\n";
    WriteBytes(Dir + "/notes.txt", Lines);
  }
  void TearDown() override { StopServer(); }

  void StopServer() {
    if (!Socket.empty()) (void)RunTool({"tmux", "-S", Socket, "kill-server"});
    unlink((Dir + "/exit").c_str());
  }

  // Runs the shell command line Line in a new pane; its exit code goes to the file "exit".
  void StartPane(const std::string& Line) {
    StopServer();
    Socket = Dir + "/tmux." + std::to_string(++Servers) + ".socket";
    const std::string Command =
        "cd '" + Dir + "' && " + Line + "; echo $? > exit.tmp; mv exit.tmp exit; exec sleep 600";
    ASSERT_TRUE(RunTool({"tmux", "-u", "-S", Socket, "-f", "/dev/null", "new-session", "-d", "-x", "80", "-y",
                         "25", Command}));
  }

  // The program's exit code once it has ended, or -1.
  int ExitCode() {
    std::string Code;
    if (!testsupport::WaitUntil([&] { return !(Code = ReadBytes(Dir + "/exit")).empty(); }, TimeoutMs))
      return -1;
    return std::atoi(Code.c_str());
  }

  std::vector<std::string> Rows() {
    std::string Text;
    std::vector<std::string> Lines;
    if (!RunTool({"tmux", "-u", "-S", Socket, "capture-pane", "-p"}, &Text)) return Lines;
    std::stringstream In(Text);
    for (std::string Line; std::getline(In, Line);) {
      while (!Line.empty() && Line.back() == ' ') Line.pop_back();
      Lines.push_back(Line);
    }
    return Lines;
  }
  std::string Row(size_t N) {
    const std::vector<std::string> All = Rows();
    return N < All.size() ? All[N] : "";
  }
  // The pane's text as one string, its empty rows at the end left out.
  std::string PaneText() {
    std::vector<std::string> All = Rows();
    while (!All.empty() && All.back().empty()) All.pop_back();
    std::string Text;
    for (const std::string& Line : All) Text += Line + "\n";
    return Text;
  }
  bool WaitForRow(size_t N, const std::string& Text) {
    return testsupport::WaitUntil([&] { return Row(N) == Text; }, TimeoutMs);
  }

  const std::string Program = "'" QUILBY_PROGRAM "'";
  testsupport::ScratchDir Scratch;
  const std::string Dir = Scratch.Path();
  std::string Socket;
  int Servers = 0;
};

TEST_F(MessagesInATerminalTest, AFileThatCannotBeShownIsNamedWithTheSystemsReason) {
  ASSERT_EQ(mkdir((Dir + "/logs").c_str(), 0755), 0);
  const struct {
    const char* Name;
    std::string Args;
    std::string Errors;
  } Cases[] = {
      {"a directory", "logs", "quilby: logs: Is a directory\nFile not found\n"},
      {"a directory with --all", "-a logs", "quilby: logs: Is a directory\nFile not found\n"},
      {"no such file", "nosuch.txt", "quilby: nosuch.txt: No such file or directory\nFile not found\n"},
      {"no such directory on the way", "no/such.txt",
       "quilby: no/such.txt: No such file or directory\nFile not found\n"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    StartPane(Program + " " + Case.Args + " 2> err");
    EXPECT_EQ(ExitCode(), 1);
    EXPECT_EQ(ReadBytes(Dir + "/err"), Case.Errors);
    EXPECT_EQ(PaneText(), "") << "standard output took nothing, and the screen is put back";
  }
}

TEST_F(MessagesInATerminalTest, AFileWithoutReadPermission) {
  // As root every file can be read: the program runs as a second user instead.
  std::string AsOther;
  if (geteuid() == 0) {
    if (!testsupport::OnPath("setpriv"))
      GTEST_SKIP() << "running as root, and setpriv is not there to drop it";
    AsOther = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  }
  WriteBytes(Dir + "/secret.txt", "hidden\n");
  ASSERT_EQ(chmod((Dir + "/secret.txt").c_str(), 0), 0);
  // The swap file goes where the second user may write.
  ASSERT_EQ(mkdir((Dir + "/swap").c_str(), 0777), 0);
  ASSERT_EQ(chmod((Dir + "/swap").c_str(), 0777), 0);
  for (const std::string Mode : {"", "--all "}) {
    SCOPED_TRACE(Mode);
    StartPane(AsOther + Program + " " + Mode + "secret.txt swap/ 2> err");
    EXPECT_EQ(ExitCode(), 1);
    EXPECT_EQ(ReadBytes(Dir + "/err"),
              "quilby: secret.txt: Permission denied\nError while trying to open file\n");
    EXPECT_EQ(PaneText(), "");
  }
}

TEST_F(MessagesInATerminalTest, TheLinesOnTheTerminalComeOnceTheScreenIsClosed) {
  ASSERT_EQ(mkdir((Dir + "/logs").c_str(), 0755), 0);
  StartPane(Program + " logs");
  EXPECT_EQ(ExitCode(), 1);
  EXPECT_EQ(PaneText(), "quilby: logs: Is a directory\nFile not found\n");
}

TEST_F(MessagesInATerminalTest, ADisplayThatCannotBeOpenedLeavesTheTerminal) {
  StartPane("DISPLAY=" + MissingDisplay() + " " + Program + " notes.txt 2> err");
  ASSERT_TRUE(WaitForRow(0, "line 1")) << PaneText();
  ASSERT_TRUE(RunTool({"tmux", "-S", Socket, "send-keys", "Escape"}));
  EXPECT_EQ(ExitCode(), 0);
  EXPECT_EQ(ReadBytes(Dir + "/err"), "") << "neither the display's failure nor SDL's own words";
  EXPECT_EQ(PaneText(), "");
}

// A terminal that cannot be taken for want of descriptors says so with the system's reason. Five
// leave room for one pipe beside the standard three, and the device needs two.
TEST_F(MessagesInATerminalTest, ATerminalThatCannotBeOpenedSaysWhy) {
  if (!testsupport::OnPath("prlimit")) GTEST_SKIP() << "prlimit is not installed";
  for (const std::string Mode : {"", "--all "}) {
    SCOPED_TRACE(Mode);
    StartPane("prlimit --nofile=5 " + Program + " " + Mode + "notes.txt 2> err");
    EXPECT_EQ(ExitCode(), 1);
    EXPECT_EQ(
        ReadBytes(Dir + "/err"),
        "ERROR!\nBGI Error: Graphics not initialized (use InitGraph)\nquilby: no display (DISPLAY is not "
        "set) and the terminal cannot be opened: Too many open files\n");
  }
}

TEST_F(MessagesInATerminalTest, ShortOptionsCombine) {
  for (const std::string Options : {"-fa", "-af"}) {
    SCOPED_TRACE(Options);
    StartPane(Program + " " + Options + " notes.txt");
    // Following from the start (-f), and with a key that stops it, the whole file's position (-a).
    EXPECT_TRUE(WaitForRow(23, "Following, 50 lines (any key stops)")) << PaneText();
    EXPECT_EQ(Row(0), "line 28");
    ASSERT_TRUE(RunTool({"tmux", "-S", Socket, "send-keys", "Home"}));
    EXPECT_TRUE(WaitForRow(23, "lines 1-23 of 50")) << PaneText();
    ASSERT_TRUE(RunTool({"tmux", "-S", Socket, "send-keys", "Escape"}));
    EXPECT_EQ(ExitCode(), 0);
  }
}

}  // namespace
