// The built program in a real terminal: tmux runs it in a detached 80x25 pane, send-keys types,
// capture-pane reads the screen back. The tmux server is private to the test (a socket in the
// test's own directory), and the pane has no DISPLAY, so the program takes the terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/graph/cp437.h"

namespace {

constexpr int TimeoutMs = 15000;

bool OnPath(const std::string& Name) {
  const char* Path = std::getenv("PATH");
  if (Path == nullptr) return false;
  std::stringstream Dirs(Path);
  for (std::string Dir; std::getline(Dirs, Dir, ':');)
    if (!Dir.empty() && access((Dir + "/" + Name).c_str(), X_OK) == 0) return true;
  return false;
}

// Runs Argv (no shell) without DISPLAY or WAYLAND_DISPLAY and gives its standard output; false
// when it does not exit with 0.
bool RunCommand(const std::vector<std::string>& Argv, std::string* Output = nullptr) {
  int Pipe[2];
  if (pipe(Pipe) != 0) return false;
  const pid_t Pid = fork();
  if (Pid < 0) return false;
  if (Pid == 0) {
    dup2(Pipe[1], STDOUT_FILENO);
    const int Null = open("/dev/null", O_RDWR);
    dup2(Null, STDIN_FILENO);
    dup2(Null, STDERR_FILENO);
    close(Pipe[0]);
    close(Pipe[1]);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    std::vector<char*> Args;
    for (const std::string& A : Argv) Args.push_back(const_cast<char*>(A.c_str()));
    Args.push_back(nullptr);
    execvp(Args[0], Args.data());
    _exit(127);
  }
  close(Pipe[1]);
  std::string Text;
  char Buffer[4096];
  for (ssize_t N; (N = read(Pipe[0], Buffer, sizeof(Buffer))) != 0;)
    if (N > 0) Text.append(Buffer, static_cast<size_t>(N));
  close(Pipe[0]);
  int Status = 0;
  waitpid(Pid, &Status, 0);
  if (Output != nullptr) *Output = Text;
  return WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
}

bool WaitUntil(const std::function<bool()>& Condition) {
  const auto End = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  while (std::chrono::steady_clock::now() < End) {
    if (Condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return Condition();
}

bool Exists(const std::string& Path) {
  struct stat Info;
  return stat(Path.c_str(), &Info) == 0;
}

std::string ReadAll(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  std::stringstream S;
  S << In.rdbuf();
  return S.str();
}

std::string RightTrimmed(std::string Line) {
  while (!Line.empty() && Line.back() == ' ') Line.pop_back();
  return Line;
}

std::string Utf8(char32_t Code) {
  std::string Out;
  if (Code < 0x80) {
    Out += static_cast<char>(Code);
  } else if (Code < 0x800) {
    Out += static_cast<char>(0xC0 | (Code >> 6));
    Out += static_cast<char>(0x80 | (Code & 0x3F));
  } else {
    Out += static_cast<char>(0xE0 | (Code >> 12));
    Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (Code & 0x3F));
  }
  return Out;
}

class TerminalTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!OnPath("tmux")) GTEST_SKIP() << "tmux is not installed";
    char Template[] = "/tmp/quilby-terminal-XXXXXX";
    ASSERT_NE(mkdtemp(Template), nullptr);
    Dir = Template;
    Socket = Dir + "/tmux.socket";
  }
  void TearDown() override {
    if (Dir.empty()) return;
    if (Started) (void)RunCommand({"tmux", "-S", Socket, "kill-server"});
    (void)RunCommand({"rm", "-rf", Dir});
  }

  // Starts the program on File in an 80x25 pane, after a line that shows what the screen held
  // before, and waits until its first row shows FirstRow.
  void Start(const std::string& File, const std::string& FirstRow) {
    const std::string Command = "cd '" + Dir + "' && echo BEFORE QUILBY; '" QUILBY_PROGRAM "' '" + File +
                                "' '" + Dir + "/'; echo EXIT=$? > '" + Dir + "/exit'; exec sleep 600";
    ASSERT_TRUE(RunCommand({"tmux", "-u", "-S", Socket, "-f", "/dev/null", "new-session", "-d", "-x", "80",
                            "-y", "25", Command}));
    Started = true;
    ASSERT_TRUE(WaitUntil([&] { return Screen()[0] == FirstRow; })) << Dump();
  }

  std::vector<std::string> Screen() {
    std::string Text;
    std::vector<std::string> Lines;
    if (!RunCommand({"tmux", "-u", "-S", Socket, "capture-pane", "-p"}, &Text))
      return std::vector<std::string>(25);
    std::stringstream In(Text);
    for (std::string Line; std::getline(In, Line);) Lines.push_back(RightTrimmed(Line));
    Lines.resize(25);
    return Lines;
  }
  std::string Dump() {
    std::string Out = "\nscreen:\n";
    for (const std::string& Line : Screen()) Out += "|" + Line + "\n";
    return Out;
  }

  void Keys(const std::vector<std::string>& Names) {
    std::vector<std::string> Argv = {"tmux", "-S", Socket, "send-keys"};
    Argv.insert(Argv.end(), Names.begin(), Names.end());
    ASSERT_TRUE(RunCommand(Argv));
  }

  // Waits until the screen's rows 0..22 show the file's lines from Top on, from column First on.
  bool Shows(const std::vector<std::string>& Lines, int Top, int First = 1) {
    return WaitUntil([&] {
      const std::vector<std::string> Rows = Screen();
      for (int Row = 0; Row < 23; ++Row) {
        const size_t Line = static_cast<size_t>(Top + Row);
        std::string Want = Line <= Lines.size() ? Lines[Line - 1] : "";
        Want = Want.size() >= static_cast<size_t>(First) ? Want.substr(First - 1) : "";
        if (Rows[Row] != Want) return false;
      }
      return Rows[23].empty() && Rows[24].empty();
    });
  }

  std::string Dir;
  std::string Socket;
  bool Started = false;
};

TEST_F(TerminalTest, KeysMoveTheViewAndEscEndsWithTheScreenAsBefore) {
  std::vector<std::string> Lines;
  std::string Text;
  for (int N = 1; N <= 100; ++N) {
    char Line[64];
    std::snprintf(Line, sizeof(Line), "line %03d abcdefghijklmnopqrstuvwxyz-0123456789", N);
    Lines.push_back(Line);
    Text += Line;
    Text += "\r\n";
  }
  std::ofstream(Dir + "/hundred.txt", std::ios::binary) << Text;
  Start("hundred.txt", Lines[0]);
  ASSERT_TRUE(Shows(Lines, 1)) << "lines 1 to 23" << Dump();
  EXPECT_TRUE(Exists(Dir + "/QUILBY.SWP")) << "the swap file while the program runs";

  Keys({"PageDown"});
  ASSERT_TRUE(Shows(Lines, 23)) << "PgDn" << Dump();
  Keys({"Down"});
  ASSERT_TRUE(Shows(Lines, 24)) << "Down" << Dump();
  Keys({"C-k", "1"});
  Keys({"End"});
  ASSERT_TRUE(Shows(Lines, 78)) << "End" << Dump();
  Keys({"Home"});
  ASSERT_TRUE(Shows(Lines, 1)) << "Home" << Dump();
  Keys({"Right"});
  ASSERT_TRUE(Shows(Lines, 1, 21)) << "Right" << Dump();
  Keys({"C-q", "1"});
  ASSERT_TRUE(Shows(Lines, 24)) << "marker 1" << Dump();

  // The help panel over the text, and the text back when a key closes it.
  Keys({"F1"});
  ASSERT_TRUE(WaitUntil([&] {
    const std::vector<std::string> Rows = Screen();
    return Rows[5].substr(9, 34) == std::string(34, '*') &&
           Rows[6].substr(9, 34) == "* Move Up          <Up Arrow>    *" &&
           Rows[17].substr(9, 34) == "* Exit             <Esc>         *";
  })) << "the panel"
      << Dump();
  Keys({"x"});
  ASSERT_TRUE(Shows(Lines, 24)) << "the text under the panel" << Dump();

  Keys({"Escape"});
  ASSERT_TRUE(WaitUntil([&] { return Exists(Dir + "/exit"); })) << Dump();
  EXPECT_EQ(ReadAll(Dir + "/exit"), "EXIT=0\n");
  EXPECT_FALSE(Exists(Dir + "/QUILBY.SWP"));
  const std::vector<std::string> Rows = Screen();
  EXPECT_EQ(Rows[0], "BEFORE QUILBY") << "the screen as it was before" << Dump();
  for (int Row = 1; Row < 25; ++Row) EXPECT_EQ(Rows[Row], "") << Row << Dump();
}

TEST_F(TerminalTest, TheScreenShowsDuringALoadThatWaitsForItsFile) {
  // A FIFO as the file: the program draws the first screen after 23 lines and then waits in read
  // for more, never for a key, so the screen must appear without an input wait.
  const std::string Fifo = Dir + "/slow.txt";
  ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
  Start("slow.txt", "");
  // Opening for writing succeeds without blocking only once the program has the FIFO open.
  int Writer = -1;
  ASSERT_TRUE(WaitUntil([&] { return (Writer = open(Fifo.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; })) << Dump();
  ASSERT_EQ(fcntl(Writer, F_SETFL, 0), 0);
  std::vector<std::string> Lines;
  std::string Text;
  for (int N = 1; N <= 30; ++N) {
    Lines.push_back("slow line " + std::to_string(N));
    Text += Lines.back() + "\n";
  }
  ASSERT_EQ(write(Writer, Text.data(), Text.size()), static_cast<ssize_t>(Text.size()));
  EXPECT_TRUE(Shows(Lines, 1)) << "the first screen while the writer is still open" << Dump();
  EXPECT_FALSE(Exists(Dir + "/exit")) << "still loading";
  close(Writer);
  Keys({"End"});
  EXPECT_TRUE(Shows(Lines, 8)) << "End, after the load" << Dump();
  Keys({"Escape"});
  ASSERT_TRUE(WaitUntil([&] { return Exists(Dir + "/exit"); })) << Dump();
  EXPECT_EQ(ReadAll(Dir + "/exit"), "EXIT=0\n");
}

TEST_F(TerminalTest, EveryByteShowsAsItsCharacter) {
  // Bytes 20h..FFh, 32 to a line.
  std::string Text;
  for (int Byte = 0x20; Byte <= 0xFF; ++Byte) {
    Text += static_cast<char>(Byte);
    if ((Byte & 0x1F) == 0x1F) Text += "\n";
  }
  std::ofstream(Dir + "/bytes.txt", std::ios::binary) << Text;
  Start("bytes.txt", " !\"#$%&'()*+,-./0123456789:;<=>?");
  std::vector<std::string> Rows = Screen();
  for (int Line = 0; Line < 7; ++Line) {
    std::string Want;
    for (int Byte = 0x20 + 32 * Line; Byte < 0x40 + 32 * Line; ++Byte)
      Want += Byte == 0xFF ? std::string(" ") : Utf8(platform::Cp437ToUnicode(static_cast<uint8_t>(Byte)));
    EXPECT_EQ(Rows[Line], RightTrimmed(Want)) << "line " << Line << Dump();
  }
  EXPECT_NE(Rows[2].find("\u2302"), std::string::npos) << "7Fh, the house";
  EXPECT_NE(Rows[3].find("\u00C7\u00FC\u00E9"), std::string::npos) << "80h..82h";
  EXPECT_NE(Rows[4].find("\u2591\u2592\u2593\u2502\u2524"), std::string::npos) << "B0h..B4h";
  EXPECT_NE(Rows[6].find("\u03B1\u00DF\u0393\u03C0"), std::string::npos) << "E0h..E3h";
  Keys({"Escape"});
  ASSERT_TRUE(WaitUntil([&] { return Exists(Dir + "/exit"); })) << Dump();
  EXPECT_EQ(ReadAll(Dir + "/exit"), "EXIT=0\n");
}

TEST_F(TerminalTest, FindGoesToLine30000OfALongFileAndHighlightsTheMatch) {
  std::vector<std::string> Lines;
  std::string Text;
  for (int N = 1; N <= 64000; ++N) {
    Lines.push_back("line " + std::to_string(N) + (N == 30000 ? " Needle" : "") +
                    " abcdefghijklmnopqrstuvwxyz");
    Text += Lines.back() + "\n";
  }
  std::ofstream(Dir + "/long.txt", std::ios::binary) << Text;
  Start("long.txt", Lines[0]);

  // The prompt in the middle of the 80x25 terminal: its text from cell 16 of row 12.
  Keys({"/", "n", "e", "e", "d", "l", "e"});
  ASSERT_TRUE(WaitUntil([&] { return Screen()[12].substr(16) == "Find: needle_"; })) << Dump();
  Keys({"Enter"});
  ASSERT_TRUE(Shows(Lines, 30000)) << "line 30000 on top" << Dump();
  // The match in black on bright white, the rest of the line as it was.
  std::string Coloured;
  ASSERT_TRUE(
      RunCommand({"tmux", "-u", "-S", Socket, "capture-pane", "-p", "-e", "-S", "0", "-E", "0"}, &Coloured));
  EXPECT_NE(Coloured.find("\x1b[30m\x1b[107mNeedle\x1b["), std::string::npos) << Coloured;

  // The only match: found again from itself; a move takes the highlight away.
  Keys({"Down", "n"});
  ASSERT_TRUE(WaitUntil([&] {
    std::string Row;
    return RunCommand({"tmux", "-u", "-S", Socket, "capture-pane", "-p", "-e", "-S", "0", "-E", "0"}, &Row) &&
           Row.find("Needle") != std::string::npos && Row.find("\x1b[107m") != std::string::npos;
  })) << Dump();
  Keys({"Down", "Up"});
  ASSERT_TRUE(WaitUntil([&] {
    std::string Row;
    return RunCommand({"tmux", "-u", "-S", Socket, "capture-pane", "-p", "-e", "-S", "0", "-E", "0"}, &Row) &&
           Row.find("Needle") != std::string::npos && Row.find("\x1b[107m") == std::string::npos;
  })) << Dump();
  Keys({"Home", "N"});  // backward from line 1: round the end of the file
  ASSERT_TRUE(Shows(Lines, 30000)) << Dump();
  Keys({"/", "x", "Enter"});
  ASSERT_TRUE(WaitUntil([&] { return Screen()[12].find("\"needlex\" not found") != std::string::npos; }))
      << Dump();
  Keys({"Escape"});  // taken by the notice
  ASSERT_TRUE(Shows(Lines, 30000)) << "the notice gone" << Dump();
  Keys({"Escape"});
  ASSERT_TRUE(WaitUntil([&] { return Exists(Dir + "/exit"); })) << Dump();
  EXPECT_EQ(ReadAll(Dir + "/exit"), "EXIT=0\n");
}

}  // namespace
