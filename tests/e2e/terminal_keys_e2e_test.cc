// The built program in a real terminal when standard input is not the terminal: started by xargs,
// by find -exec, or with its input from /dev/null, it still reads the keys typed in the terminal.
// A private tmux server runs it in a detached 80x25 pane with no DISPLAY.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/command.h"

namespace {

constexpr int TimeoutMs = 15000;

bool RunTool(const std::vector<std::string>& Argv, std::string* Output = nullptr) {
  const testsupport::CommandOutcome Outcome = testsupport::RunPlain(Argv, false);
  if (Output != nullptr) *Output = Outcome.Output;
  return Outcome.ExitCode == 0;
}

template <typename Condition>
bool WaitFor(Condition Done) {
  const auto End = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  while (std::chrono::steady_clock::now() < End) {
    if (Done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return Done();
}

std::string ReadAll(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  std::stringstream S;
  S << In.rdbuf();
  return S.str();
}

class TerminalKeysTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::OnPath("tmux")) GTEST_SKIP() << "tmux is not installed";
    char Template[] = "/tmp/quilby-termkeys-XXXXXX";
    ASSERT_NE(mkdtemp(Template), nullptr);
    Dir = Template;
    Socket = Dir + "/tmux.socket";
    std::ofstream Out(Dir + "/notes.txt");
    for (int N = 1; N <= 50; ++N) Out << "line " << N << "\n";
  }
  void TearDown() override {
    if (Dir.empty()) return;
    (void)RunTool({"tmux", "-S", Socket, "kill-server"});
    (void)RunTool({"rm", "-rf", Dir});
  }

  // Runs the shell command line Line in a new pane; its exit code goes to the file "exit".
  void StartPane(const std::string& Line) {
    const std::string Command =
        "cd '" + Dir + "' && " + Line + "; echo EXIT=$? > exit.tmp; mv exit.tmp exit; exec sleep 600";
    ASSERT_TRUE(RunTool({"tmux", "-u", "-S", Socket, "-f", "/dev/null", "new-session", "-d", "-x", "80", "-y",
                         "25", Command}));
  }

  std::string Row(int N) {
    std::string Text;
    if (!RunTool({"tmux", "-u", "-S", Socket, "capture-pane", "-p"}, &Text)) return "";
    std::stringstream In(Text);
    std::string Line;
    for (int I = 0; I <= N && std::getline(In, Line); ++I) {
    }
    while (!Line.empty() && Line.back() == ' ') Line.pop_back();
    return Line;
  }

  std::string PaneTitle() {
    std::string Text;
    (void)RunTool({"tmux", "-S", Socket, "display-message", "-p", "#{pane_title}"}, &Text);
    if (!Text.empty()) Text.pop_back();
    return Text;
  }

  std::string Dir;
  std::string Socket;
};

TEST_F(TerminalKeysTest, WithNoTerminalOnStandardInputTheKeysComeFromTheTerminal) {
  const std::string Program = "'" QUILBY_PROGRAM "'";
  const struct Case {
    const char* Name;
    std::string Line;
  } Cases[] = {
      {"xargs", "echo notes.txt | xargs " + Program},
      {"find -exec", "find . -name notes.txt -exec " + Program + " {} \\;"},
      {"input from /dev/null", Program + " notes.txt < /dev/null"},
  };
  for (const Case& C : Cases) {
    // A server of its own for each case: the one just told to end may still hold its socket.
    Socket = Dir + "/tmux." + std::to_string(&C - Cases) + ".socket";
    StartPane(C.Line);
    ASSERT_TRUE(WaitFor([&] { return Row(0) == "line 1"; })) << C.Name << ": " << Row(0);
    EXPECT_NE(PaneTitle().find("notes.txt"), std::string::npos) << C.Name << ": the title is the file's";
    ASSERT_TRUE(RunTool({"tmux", "-S", Socket, "send-keys", "Down"}));
    EXPECT_TRUE(WaitFor([&] { return Row(0) == "line 2"; })) << C.Name << ": " << Row(0);
    ASSERT_TRUE(RunTool({"tmux", "-S", Socket, "send-keys", "Escape"}));
    EXPECT_TRUE(WaitFor([&] { return ReadAll(Dir + "/exit") == "EXIT=0\n"; })) << C.Name;
    (void)RunTool({"tmux", "-S", Socket, "kill-server"});
    unlink((Dir + "/exit").c_str());
  }
}

}  // namespace
