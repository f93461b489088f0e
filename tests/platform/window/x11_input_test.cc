// Real key presses and clicks in a private X server reach the program as the PC's codes. The
// program is keyecho, which opens the window and prints every code it reads.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/xsession.h"

namespace {

// The codes keyecho printed. Its output file also takes its standard error, where a sanitizer
// build may report at exit; only lines of four hexadecimal digits are codes.
std::vector<std::string> Lines(const std::string& Path) {
  std::ifstream In(Path);
  std::vector<std::string> Result;
  for (std::string Line; std::getline(In, Line);)
    if (Line.size() == 4 && Line.find_first_not_of("0123456789ABCDEF") == std::string::npos)
      Result.push_back(Line);
  return Result;
}

class X11InputTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::XvfbInstalled()) GTEST_SKIP() << "Xvfb is not installed";
    std::string Error;
    ASSERT_TRUE(testsupport::StartXSession(&Session, &Error)) << Error;
    char Template[] = "/tmp/quilby-keyecho-XXXXXX";
    const int Fd = mkstemp(Template);
    ASSERT_GE(Fd, 0);
    close(Fd);
    OutputPath = Template;
  }
  void TearDown() override {
    testsupport::StopXSession(&Session);
    if (!OutputPath.empty()) unlink(OutputPath.c_str());
  }

  // Starts keyecho and waits until its window has the focus and shows its first screen.
  void StartEcho() {
    std::string Error;
    testsupport::ProgramOptions Options;
    Options.OutputPath = OutputPath;
    ASSERT_TRUE(testsupport::StartProgram(&Session, {KEYECHO_PATH}, Options, &Pid, &Error)) << Error;
    ASSERT_TRUE(testsupport::FindWindow(Session, "^keyecho$", &Window, &Error)) << Error;
    ASSERT_TRUE(testsupport::FocusWindow(Session, Window, &Error)) << Error;
    const bool Shown = testsupport::WaitUntil([&] {
      testsupport::RgbImage Shot;
      std::string Ignored;
      if (!testsupport::ScreenshotWindow(Session, Window, &Shot, &Ignored) || Shot.Width < 20) return false;
      const size_t At = (10 * static_cast<size_t>(Shot.Width) + 10) * 3;
      return Shot.Rgb[At] == 0xFF && Shot.Rgb[At + 1] == 0xFF && Shot.Rgb[At + 2] == 0xFF;
    });
    ASSERT_TRUE(Shown) << "the window never showed its first screen";
  }

  // Waits until keyecho has printed Count codes, and gives them.
  std::vector<std::string> Codes(size_t Count) {
    testsupport::WaitUntil([&] { return Lines(OutputPath).size() >= Count; });
    return Lines(OutputPath);
  }

  testsupport::XSession Session;
  std::string OutputPath;
  std::string Window;
  pid_t Pid = -1;
};

TEST_F(X11InputTest, KeysAndButtonsArriveAsPcCodes) {
  ASSERT_NO_FATAL_FAILURE(StartEcho());
  struct Press {
    const char* Key;
    const char* Code;
  } Presses[] = {
      {"a", "1E61"},
      {"shift+a", "1E41"},
      {"3", "0433"},
      {"ctrl+k", "250B"},
      {"ctrl+q", "1011"},
      {"ctrl+c", "2E03"},
      {"Return", "1C0D"},
      {"Home", "4700"},
      {"KP_Home", "4700"},
      {"Up", "4800"},
      {"KP_Down", "5000"},
      {"Page_Down", "5100"},
      {"ctrl+Page_Down", "7600"},
      {"ctrl+Page_Up", "8400"},
      {"Insert", "5200"},
      {"KP_Delete", "5300"},
      {"F1", "3B00"},
      {"alt+h", "2300"},
      {"alt+p", "1900"},
      {"ctrl+Pause", "0000"},
      {"udiaeresis", "0081"},
  };
  std::vector<std::string> Keys, Expected;
  for (const Press& P : Presses) {
    Keys.push_back(P.Key);
    Expected.push_back(P.Code);
  }
  std::string Error;
  ASSERT_TRUE(testsupport::PressKeys(Session, Keys, &Error)) << Error;
  ASSERT_EQ(Codes(Expected.size()), Expected);

  // Each button alone: left, centre, right.
  for (const auto& [Button, Code] : {std::pair{1, "EF00"}, {2, "EC00"}, {3, "EE00"}}) {
    ASSERT_TRUE(testsupport::Click(Session, Window, 200, 200, Button, &Error)) << Error;
    Expected.push_back(Code);
    ASSERT_EQ(Codes(Expected.size()), Expected) << "button " << Button;
  }

  // The wheel, buttons 4 (up) and 5 (down) of the X server: a code for each notch.
  for (const auto& [Button, Code] : {std::pair{4, "E700"}, {5, "E800"}}) {
    ASSERT_TRUE(testsupport::Click(Session, Window, 200, 200, Button, &Error)) << Error;
    Expected.push_back(Code);
    ASSERT_EQ(Codes(Expected.size()), Expected) << "button " << Button;
  }

  // SIGINT, as Ctrl-C in the terminal that started the window, is Ctrl-Break and ends nothing.
  testsupport::SignalProgram(Session, Pid, SIGINT);
  Expected.push_back("0000");
  ASSERT_EQ(Codes(Expected.size()), Expected);
  ASSERT_TRUE(testsupport::ProgramRunning(&Session, Pid));

  ASSERT_TRUE(testsupport::PressKeys(Session, {"Escape"}, &Error)) << Error;
  int ExitCode = -1;
  ASSERT_TRUE(testsupport::WaitProgram(&Session, Pid, testsupport::DefaultTimeoutMs, &ExitCode));
  EXPECT_EQ(ExitCode, 0);
  Expected.push_back("011B");
  EXPECT_EQ(Lines(OutputPath), Expected);
}

TEST_F(X11InputTest, SigtermEndsTheReadsWithCtrlBreak) {
  ASSERT_NO_FATAL_FAILURE(StartEcho());
  testsupport::SignalProgram(Session, Pid, SIGTERM);
  int ExitCode = -1;
  ASSERT_TRUE(testsupport::WaitProgram(&Session, Pid, testsupport::DefaultTimeoutMs, &ExitCode));
  EXPECT_EQ(ExitCode, 0) << "the program ended its own way, not by the signal";
  EXPECT_EQ(Lines(OutputPath), (std::vector<std::string>{"0000", "0000", "0000"}));
}

}  // namespace
