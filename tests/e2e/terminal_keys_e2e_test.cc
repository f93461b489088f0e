// The built program in a real terminal when standard input is not the terminal: started by xargs,
// by find -exec, or with its input from /dev/null, it still reads the keys typed in the terminal.
// A private tmux server runs it in a detached 80x25 pane with no DISPLAY.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/command.h"
#include "tests/support/scratch.h"
#include "tests/support/wait.h"

namespace {

constexpr int TimeoutMs = 15000;

using testsupport::RunTool;

bool WaitFor(const std::function<bool()>& Done) { return testsupport::WaitUntil(Done, TimeoutMs); }

class TerminalKeysTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::OnPath("tmux")) GTEST_SKIP() << "tmux is not installed";
    Dir = Scratch.Path();
    Socket = Dir + "/tmux.socket";
    std::ofstream Out(Dir + "/notes.txt");
    for (int N = 1; N <= 50; ++N) Out << "line " << N << "\n";
  }
  void TearDown() override {
    if (!Socket.empty()) (void)RunTool({"tmux", "-S", Socket, "kill-server"});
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

  testsupport::ScratchDir Scratch;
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
    EXPECT_TRUE(WaitFor([&] { return testsupport::ReadBytes(Dir + "/exit") == "EXIT=0\n"; })) << C.Name;
    (void)RunTool({"tmux", "-S", Socket, "kill-server"});
    unlink((Dir + "/exit").c_str());
  }
}

}  // namespace
