/*
 * Runs the program as a forked child in the scratch directory and steers it through the private X
 * server, while its standard output and standard error go to files read back once it ends. Pid
 * ties the steps together: Start needs it at -1 and sets it, Wait reaps the child and puts it back
 * to -1, and TearDown kills a child still held. WindowId is found at the first screen read or key
 * press and then kept.
 */
#include "tests/e2e/faults.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "tests/support/wait.h"

namespace faults_test {
namespace {

constexpr uid_t NobodyId = 65534;
// The whole console in pixels: at 8 pixels a row, 480 holds 60 rows, of which the window's text
// takes Rows.
constexpr int ScreenWidth_px = 640, ScreenHeight_px = 480;
// xdotool's limit for typing keys: a burst of thousands may take long on a loaded machine.
constexpr int KeysTimeoutMs = 180000;

}  // namespace

std::string NumberedLines(int Count) {
  std::string Text;
  for (int N = 1; N <= Count; ++N) Text += "line " + std::to_string(N) + "\r\n";
  return Text;
}

// googletest calls TearDown even after a skip or a failure here, so TearDown must manage with no
// program started.
void FaultTest::SetUp() {
  if (!testsupport::XvfbInstalled()) GTEST_SKIP() << "Xvfb is not installed";
  // The program may run as nobody, who must get into the directory.
  ASSERT_EQ(chmod(Dir.c_str(), 0755), 0);
  std::string Error;
  ASSERT_TRUE(testsupport::StartXSession(&Session, &Error)) << Error;
}

void FaultTest::TearDown() {
  // The guard matters: kill with -1 would signal every process the user may signal.
  if (Pid > 0) {
    kill(Pid, SIGKILL);
    waitpid(Pid, nullptr, 0);
    Pid = -1;
  }
  testsupport::StopXSession(&Session);
  if (!Mounted.empty()) umount2(Mounted.c_str(), MNT_DETACH);
}

void FaultTest::Start(const Launch& L) {
  ASSERT_EQ(Pid, -1);
  std::vector<std::string> Argv = {QUILBY_PROGRAM};
  Argv.insert(Argv.end(), L.Args.begin(), L.Args.end());
  // These pointers lead into the strings of Argv, which must not change until execve. Both lists
  // are built before the fork because the child must not allocate memory.
  std::vector<char*> ArgPointers;
  for (std::string& A : Argv) ArgPointers.push_back(A.data());
  ArgPointers.push_back(nullptr);
  std::vector<std::string> Env = {"DISPLAY=" + Session.DisplayName, "PATH=" + L.Path, "HOME=" + Dir};
  if (const char* Asan = std::getenv("ASAN_OPTIONS")) Env.push_back(std::string("ASAN_OPTIONS=") + Asan);
  if (const char* Ubsan = std::getenv("UBSAN_OPTIONS")) Env.push_back(std::string("UBSAN_OPTIONS=") + Ubsan);
  std::vector<char*> EnvPointers;
  for (std::string& E : Env) EnvPointers.push_back(E.data());
  EnvPointers.push_back(nullptr);
  const std::string OutPath = Dir + "/.stdout", ErrPath = Dir + "/.stderr";
  const bool Drop = L.AsNobody && geteuid() == 0;

  std::fflush(nullptr);
  const pid_t Child = fork();
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    // Only calls that are safe between fork and exec from here on.
    setsid();
    if (chdir(Dir.c_str()) != 0) _exit(120);
    const int Null = open("/dev/null", O_RDONLY);
    // Opened before the identity changes: nobody could not create files in a directory with mode
    // 0755 that root owns, but may write through descriptors already open.
    const int Out = open(OutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int Err = open(ErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (Null < 0 || Out < 0 || Err < 0) _exit(121);
    dup2(Null, 0);
    dup2(Out, 1);
    dup2(Err, 2);
    // As a shell starts a program in the foreground, whatever the test runner ignores.
    for (int Signal : {SIGINT, SIGTERM, SIGHUP}) signal(Signal, SIG_DFL);
    // An ignored signal stays ignored across execve, so a write past the limit fails with EFBIG
    // instead of ending the program. 0 is a real limit; only a negative value means none.
    if (L.FileSizeLimit >= 0) {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit Limit{static_cast<rlim_t>(L.FileSizeLimit), static_cast<rlim_t>(L.FileSizeLimit)};
      if (setrlimit(RLIMIT_FSIZE, &Limit) != 0) _exit(122);
    }
    if (L.DataLimit >= 0) {
      const rlimit Limit{static_cast<rlim_t>(L.DataLimit), static_cast<rlim_t>(L.DataLimit)};
      if (setrlimit(RLIMIT_DATA, &Limit) != 0) _exit(123);
    }
    // The user id goes last, since without root's rights the groups can no longer be changed.
    if (Drop && (setgroups(0, nullptr) != 0 || setgid(NobodyId) != 0 || setuid(NobodyId) != 0)) {
      _exit(124);
    }
    execve(ArgPointers[0], ArgPointers.data(), EnvPointers.data());
    _exit(127);
  }
  Pid = Child;
}

bool FaultTest::Wait(Outcome* Result, int TimeoutMs) {
  int Status = 0;
  // With WNOHANG waitpid gives 0 while the child runs. After a timeout Pid is kept, so TearDown
  // can still kill the child.
  if (!testsupport::WaitUntil([&] { return waitpid(Pid, &Status, WNOHANG) == Pid; }, TimeoutMs, 20)) {
    return false;
  }
  Pid = -1;
  Result->ExitCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
  Result->Output = ReadBytes(Dir + "/.stdout");
  Result->Errors = ReadBytes(Dir + "/.stderr");
  return true;
}

Outcome FaultTest::RunToEnd(const Launch& L) {
  Outcome Result;
  Start(L);
  EXPECT_TRUE(Wait(&Result)) << "the program did not end";
  return Result;
}

bool FaultTest::ReadScreen(testsupport::Screen* Out, std::string* Error) {
  if (WindowId.empty() && !testsupport::FindWindow(Session, ".", &WindowId, Error)) return false;
  return testsupport::ReadWindowScreen(Session, WindowId, ScreenWidth_px, ScreenHeight_px, Out, Error);
}

std::string FaultTest::RowText(const testsupport::Screen& S, int Row) {
  // Row 2 is read at x 1, y 8, and row 58 at x 1, y 456.
  return testsupport::TextAt(S, Row == 1 ? 0 : 1, 8 * (Row - 1));
}

bool FaultTest::WaitForScreen(const std::string& First, const std::string& Last, std::string* Seen,
                              int TimeoutMs) {
  return testsupport::WaitUntil(
      [&] {
        testsupport::Screen S;
        std::string Error;
        // A failed read counts as not ready yet, so polling may begin before the window exists.
        if (!ReadScreen(&S, &Error)) {
          *Seen = Error;
          return false;
        }
        *Seen = "row 1 \"" + testsupport::Printable(RowText(S, 1)) + "\", row " + std::to_string(Rows) +
                " \"" + testsupport::Printable(RowText(S, Rows)) + "\"";
        return RowText(S, 1) == First && RowText(S, Rows) == Last;
      },
      TimeoutMs, 100);
}

void FaultTest::PressKeys(const std::vector<std::string>& Keys) {
  std::string Error;
  if (WindowId.empty()) {
    ASSERT_TRUE(testsupport::FindWindow(Session, ".", &WindowId, &Error)) << Error;
  }
  ASSERT_TRUE(testsupport::FocusWindow(Session, WindowId, &Error)) << Error;
  ASSERT_TRUE(testsupport::PressKeys(Session, Keys, &Error, 0, KeysTimeoutMs)) << Error;
}

void FaultTest::ExpectNormalEnd(const std::string& SwapPath) {
  PressKeys({"Escape"});
  Outcome Result;
  ASSERT_TRUE(Wait(&Result, 5000)) << "Esc did not end the program";
  EXPECT_EQ(Result.ExitCode, 0) << Result.Errors;
  EXPECT_EQ(Result.Output, "");
  EXPECT_FALSE(Exists(SwapPath));
}

int64_t FaultTest::DataSize() const {
  std::ifstream Status("/proc/" + std::to_string(Pid) + "/status");
  std::string Line;
  while (std::getline(Status, Line)) {
    // A line such as "VmData: 1234 kB" is read from after the colon, and 1234 becomes 1263616
    // bytes. With no such line, or no process, the result is -1.
    if (Line.rfind("VmData:", 0) == 0) return std::atoll(Line.c_str() + 7) * 1024;
  }
  return -1;
}

}  // namespace faults_test
