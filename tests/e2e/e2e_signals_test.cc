// The swap file holds a copy of the user's text: the built program, listing a file in a private X
// server, must not leave it behind when a signal ends it or its display goes away. A signal whose
// default action ends the process ends it still, so that its parent sees which one.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/command.h"
#include "tests/support/scratch.h"
#include "tests/support/screentext.h"
#include "tests/support/xsession.h"

namespace {

constexpr const char* Program = QUILBY_PROGRAM;
constexpr int Width_px = 640, Height_px = 480;
constexpr int WaitMs = 10000;

using testsupport::Exists;

struct SignalCase {
  int Signal;
  const char* Name;
};
void PrintTo(const SignalCase& Case, std::ostream* Out) { *Out << "SIG" << Case.Name; }

class SwapFileAtAnEndTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::XvfbInstalled()) GTEST_SKIP() << "Xvfb is not installed";
    if (!testsupport::OnPath("prlimit")) GTEST_SKIP() << "prlimit is not installed";
    Dir = Scratch.Path();
    std::string Text;
    for (int Line = 1; Line <= 200; ++Line) Text += "line " + std::to_string(Line) + "\n";
    testsupport::WriteBytes(Dir + "/text.txt", Text);
    std::string Error;
    ASSERT_TRUE(testsupport::StartXSession(&Session, &Error)) << Error;
  }

  void TearDown() override { testsupport::StopXSession(&Session); }

  // Starts the program on text.txt and waits until its first screen shows, by which time the swap
  // file is made. No core file: the crash signals would write one into the directory.
  void StartListing() {
    std::string Asan = "ASAN_OPTIONS=";
    if (const char* Given = std::getenv("ASAN_OPTIONS")) Asan += std::string(Given) + ":";
    // The sanitizer's own handlers would turn a crash signal into a report and exit code 1.
    Asan += "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0";
    std::string Error;
    ASSERT_TRUE(testsupport::StartProgram(&Session, {"prlimit", "--core=0", Program, "text.txt"},
                                          {{Asan}, Dir, Dir + "/.output"}, &Pid, &Error))
        << Error;
    ASSERT_TRUE(testsupport::FindWindow(Session, "^text\\.txt$", &Window, &Error, WaitMs)) << Error;
    ASSERT_TRUE(testsupport::WaitUntil([&] { return RowOne() == "line 1"; }, WaitMs, 50))
        << "row 1 shows \"" << RowOne() << "\"";
    ASSERT_TRUE(Exists(Dir + "/QUILBY.SWP"));
  }

  std::string RowOne() {
    std::string Error;
    testsupport::Screen S;
    if (!testsupport::ReadWindowScreen(Session, Window, Width_px, Height_px, &S, &Error)) return Error;
    return testsupport::TextAt(S, 0, 0).substr(0, 6);
  }

  std::string Output() { return testsupport::ReadBytes(Dir + "/.output"); }

  testsupport::XSession Session;
  testsupport::ScratchDir Scratch;
  std::string Dir;
  std::string Window;
  pid_t Pid = -1;
};

class SignalEndTest : public SwapFileAtAnEndTest, public testing::WithParamInterface<SignalCase> {};

TEST_P(SignalEndTest, ErasesTheSwapFileAndEndsByTheSignal) {
  StartListing();
  if (HasFatalFailure()) return;
  testsupport::SignalProgram(Session, Pid, GetParam().Signal);
  int Code = -1;
  ASSERT_TRUE(testsupport::WaitProgram(&Session, Pid, WaitMs, &Code)) << "the signal did not end the program";
  EXPECT_EQ(Code, 128 + GetParam().Signal) << Output();
  EXPECT_FALSE(Exists(Dir + "/QUILBY.SWP"));
}

INSTANTIATE_TEST_SUITE_P(
    EveryEndingSignal, SignalEndTest,
    testing::Values(SignalCase{SIGQUIT, "QUIT"}, SignalCase{SIGUSR1, "USR1"}, SignalCase{SIGUSR2, "USR2"},
                    SignalCase{SIGALRM, "ALRM"}, SignalCase{SIGVTALRM, "VTALRM"}, SignalCase{SIGPROF, "PROF"},
                    SignalCase{SIGXCPU, "XCPU"}, SignalCase{SIGPIPE, "PIPE"}, SignalCase{SIGSEGV, "SEGV"},
                    SignalCase{SIGBUS, "BUS"}, SignalCase{SIGFPE, "FPE"}, SignalCase{SIGILL, "ILL"},
                    SignalCase{SIGABRT, "ABRT"}, SignalCase{SIGTRAP, "TRAP"}, SignalCase{SIGSYS, "SYS"}),
    [](const testing::TestParamInfo<SignalCase>& Info) { return std::string(Info.param.Name); });

// The X server going away breaks the window's connection: the program ends with an error, and the
// swap file goes with it.
TEST_F(SwapFileAtAnEndTest, ALostDisplayErasesTheSwapFile) {
  StartListing();
  if (HasFatalFailure()) return;
  ASSERT_EQ(kill(Session.ServerPid, SIGKILL), 0);
  int Code = -1;
  ASSERT_TRUE(testsupport::WaitProgram(&Session, Pid, WaitMs, &Code)) << "the program outlived its display";
  EXPECT_NE(Code, 0) << Output();
  EXPECT_FALSE(Exists(Dir + "/QUILBY.SWP"));
}

}  // namespace
