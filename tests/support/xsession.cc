// Children are started with fork and execvpe, with their environment built before the fork so
// that the child only calls async-signal-safe functions. Every child asks the kernel to end it
// when the test process dies (PR_SET_PDEATHSIG), so that a crashed test leaves no Xvfb behind.
#include "tests/support/xsession.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>

#include "platform/os/status.h"
#include "tests/support/command.h"
#include "tests/support/scratch.h"

// Runs a private Xvfb, and the commands and programs of a test inside it, as child processes.
// StartXSession has to come first: it learns the display number from the server and stores the
// name that later children get as DISPLAY. Server, commands and background programs all go through
// Spawn, and WaitForExit or a blocking waitpid reaps them. Background programs are listed in the
// session's Programs until they are reaped, and that list decides what may still be signalled. The
// window, key and mouse helpers are xdotool calls made through RunCommand, which turns a timeout
// or a nonzero exit code into an error text.
extern char** environ;

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;

// "What: reason" for the failure of the system call just made. The reason is read before anything
// else can change it; this is the one place here that looks at errno.
std::string SystemFailure(const char* What) {
  const std::string Reason = std::strerror(errno);
  return std::string(What) + ": " + Reason;
}

// Never negative, because poll takes a negative timeout as waiting forever. Less than a whole
// millisecond left counts as 0, which the callers treat as expired.
int MsLeft(Clock::time_point Deadline) {
  const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - Clock::now());
  return Left.count() > 0 ? static_cast<int>(Left.count()) : 0;
}

// The caller's environment with DISPLAY (and any name in Extra) replaced.
std::vector<std::string> ChildEnvironment(const std::string& DisplayName,
                                          const std::vector<std::string>& Extra) {
  std::vector<std::string> Replace = Extra;
  if (!DisplayName.empty()) Replace.push_back("DISPLAY=" + DisplayName);
  std::vector<std::string> Env;
  for (char** Entry = environ; *Entry != nullptr; ++Entry) {
    const std::string Text = *Entry;
    // The name keeps its '=' so that only whole names match: an entry DISP=1 gives "DISP=", which
    // is no prefix of "DISPLAY=:5".
    const std::string Name = Text.substr(0, Text.find('=') + 1);
    const bool Replaced = std::any_of(Replace.begin(), Replace.end(), [&](const std::string& R) {
      return R.compare(0, Name.size(), Name) == 0;
    });
    if (!Replaced) Env.push_back(Text);
  }
  Env.insert(Env.end(), Replace.begin(), Replace.end());
  return Env;
}

// The array points into the strings themselves, so Strings must outlive it and stay unchanged. The
// null at the end is how exec finds the end of the list.
std::vector<char*> Pointers(std::vector<std::string>& Strings) {
  std::vector<char*> P;
  for (std::string& S : Strings) P.push_back(S.data());
  P.push_back(nullptr);
  return P;
}

// Which descriptors the child gets as 0, 1 and 2 (-1: /dev/null), and one more to keep open.
struct ChildFds {
  int In = -1;
  int Out = -1;
  int Err = -1;
  int Keep = -1;
};

// Returns -1 with Error set only for failures up to the fork. What fails later in the child, such
// as a missing program or working directory, shows up as exit code 127 when the child is reaped.
// The caller still owns the descriptors in Fds and closes its own copies.
pid_t Spawn(std::vector<std::string> Argv, std::vector<std::string> Env, const std::string& WorkingDirectory,
            ChildFds Fds, std::string* Error) {
  if (Argv.empty()) {
    *Error = "no program to run";
    return -1;
  }
  std::vector<char*> ArgvP = Pointers(Argv);
  std::vector<char*> EnvP = Pointers(Env);
  const int Null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (Null < 0) {
    *Error = SystemFailure("cannot open /dev/null");
    return -1;
  }
  const pid_t Parent = getpid();
  const pid_t Pid = fork();
  if (Pid < 0) {
    *Error = SystemFailure("fork failed");
    close(Null);
    return -1;
  }
  if (Pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died between fork and prctl, the death signal would never come; a changed
    // parent id reveals that case.
    if (getppid() != Parent) _exit(127);
    // An ignored SIGINT would survive exec; the programs under test must get it as from a terminal.
    signal(SIGINT, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    // The copies made by dup2 do not inherit close-on-exec, so 0, 1 and 2 survive exec while the
    // originals close.
    dup2(Fds.In >= 0 ? Fds.In : Null, 0);
    dup2(Fds.Out >= 0 ? Fds.Out : Null, 1);
    dup2(Fds.Err >= 0 ? Fds.Err : Null, 2);
    // Keep must stay open under its own number, since the program is told that number on its
    // command line. The flag is cleared in the child only, so the parent's descriptor does not
    // leak into other children.
    if (Fds.Keep >= 0) fcntl(Fds.Keep, F_SETFD, 0);
    if (!WorkingDirectory.empty() && chdir(WorkingDirectory.c_str()) != 0) _exit(127);
    // The search uses the PATH of the test process; a PATH in Env reaches the program but does not
    // help to find it.
    execvpe(ArgvP[0], ArgvP.data(), EnvP.data());
    // Unlike exit, _exit runs no exit handlers and flushes no stdio buffers copied from the test
    // process.
    _exit(127);
  }
  close(Null);
  return Pid;
}

// SIGTERM (15) gives 143 and SIGKILL (9) gives 137, as in a shell. The -1 that WaitForExit stores
// when waitpid fails is neither case and comes out as -1.
int ExitCodeOf(int Status) {
  if (WIFEXITED(Status)) return WEXITSTATUS(Status);
  if (WIFSIGNALED(Status)) return 128 + WTERMSIG(Status);
  return -1;
}

// Waits for Pid for up to TimeoutMs; returns false (leaving it running) when time runs out.
bool WaitForExit(pid_t Pid, int TimeoutMs, int* Status) {
  return WaitUntil(
      [&] {
        const pid_t Done = waitpid(Pid, Status, WNOHANG);
        if (Done == Pid) return true;
        // Without a child to wait for, more polling is pointless, so this counts as ended with
        // status -1. An interrupted call is simply tried again at the next poll.
        if (Done < 0 && !platform::LastCallInterrupted()) {
          *Status = -1;
          return true;
        }
        return false;
      },
      TimeoutMs, 5);
}

// Ends Pid: SIGTERM, a grace period, then SIGKILL; always reaps it.
void EndProcess(pid_t Pid, int GraceMs) {
  int Status = 0;
  kill(Pid, SIGTERM);
  if (WaitForExit(Pid, GraceMs, &Status)) return;
  kill(Pid, SIGKILL);
  // May block, but not for long: SIGKILL cannot be caught or ignored.
  waitpid(Pid, &Status, 0);
}

// Creates the file, so that tests running in parallel cannot get the same name, and leaves its
// removal to the caller. Gives an empty string on failure. An empty TMPDIR counts as unset.
std::string TempPath(const std::string& Stem) {
  const char* Dir = getenv("TMPDIR");
  std::string Template = std::string(Dir != nullptr && *Dir != '\0' ? Dir : "/tmp") + "/" + Stem + ".XXXXXX";
  const int Fd = mkstemp(Template.data());
  if (Fd < 0) return "";
  close(Fd);
  return Template;
}

std::string Joined(const std::vector<std::string>& Argv) {
  std::string Text;
  for (const std::string& A : Argv) Text += (Text.empty() ? "" : " ") + A;
  return Text;
}

// To be called once Pid is reaped: the kernel may then give the number to another process, which
// StopXSession must not signal.
void Forget(XSession* Session, pid_t Pid) {
  auto& P = Session->Programs;
  P.erase(std::remove(P.begin(), P.end(), Pid), P.end());
}

}  // namespace

bool XvfbInstalled() { return OnPath("Xvfb"); }

bool StartXSession(XSession* Session, std::string* Error) {
  // Starting again would overwrite ServerPid, and nothing could end the first server any more.
  if (Session->ServerPid > 0) {
    *Error = "the session is running already";
    return false;
  }
  int Pipe[2];
  if (pipe2(Pipe, O_CLOEXEC) != 0) {
    *Error = SystemFailure("pipe failed");
    return false;
  }
  const std::string LogPath = TempPath("quilby-xvfb-log");
  const int Log = LogPath.empty() ? -1 : open(LogPath.c_str(), O_WRONLY | O_CLOEXEC);
  const std::string Screen = std::to_string(Session->Width) + "x" + std::to_string(Session->Height) + "x24";
  // With -displayfd the server picks a free display number itself and writes it to the pipe, so
  // parallel tests need not agree on numbers. The empty display name leaves the environment as it
  // is.
  const pid_t Pid = Spawn({"Xvfb", "-displayfd", std::to_string(Pipe[1]), "-screen", "0", Screen, "-br",
                           "-nolisten", "tcp", "-noreset"},
                          ChildEnvironment("", {}), "", {-1, Log, Log, Pipe[1]}, Error);
  // While this copy of the write end is open, read would never report end of file if the server
  // died.
  close(Pipe[1]);
  if (Log >= 0) close(Log);
  if (Pid < 0) {
    close(Pipe[0]);
    if (!LogPath.empty()) unlink(LogPath.c_str());
    return false;
  }

  // Xvfb writes its display number and a line end once it accepts connections.
  std::string Number;
  const auto Deadline = Clock::now() + std::chrono::milliseconds(DefaultTimeoutMs);
  bool Ended = false;
  // The number may arrive in pieces, so only the line end completes it: "99" is kept waiting,
  // "99\n" becomes display :99. End of file before that means the server has gone, and the loop
  // stops without using up the time limit.
  while (Number.find('\n') == std::string::npos && !Ended) {
    pollfd P{Pipe[0], POLLIN, 0};
    const int Ready = poll(&P, 1, std::min(MsLeft(Deadline), 100));
    if (Ready < 0 && !platform::LastCallInterrupted()) break;
    if (Ready > 0) {
      char Buffer[32];
      const ssize_t Got = read(Pipe[0], Buffer, sizeof Buffer);
      if (Got > 0) Number.append(Buffer, static_cast<size_t>(Got));
      if (Got == 0) Ended = true;
    }
    if (MsLeft(Deadline) == 0) break;
  }
  close(Pipe[0]);
  if (Number.find('\n') == std::string::npos) {
    // The server is ended before its log is read, so that the message has all it wrote. The
    // session's fields are still untouched, so it counts as never started.
    EndProcess(Pid, 1000);
    *Error = "Xvfb did not start: " + ReadBytes(LogPath);
    if (!LogPath.empty()) unlink(LogPath.c_str());
    return false;
  }
  // The server keeps writing through its open descriptor; the file's space is freed when that
  // closes.
  if (!LogPath.empty()) unlink(LogPath.c_str());
  Session->ServerPid = Pid;
  Session->Display = std::atoi(Number.c_str());
  Session->DisplayName = ":" + std::to_string(Session->Display);
  return true;
}

void StopXSession(XSession* Session) {
  // Programs go before the server so that they still have their display while handling SIGTERM.
  for (const pid_t Pid : Session->Programs) EndProcess(Pid, 2000);
  Session->Programs.clear();
  // The check matters: kill with -1 would signal every process the user may signal.
  if (Session->ServerPid > 0) EndProcess(Session->ServerPid, 3000);
  Session->ServerPid = -1;
  Session->Display = -1;
  Session->DisplayName.clear();
}

// Reads both pipes while the command runs, since a command that fills a pipe nobody empties would
// block until the timeout. The child never enters Programs; it is reaped here on every path. After
// a nonzero exit, Result still holds the code and the output.
bool RunCommand(const XSession& Session, const std::vector<std::string>& Argv, CommandResult* Result,
                std::string* Error, int TimeoutMs) {
  *Result = CommandResult();
  int Out[2], Err[2];
  if (pipe2(Out, O_CLOEXEC) != 0) {
    *Error = SystemFailure("pipe failed");
    return false;
  }
  if (pipe2(Err, O_CLOEXEC) != 0) {
    *Error = SystemFailure("pipe failed");
    close(Out[0]);
    close(Out[1]);
    return false;
  }
  const pid_t Pid =
      Spawn(Argv, ChildEnvironment(Session.DisplayName, {}), "", {-1, Out[1], Err[1], -1}, Error);
  close(Out[1]);
  close(Err[1]);
  if (Pid < 0) {
    close(Out[0]);
    close(Err[0]);
    return false;
  }
  std::string ErrText;
  const auto Deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs);
  pollfd Fds[2] = {{Out[0], POLLIN, 0}, {Err[0], POLLIN, 0}};
  int Open = 2;
  bool TimedOut = false;
  while (Open > 0) {
    const int Left = MsLeft(Deadline);
    if (Left == 0) {
      TimedOut = true;
      break;
    }
    const int Ready = poll(Fds, 2, Left);
    if (Ready < 0 && platform::LastCallInterrupted()) continue;
    if (Ready < 0) break;
    for (int I = 0; I < 2; ++I) {
      // Any event counts, not just POLLIN, because a closed pipe may report only POLLHUP.
      if (Fds[I].fd < 0 || Fds[I].revents == 0) continue;
      char Buffer[65536];
      const ssize_t Got = read(Fds[I].fd, Buffer, sizeof Buffer);
      if (Got > 0) {
        (I == 0 ? Result->Output : ErrText).append(Buffer, static_cast<size_t>(Got));
      } else if (Got == 0 || !platform::LastCallInterrupted()) {
        // poll skips negative descriptors and sets their revents to 0, so a finished pipe drops
        // out while the other is still read.
        Fds[I].fd = -1;
        --Open;
      }
    }
  }
  close(Out[0]);
  close(Err[0]);
  int Status = 0;
  // A command can close its output before it exits, so it gets the time left plus two seconds:
  // with 100 ms left, up to 2100 ms.
  if (TimedOut || !WaitForExit(Pid, MsLeft(Deadline) + 2000, &Status)) {
    kill(Pid, SIGKILL);
    waitpid(Pid, &Status, 0);
    *Error = Joined(Argv) + ": no result after " + std::to_string(TimeoutMs) + " ms";
    return false;
  }
  Result->ExitCode = ExitCodeOf(Status);
  if (Result->ExitCode != 0) {
    *Error = Joined(Argv) + ": exit code " + std::to_string(Result->ExitCode) +
             (Result->ExitCode == 127 ? " (not found?)" : "") + ": " + ErrText;
    return false;
  }
  return true;
}

bool StartProgram(XSession* Session, const std::vector<std::string>& Argv, const ProgramOptions& Options,
                  pid_t* Pid, std::string* Error) {
  int Out = -1;
  if (!Options.OutputPath.empty()) {
    // Opened here and not in the child, so a relative path counts from the test's directory, not
    // from WorkingDirectory. Output and error share this one open file and its offset, so neither
    // overwrites the other.
    Out = open(Options.OutputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (Out < 0) {
      *Error = SystemFailure(Options.OutputPath.c_str());
      return false;
    }
  }
  *Pid = Spawn(Argv, ChildEnvironment(Session->DisplayName, Options.Environment), Options.WorkingDirectory,
               {-1, Out, Out, -1}, Error);
  if (Out >= 0) close(Out);
  // A pid of -1 must not enter Programs, where StopXSession would pass it to kill.
  if (*Pid < 0) return false;
  Session->Programs.push_back(*Pid);
  return true;
}

bool WaitProgram(XSession* Session, pid_t Pid, int TimeoutMs, int* ExitCode) {
  int Status = 0;
  // On a timeout the program stays in Programs, so it can be waited for again and StopXSession
  // still ends it.
  if (!WaitForExit(Pid, TimeoutMs, &Status)) {
    return false;
  }
  Forget(Session, Pid);
  *ExitCode = ExitCodeOf(Status);
  return true;
}

bool ProgramRunning(XSession* Session, pid_t Pid) {
  if (std::find(Session->Programs.begin(), Session->Programs.end(), Pid) == Session->Programs.end()) {
    return false;
  }
  siginfo_t Info{};
  // WNOWAIT leaves an ended child unreaped, so WaitProgram can still fetch its exit code. With
  // WNOHANG, si_pid stays 0 while the child runs.
  if (waitid(P_PID, static_cast<id_t>(Pid), &Info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
  return Info.si_pid == 0;
}

void SignalProgram(const XSession& Session, pid_t Pid, int Signal) {
  // A listed child is not yet reaped, so its number cannot have passed to another process. Other
  // pids are ignored silently.
  if (std::find(Session.Programs.begin(), Session.Programs.end(), Pid) != Session.Programs.end()) {
    kill(Pid, Signal);
  }
}

bool FindWindow(const XSession& Session, const std::string& TitlePattern, std::string* WindowId,
                std::string* Error, int TimeoutMs) {
  CommandResult R;
  // With --sync xdotool itself waits for a match, so a window that never appears normally ends in
  // RunCommand's timeout message.
  if (!RunCommand(Session, {"xdotool", "search", "--sync", "--onlyvisible", "--name", TitlePattern}, &R,
                  Error, TimeoutMs)) {
    return false;
  }
  // With several matches the newest window (the highest id) is the one that stays.
  std::stringstream Lines(R.Output);
  std::string Line, Last;
  while (std::getline(Lines, Line)) {
    if (!Line.empty()) Last = Line;
  }
  if (Last.empty()) {
    *Error = "no window named " + TitlePattern;
    return false;
  }
  *WindowId = Last;
  return true;
}

bool FocusWindow(const XSession& Session, const std::string& WindowId, std::string* Error) {
  CommandResult R;
  return RunCommand(Session, {"xdotool", "windowfocus", "--sync", WindowId}, &R, Error);
}

bool PressKeys(const XSession& Session, const std::vector<std::string>& Keys, std::string* Error, int DelayMs,
               int TimeoutMs) {
  // All keys go into one xdotool call, so their delays add up against TimeoutMs: 100 keys at 30 ms
  // take about 3 seconds.
  std::vector<std::string> Argv = {"xdotool", "key", "--delay", std::to_string(DelayMs)};
  Argv.insert(Argv.end(), Keys.begin(), Keys.end());
  CommandResult R;
  return RunCommand(Session, Argv, &R, Error, TimeoutMs);
}

bool Click(const XSession& Session, const std::string& WindowId, int X, int Y, int Button,
           std::string* Error) {
  CommandResult R;
  return RunCommand(Session,
                    {"xdotool", "mousemove", "--window", WindowId, std::to_string(X), std::to_string(Y),
                     "click", std::to_string(Button)},
                    &R, Error);
}

bool GetWindowGeometry(const XSession& Session, const std::string& WindowId, WindowGeometry* Out,
                       std::string* Error) {
  CommandResult R;
  if (!RunCommand(Session, {"xdotool", "getwindowgeometry", "--shell", WindowId}, &R, Error)) {
    return false;
  }
  WindowGeometry G;
  // One bit for each value found; 1 + 2 + 4 + 8 = 15 means all four. Output without HEIGHT stops
  // at 7 and fails, leaving Out unchanged. Other names are skipped.
  int Seen = 0;
  std::stringstream Lines(R.Output);
  std::string Line;
  while (std::getline(Lines, Line)) {
    const size_t Equals = Line.find('=');
    if (Equals == std::string::npos) continue;
    const std::string Name = Line.substr(0, Equals);
    const int Value = std::atoi(Line.c_str() + Equals + 1);
    if (Name == "X") G.X = Value, Seen |= 1;
    if (Name == "Y") G.Y = Value, Seen |= 2;
    if (Name == "WIDTH") G.Width = Value, Seen |= 4;
    if (Name == "HEIGHT") G.Height = Value, Seen |= 8;
  }
  if (Seen != 15) {
    *Error = "unexpected getwindowgeometry output: " + R.Output;
    return false;
  }
  *Out = G;
  return true;
}

}  // namespace testsupport
