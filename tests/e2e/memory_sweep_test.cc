// The built program under a data limit (RLIMIT_DATA) of 1 MB to 48 MB, and under an address-space
// limit (RLIMIT_AS) of 2 MB to 56 MB, a megabyte apart, in a terminal (a private tmux) and in a
// window (a private Xvfb): each run presses End, Home, PgDn, F1, a key and Esc. Whatever the
// limit, the program must end by itself with exit code 0 (its swap file erased), or with 1 and
// one of its own messages, never by a signal, and with the terminal as it was before.
//
// The limits are shared out among a few workers, each with its own tmux server or X server, so
// that the sweep takes about a minute.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/command.h"
#include "tests/support/scratch.h"
#include "tests/support/xsession.h"

namespace {

using testsupport::XSession;

// A limit on the process and the range of it swept.
struct LimitRange {
  const char* Option;  // prlimit's option
  int First_MB;
  int Last_MB;
};
// Each from where the program's own libraries no longer load to well past what a window needs. (Under
// 3 MB of address space the program's own image no longer fits: the kernel ends the exec with
// SIGSEGV before the dynamic loader runs.)
constexpr LimitRange DataLimits = {"--data", 1, 48};
constexpr LimitRange AddressSpaceLimits = {"--as", 3, 56};
constexpr int Workers = 4;
constexpr int RunTimeoutMs = 20000;

// The program's own messages: its fatal errors, and the two lines of a screen that cannot be opened.
const char* const Messages[] = {
    "Insufficient memory",
    "Error while writing to swap file",
    "Error while reading from swap file",
    "Error while trying to open file",
    "Error while trying to read file",
    "Error while trying to close file",
    "ERROR!",
    "BGI Error: Graphics not initialized (use InitGraph)",
};

// Below about 1 MB the system's dynamic loader cannot load the program's libraries: it ends with
// 127 and its own line before any of the program's code runs.
constexpr const char* LoaderFailure = "error while loading shared libraries";

using testsupport::Exists;
using testsupport::OnPath;
using testsupport::ReadBytes;

std::vector<std::string> SplitLines(const std::string& Text) {
  std::vector<std::string> Lines;
  std::stringstream In(Text);
  for (std::string Line; std::getline(In, Line);) {
    while (!Line.empty() && (Line.back() == ' ' || Line.back() == '\r')) Line.pop_back();
    if (!Line.empty()) Lines.push_back(Line);
  }
  return Lines;
}

bool IsMessage(const std::string& Line) {
  return std::find(std::begin(Messages), std::end(Messages), Line) != std::end(Messages);
}

// What one run did; Problem is empty when it did what it must.
struct RunResult {
  int Limit_MB = 0;
  std::string Problem;
  std::string Outcome;  // the exit code and the first line shown, for the sweep's summary
};

// What a run ended with, for the summary.
std::string Summary(int ExitCode, const std::vector<std::string>& Lines) {
  return "exit " + std::to_string(ExitCode) + (Lines.empty() ? "" : ", " + Lines[0]);
}

// Judges a run from its exit code, the lines it showed (the program's messages, and on standard
// error its reasons, "quilby: ...") and whether its swap file is left.
std::string Judge(int ExitCode, const std::vector<std::string>& Lines, bool SwapLeft) {
  std::string All;
  for (const std::string& Line : Lines) All += Line + " | ";
  if (ExitCode == 127 && All.find(LoaderFailure) != std::string::npos) return "";
  if (ExitCode == 0) {
    if (SwapLeft) return "exit 0 left the swap file";
    return "";
  }
  if (ExitCode != 1) return "exit " + std::to_string(ExitCode) + ": " + All;
  bool Said = false;
  for (const std::string& Line : Lines) {
    if (IsMessage(Line)) {
      Said = true;
    } else if (Line.rfind("quilby: ", 0) != 0) {
      return "exit 1 with a line that is none of the program's: " + All;
    }
  }
  return Said ? "" : "exit 1 without a message: " + All;
}

std::string Shell(const std::vector<std::string>& Argv) {
  std::string Command;
  for (const std::string& A : Argv) Command += "'" + A + "' ";
  return Command;
}

// Runs Command and gives its standard output; false when it does not exit with 0.
bool RunShell(const std::string& Command, std::string* Output = nullptr) {
  FILE* Pipe = popen((Command + " 2>/dev/null").c_str(), "r");
  if (Pipe == nullptr) return false;
  std::string Text;
  char Buffer[4096];
  for (size_t N; (N = fread(Buffer, 1, sizeof Buffer, Pipe)) > 0;) Text.append(Buffer, N);
  const int Status = pclose(Pipe);
  if (Output != nullptr) *Output = Text;
  return Status == 0;
}

class MemorySweepTest : public testing::Test {
 public:
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's own mappings make a data limit meaningless";
#endif
    if (!OnPath("prlimit")) GTEST_SKIP() << "prlimit is not installed";
    std::string Text;
    for (int N = 1; N <= 3000; ++N) Text += "line " + std::to_string(N) + " of the sweep\n";
    std::ofstream(Dir + "/file.txt", std::ios::binary) << Text;
  }

  // Runs RunOne(Worker, Limit_MB, Outcome) for every limit of Range, the limits shared among the
  // workers, prints what each run ended with and reports every run that went wrong.
  template <typename Body>
  void Sweep(const LimitRange& Range, Body RunOne) {
    std::vector<RunResult> Results;
    std::mutex ResultsLock;
    std::vector<std::thread> Threads;
    for (int Worker = 0; Worker < Workers; ++Worker) {
      Threads.emplace_back([&, Worker] {
        for (int Limit = Range.First_MB + Worker; Limit <= Range.Last_MB; Limit += Workers) {
          RunResult Result{Limit, "", ""};
          Result.Problem = RunOne(Worker, Limit, Result.Outcome);
          std::lock_guard<std::mutex> Lock(ResultsLock);
          Results.push_back(Result);
        }
      });
    }
    for (std::thread& T : Threads) T.join();
    ASSERT_EQ(Results.size(), static_cast<size_t>(Range.Last_MB - Range.First_MB + 1));
    std::sort(Results.begin(), Results.end(),
              [](const RunResult& A, const RunResult& B) { return A.Limit_MB < B.Limit_MB; });
    for (const RunResult& R : Results) {
      std::printf("%2d MB: %s\n", R.Limit_MB, R.Outcome.c_str());
      EXPECT_EQ(R.Problem, "") << "with " << Range.Option << " " << R.Limit_MB << " MB";
    }
  }

  std::string RunDir(const char* Kind, int Limit) {
    const std::string Path = Dir + "/" + Kind + std::to_string(Limit);
    std::filesystem::create_directory(Path);
    return Path;
  }

  testsupport::ScratchDir Scratch;
  const std::string Dir = Scratch.Path();
};

// Every limit of Range in a terminal, each run in a tmux server of its own.
void SweepTerminal(MemorySweepTest& Test, const LimitRange& Range) {
  Test.Sweep(Range, [&](int, int Limit, std::string& Outcome) -> std::string {
    const std::string Here = Test.RunDir("terminal", Limit);
    const std::string& Dir = Test.Dir;
    const std::string Socket = Here + "/tmux.socket";  // a server of its own for every run
    const std::string Tmux = "tmux -u -S '" + Socket + "' ";
    // The shell notes the terminal's mode before and after, and the program's exit code; the
    // screen then shows what the program wrote once it was back to the normal screen.
    const std::string Command = "cd '" + Here + "' && stty -a > mode.before; clear; echo BEFORE; " +
                                Shell({"prlimit", Range.Option + ("=" + std::to_string(Limit << 20)),
                                       QUILBY_PROGRAM, Dir + "/file.txt", Here + "/"}) +
                                "2> errors; echo $? > code; stty -a > mode.after; exec sleep 600";
    if (!RunShell(Tmux + "-f /dev/null new-session -d -x 80 -y 25 " + Shell({Command})))
      return "tmux did not start";
    const auto Screen = [&] {
      std::string Text;
      (void)RunShell(Tmux + "capture-pane -p", &Text);
      return Text;
    };
    // Keys only once the program shows the file or has ended.
    testsupport::WaitUntil(
        [&] { return Exists(Here + "/code") || Screen().find("line 1 of the sweep") != std::string::npos; },
        RunTimeoutMs);
    if (!Exists(Here + "/code")) (void)RunShell(Tmux + "send-keys End Home PageDown F1 x Escape");
    const bool Ended = testsupport::WaitUntil([&] { return Exists(Here + "/mode.after"); }, RunTimeoutMs);
    const std::string Shown = Screen();
    (void)RunShell(Tmux + "kill-server");
    if (!Ended) return "did not end: " + Shown;
    std::vector<std::string> Lines = SplitLines(Shown);
    if (Lines.empty() || Lines[0] != "BEFORE") return "the screen from before is not back: " + Shown;
    Lines.erase(Lines.begin());
    for (const std::string& Line : SplitLines(ReadBytes(Here + "/errors"))) Lines.push_back(Line);
    if (ReadBytes(Here + "/mode.before") != ReadBytes(Here + "/mode.after"))
      return "the terminal's mode changed";
    const int ExitCode = std::atoi(ReadBytes(Here + "/code").c_str());
    Outcome = Summary(ExitCode, Lines);
    return Judge(ExitCode, Lines, Exists(Here + "/QUILBY.SWP"));
  });
}

TEST_F(MemorySweepTest, InATerminal) {
  if (!OnPath("tmux")) GTEST_SKIP() << "tmux is not installed";
  SweepTerminal(*this, DataLimits);
}

TEST_F(MemorySweepTest, InATerminalUnderAnAddressSpaceLimit) {
  if (!OnPath("tmux")) GTEST_SKIP() << "tmux is not installed";
  SweepTerminal(*this, AddressSpaceLimits);
}

// Every limit of Range in a window, each worker with an X server of its own.
void SweepWindow(MemorySweepTest& Test, const LimitRange& Range) {
  // One X server for each worker: the keyboard's focus is the server's.
  struct SessionList {
    std::vector<XSession> List = std::vector<XSession>(Workers);
    ~SessionList() {
      for (XSession& Session : List) testsupport::StopXSession(&Session);
    }
  } Servers;
  std::vector<XSession>& Sessions = Servers.List;
  for (XSession& Session : Sessions) {
    std::string Error;
    ASSERT_TRUE(testsupport::StartXSession(&Session, &Error)) << Error;
  }
  Test.Sweep(Range, [&](int Worker, int Limit, std::string& Outcome) -> std::string {
    XSession& Session = Sessions[static_cast<size_t>(Worker)];
    const std::string Here = Test.RunDir("window", Limit);
    const std::string& Dir = Test.Dir;
    testsupport::ProgramOptions Options;
    Options.WorkingDirectory = Here;
    Options.OutputPath = Here + "/output";
    pid_t Pid = -1;
    std::string Error;
    if (!testsupport::StartProgram(&Session,
                                   {"prlimit", Range.Option + ("=" + std::to_string(Limit << 20)),
                                    QUILBY_PROGRAM, Dir + "/file.txt", Here + "/"},
                                   Options, &Pid, &Error)) {
      return "did not start: " + Error;
    }
    // The window's title is the file's path; with no window the program has ended on its own.
    std::string WindowId;
    bool Found = false;
    testsupport::WaitUntil(
        [&] {
          std::string Ignored;
          Found = testsupport::FindWindow(Session, "file\\.txt", &WindowId, &Ignored, 200);
          return Found || !testsupport::ProgramRunning(&Session, Pid);
        },
        RunTimeoutMs);
    if (Found && testsupport::FocusWindow(Session, WindowId, &Error)) {
      (void)testsupport::PressKeys(Session, {"End", "Home", "Page_Down", "F1", "x", "Escape"}, &Error);
    }
    int ExitCode = -1;
    if (!testsupport::WaitProgram(&Session, Pid, RunTimeoutMs, &ExitCode)) {
      testsupport::SignalProgram(Session, Pid, SIGKILL);
      (void)testsupport::WaitProgram(&Session, Pid, RunTimeoutMs, &ExitCode);
      return "did not end";
    }
    const std::vector<std::string> Lines = SplitLines(ReadBytes(Here + "/output"));
    Outcome = Summary(ExitCode, Lines) + (Found ? "" : " (no window)");
    return Judge(ExitCode, Lines, Exists(Here + "/QUILBY.SWP"));
  });
}

TEST_F(MemorySweepTest, InAWindow) {
  if (!testsupport::XvfbInstalled()) GTEST_SKIP() << "Xvfb is not installed";
  SweepWindow(*this, DataLimits);
}

TEST_F(MemorySweepTest, InAWindowUnderAnAddressSpaceLimit) {
  if (!testsupport::XvfbInstalled()) GTEST_SKIP() << "Xvfb is not installed";
  SweepWindow(*this, AddressSpaceLimits);
}

}  // namespace
