// The terminal device on a pseudo-terminal of the test's own, as a user's terminal sees it: the
// bytes of one key coming apart (as over SSH or tmux), the wheel, and the terminal's title, read
// back from the bytes the device writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/display/display.h"
#include "platform/graph/graph.h"
#include "platform/input/input.h"
#include "tests/platform/terminal/ptyterminal.h"

namespace {

using Clock = std::chrono::steady_clock;

// The program's side: the screen opens on the terminal under Caption, and every code read goes to
// Codes as four hex digits and a line end. 't' gives the screen a new caption, 'q' ends.
[[noreturn]] void RunScreen(int Codes, const std::string& Caption) {
  platform::JoinDisplay();
  if (graph::RegisterBGIdriver(&graph::EgaVgaDriverImage) < 0) _exit(100);
  int16_t Driver = graph::Detect, Mode = 0;
  graph::SetCaption(Caption);
  graph::InitGraph(Driver, Mode, "");
  if (graph::GraphResult() != graph::grOk) _exit(101);
  graph::MoveTo(0, 0);
  graph::OutText("ready");
  for (;;) {
    const platform::KeyCode Code = platform::ReadKeyOrButton();
    char Line[8];
    std::snprintf(Line, sizeof Line, "%04X\n", Code);
    (void)!write(Codes, Line, 5);
    if ((Code & 0xFF) == 't') graph::SetCaption("second title");
    if ((Code & 0xFF) == 'q' || Code == platform::KeyCtrlBreak) break;
  }
  graph::RestoreCrtMode();
  graph::CloseGraph();
  _exit(0);
}

// The program in a child whose controlling terminal is a fresh 80x25 pseudo-terminal, with no
// display, and ESCDELAY set to EscDelay (unset for null).
class TermPtyTest : public testing::Test {
 protected:
  void Start(const char* EscDelay, const std::string& Caption = "quilby test") {
    int Pipe[2];
    ASSERT_EQ(pipe(Pipe), 0);
    int Slave = -1;
    ASSERT_TRUE(ptyterminal::Open(&Master, &Slave));
    Child = fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
      close(Master);
      close(Pipe[0]);
      setsid();
      (void)ioctl(Slave, TIOCSCTTY, 0);
      ptyterminal::BecomeChildsTerminal(Slave);
      if (EscDelay != nullptr)
        setenv("ESCDELAY", EscDelay, 1);
      else
        unsetenv("ESCDELAY");
      RunScreen(Pipe[1], Caption);
    }
    close(Slave);
    close(Pipe[1]);
    Codes = Pipe[0];
    (void)fcntl(Codes, F_SETFL, O_NONBLOCK);
    ASSERT_TRUE(PumpUntil([&] { return Output.find("ready") != std::string::npos; }, 5000)) << Output;
  }

  void TearDown() override {
    if (Child > 0) {
      kill(Child, SIGKILL);
      waitpid(Child, nullptr, 0);
    }
    if (Master >= 0) close(Master);
    if (Codes >= 0) close(Codes);
  }

  // Reads the terminal's output and the codes until Done or Timeout_ms; true when Done.
  template <typename Condition>
  bool PumpUntil(Condition Done, int Timeout_ms) {
    const auto End = Clock::now() + std::chrono::milliseconds(Timeout_ms);
    for (;;) {
      if (Done()) return true;
      if (Clock::now() >= End) return false;
      pollfd Sources[2] = {{Master, POLLIN, 0}, {Codes, POLLIN, 0}};
      (void)poll(Sources, 2, 5);
      char Buffer[4096];
      if (Sources[0].revents & POLLIN) {
        const ssize_t Count = read(Master, Buffer, sizeof Buffer);
        if (Count > 0) Output.append(Buffer, static_cast<size_t>(Count));
      }
      if (Sources[1].revents & POLLIN) {
        const ssize_t Count = read(Codes, Buffer, sizeof Buffer);
        if (Count > 0) CodeText.append(Buffer, static_cast<size_t>(Count));
      }
    }
  }
  void Pump(int Time_ms) {
    (void)PumpUntil([] { return false; }, Time_ms);
  }

  void Type(const std::string& Bytes) {
    ASSERT_EQ(write(Master, Bytes.data(), Bytes.size()), ssize_t(Bytes.size()));
  }

  // The codes read so far, as hex.
  std::vector<std::string> Read() {
    std::vector<std::string> Out;
    for (size_t At = 0; At + 5 <= CodeText.size(); At += 5) Out.push_back(CodeText.substr(At, 4));
    return Out;
  }
  bool WaitForCodes(size_t Count, int Timeout_ms = 3000) {
    return PumpUntil([&] { return Read().size() >= Count; }, Timeout_ms);
  }

  // Ends the program with 'q' and gives its wait status.
  int Finish() {
    Type("q");
    int Status = -1;
    (void)PumpUntil([&] { return waitpid(Child, &Status, WNOHANG) == Child; }, 5000);
    Pump(50);
    Child = -1;
    return Status;
  }

  pid_t Child = -1;
  int Master = -1;
  int Codes = -1;
  std::string Output;
  std::string CodeText;
};

TEST_F(TermPtyTest, AnEscapeSequenceWhoseBytesComeApartIsStillItsKey) {
  struct Case {
    int Gap_ms;
    const char* EscDelay;
    std::vector<std::string> Codes;
  } Cases[] = {
      {20, nullptr, {"5000"}},
      {50, nullptr, {"5000"}},
      {80, nullptr, {"5000"}},
      {80, "200", {"5000"}},
      // A delay shorter than the gap: Esc, then the rest as the keys it is.
      {80, "30", {"011B", "1A5B", "3042"}},
  };
  for (const Case& C : Cases) {
    const std::string Name =
        std::to_string(C.Gap_ms) + " ms, ESCDELAY " + (C.EscDelay ? C.EscDelay : "unset");
    Start(C.EscDelay);
    Type("\x1b");
    std::this_thread::sleep_for(std::chrono::milliseconds(C.Gap_ms));
    Type("[B");
    EXPECT_TRUE(WaitForCodes(C.Codes.size())) << Name;
    Pump(50);
    EXPECT_EQ(Read(), C.Codes) << Name;
    const int Status = Finish();
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Name;
    TearDown();
    Master = Codes = -1;
    Output.clear();
    CodeText.clear();
  }
}

TEST_F(TermPtyTest, ALoneEscIsEscOnceTheDelayIsOver) {
  Start("300");
  const auto Typed = Clock::now();
  Type("\x1b");
  ASSERT_TRUE(WaitForCodes(1));
  EXPECT_GE(Clock::now() - Typed, std::chrono::milliseconds(300));
  EXPECT_EQ(Read(), std::vector<std::string>{"011B"});
}

TEST_F(TermPtyTest, EachNotchOfTheWheelIsAWheelCode) {
  Start(nullptr);
  Type("\x1b[<64;5;5M\x1b[<65;5;5M\x1b[<65;5;5M");
  ASSERT_TRUE(WaitForCodes(3));
  EXPECT_EQ(Read(), (std::vector<std::string>{"E700", "E800", "E800"}));
}

// Where Part first occurs in Output after From; npos when it does not.
size_t After(const std::string& Output, const std::string& Part, size_t From) {
  return From == std::string::npos ? std::string::npos : Output.find(Part, From);
}

TEST_F(TermPtyTest, TheTitleIsPushedSetFollowedAndPoppedOnEveryWayOut) {
  const std::string Push = "\x1b[22;0t", Pop = "\x1b[23;0t";
  // Bytes that are no UTF-8 and a control character show as U+FFFD; UTF-8 stays.
  Start(nullptr, "caf\xc3\xa9 \xff\x07name.txt");
  const std::string First = "\x1b]0;caf\xc3\xa9 \xef\xbf\xbd\xef\xbf\xbdname.txt\x07";
  ASSERT_TRUE(PumpUntil([&] { return Output.find(First) != std::string::npos; }, 3000)) << Output;
  const size_t Pushed = Output.find(Push);
  ASSERT_NE(Pushed, std::string::npos);
  EXPECT_LT(Pushed, Output.find(First)) << "pushed before it is set";

  // A new caption is the terminal's new title.
  Type("t");
  const std::string Second = "\x1b]0;second title\x07";
  ASSERT_TRUE(PumpUntil([&] { return Output.find(Second) != std::string::npos; }, 3000));

  // A stop pops it; a continue pushes and sets it again.
  size_t Mark = Output.size();
  ASSERT_EQ(kill(Child, SIGTSTP), 0);
  int Status = 0;
  ASSERT_TRUE(PumpUntil([&] { return waitpid(Child, &Status, WNOHANG | WUNTRACED) == Child; }, 3000));
  ASSERT_TRUE(WIFSTOPPED(Status));
  Pump(50);
  EXPECT_NE(After(Output, Pop, Mark), std::string::npos) << "popped at the stop";
  Mark = Output.size();
  ASSERT_EQ(kill(Child, SIGCONT), 0);
  ASSERT_TRUE(
      PumpUntil([&] { return After(Output, Second, After(Output, Push, Mark)) != std::string::npos; }, 3000))
      << "pushed and set again at the continue";

  // The end pops it after the last time it was set.
  Mark = Output.size();
  Status = Finish();
  EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0);
  EXPECT_NE(After(Output, Pop, Mark), std::string::npos) << "popped at the end";
  EXPECT_EQ(Output.rfind(Push), Output.rfind(Push, Mark)) << "no push after the end";
}

}  // namespace
