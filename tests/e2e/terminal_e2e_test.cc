// The built program in a real terminal: tmux runs it in a detached 80x25 pane, send-keys types,
// capture-pane reads the screen back. The tmux server is private to the test (a socket in the
// test's own directory), and the pane has no DISPLAY, so the program takes the terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/charset/cp437.h"
#include "tests/support/command.h"
#include "tests/support/scratch.h"
#include "tests/support/wait.h"

namespace {

constexpr int TimeoutMs = 15000;

using testsupport::Exists;
using testsupport::OnPath;
using testsupport::ReadBytes;
using testsupport::RunTool;

// Every wait of these tests has the same limit.
bool WaitUntil(const std::function<bool()>& Condition) {
  return testsupport::WaitUntil(Condition, TimeoutMs);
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
    Socket = Dir + "/tmux.socket";
  }
  void TearDown() override {
    if (Started) (void)RunTool({"tmux", "-S", Socket, "kill-server"});
  }

  // Starts the program on File (run by Prefix, when given) in a pane of Columns x Rows, after a
  // line that shows what the screen held before, and waits until its first row shows FirstRow.
  void Start(const std::string& File, const std::string& FirstRow, int Columns = 80, int Rows = 25,
             const std::string& Prefix = "") {
    StartShell(Prefix + " '" QUILBY_PROGRAM "' '" + File + "' '" + Dir + "/'", FirstRow, Columns, Rows);
  }
  // The same for a shell command line Run that runs the program. The pane's shell notes the
  // terminal's line mode before (mode.before); when the program ends it writes its exit code and
  // the terminal's mode into the directory, then the input that reached the shell after it (in
  // "left") until none has come for a second, then "shell".
  void StartShell(const std::string& Run, const std::string& FirstRow, int Columns = 80, int Rows = 25) {
    PaneRows = Rows;
    const std::string Command = "cd '" + Dir + "' && stty -g > mode.before; echo BEFORE QUILBY; " + Run +
                                "; echo EXIT=$? > '" + Dir + "/exit.tmp'; stty -a > '" + Dir +
                                "/stty'; mv '" + Dir + "/exit.tmp' '" + Dir +
                                "/exit'; stty -icanon -echo min 0 time 10; cat -v > '" + Dir +
                                "/left'; echo done > '" + Dir + "/shell'; exec sleep 600";
    ASSERT_TRUE(RunTool({"tmux", "-u", "-S", Socket, "-f", "/dev/null", "new-session", "-d", "-x",
                         std::to_string(Columns), "-y", std::to_string(Rows), Command}));
    Started = true;
    ASSERT_TRUE(WaitUntil([&] { return Screen()[0] == FirstRow; })) << Dump();
  }

  void Resize(int Columns, int Rows) {
    PaneRows = Rows;
    ASSERT_TRUE(RunTool(
        {"tmux", "-S", Socket, "resize-window", "-x", std::to_string(Columns), "-y", std::to_string(Rows)}));
  }

  // The pane's rows, trailing blanks dropped.
  std::vector<std::string> Screen() {
    std::string Text;
    std::vector<std::string> Lines;
    if (!RunTool({"tmux", "-u", "-S", Socket, "capture-pane", "-p"}, &Text))
      return std::vector<std::string>(PaneRows);
    std::stringstream In(Text);
    for (std::string Line; std::getline(In, Line);) Lines.push_back(RightTrimmed(Line));
    Lines.resize(std::max<size_t>(PaneRows, 25));
    return Lines;
  }

  // tmux's own view of the terminal's modes: "alternate-screen cursor-shown mouse-reporting".
  std::string Modes() {
    std::string Text;
    (void)RunTool(
        {"tmux", "-S", Socket, "display-message", "-p", "#{alternate_on} #{cursor_flag} #{mouse_any_flag}"},
        &Text);
    return Text;
  }

  // Waits for the program's end and checks that it gave the terminal back as it was: exit code 0,
  // the normal screen with what it held before, cursor and echo on, no mouse reporting.
  void ExpectCleanEnd(const std::string& ExitLine = "EXIT=0\n", bool RestBlank = true) {
    ASSERT_TRUE(WaitUntil([&] { return Exists(Dir + "/exit"); })) << Dump();
    EXPECT_EQ(ReadBytes(Dir + "/exit"), ExitLine);
    const std::vector<std::string> Rows = Screen();
    EXPECT_EQ(Rows[0], "BEFORE QUILBY") << "the screen as it was before" << Dump();
    for (int Row = 1; RestBlank && Row < PaneRows; ++Row) EXPECT_EQ(Rows[Row], "") << Row << Dump();
    EXPECT_EQ(Modes(), "0 1 0\n");
    const std::string Stty = ReadBytes(Dir + "/stty");
    EXPECT_NE(Stty.find(" icanon"), std::string::npos) << Stty;
    EXPECT_NE(Stty.find(" echo "), std::string::npos) << Stty;
  }

  // The process id of the program: the child of the pane's shell.
  pid_t ProgramPid() {
    std::string Text;
    if (!RunTool({"tmux", "-S", Socket, "display-message", "-p", "#{pane_pid}"}, &Text)) return -1;
    const std::string Children = ReadBytes("/proc/" + std::to_string(std::atoi(Text.c_str())) + "/task/" +
                                           std::to_string(std::atoi(Text.c_str())) + "/children");
    return static_cast<pid_t>(std::atoi(Children.c_str()));
  }

  // What the terminal is set to: the alternate screen, the cursor shown, mouse reporting, wrapping
  // at the right edge ("1" or "0" each), and the pane's line mode as stty -g gives it.
  std::string TerminalState() {
    std::string Flags, Tty, Mode;
    (void)RunTool(
        {"tmux", "-S", Socket, "display", "-p", "#{alternate_on}#{cursor_flag}#{mouse_any_flag}#{wrap_flag}"},
        &Flags);
    if (!Flags.empty()) Flags.pop_back();
    (void)RunTool({"tmux", "-S", Socket, "display", "-p", "#{pane_tty}"}, &Tty);
    if (!Tty.empty()) Tty.pop_back();
    (void)RunTool({"stty", "-g", "-F", Tty}, &Mode);
    return Flags + Mode;
  }

  // The process state letter of /proc/PID/stat: R, S, T (stopped), ...
  static char ProcessState(pid_t Pid) {
    const std::string Stat = ReadBytes("/proc/" + std::to_string(Pid) + "/stat");
    const size_t Paren = Stat.rfind(')');
    return Paren == std::string::npos || Paren + 2 >= Stat.size() ? '?' : Stat[Paren + 2];
  }

  std::string Dump() {
    std::string Out = "\nscreen:\n";
    for (const std::string& Line : Screen()) Out += "|" + Line + "\n";
    return Out;
  }

  void Keys(const std::vector<std::string>& Names) {
    std::vector<std::string> Argv = {"tmux", "-S", Socket, "send-keys"};
    Argv.insert(Argv.end(), Names.begin(), Names.end());
    ASSERT_TRUE(RunTool(Argv));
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

  testsupport::ScratchDir Scratch;
  const std::string Dir = Scratch.Path();
  std::string Socket;
  bool Started = false;
  int PaneRows = 25;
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
  EXPECT_EQ(ReadBytes(Dir + "/exit"), "EXIT=0\n");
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
  EXPECT_EQ(ReadBytes(Dir + "/exit"), "EXIT=0\n");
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
  EXPECT_EQ(ReadBytes(Dir + "/exit"), "EXIT=0\n");
}

TEST_F(TerminalTest, ARegexFindHighlightsEveryMatchOnTheScreen) {
  std::vector<std::string> Lines;
  std::string Text;
  for (int N = 1; N <= 60; ++N) {
    Lines.push_back("line " + std::to_string(N) +
                    (N == 20   ? " timeout after 250 ms, timeout after 9 ms"
                     : N == 22 ? " Timeout After 31 ms"
                               : " ok"));
    Text += Lines.back() + "\r\n";
  }
  std::ofstream(Dir + "/regex.txt", std::ios::binary) << Text;
  Start("regex.txt", Lines[0]);

  Keys({"/", "Tab"});
  Keys({"-l", "timeout after [0-9]+"});
  ASSERT_TRUE(WaitUntil([&] { return Screen()[12].substr(12) == "Find (regex): timeout after [0-9]+_"; }))
      << Dump();
  Keys({"Enter"});
  ASSERT_TRUE(Shows(Lines, 20)) << Dump();
  // Each match in black on bright white: both of the top row's and the one two rows down.
  const auto Row = [&](int N) {
    std::string Coloured;
    (void)RunTool({"tmux", "-u", "-S", Socket, "capture-pane", "-p", "-e", "-S", std::to_string(N), "-E",
                   std::to_string(N)},
                  &Coloured);
    return Coloured;
  };
  EXPECT_NE(Row(0).find("107mtimeout after 250\x1b["), std::string::npos) << Row(0);
  EXPECT_NE(Row(0).find("107mtimeout after 9\x1b["), std::string::npos) << Row(0);
  EXPECT_EQ(Row(1).find("107m"), std::string::npos) << Row(1);
  EXPECT_NE(Row(2).find("107mTimeout After 31\x1b["), std::string::npos) << Row(2);
  // A typed letter the PC character set lacks is refused with a notice, not dropped.
  Keys({"/"});
  Keys({"-l", "\xC3\x8F"});  // I with diaeresis
  ASSERT_TRUE(WaitUntil([&] {
    return Screen()[12].find("That character is not in the PC character set") != std::string::npos;
  })) << Dump();
  Keys({"Escape"});  // taken by the notice
  ASSERT_TRUE(WaitUntil([&] { return Screen()[12].substr(12) == "Find (regex): timeout after [0-9]+_"; }))
      << Dump();
  Keys({"Escape"});
  ASSERT_TRUE(Shows(Lines, 20)) << Dump();
  Keys({"Escape"});
  ASSERT_TRUE(WaitUntil([&] { return Exists(Dir + "/exit"); })) << Dump();
  EXPECT_EQ(ReadBytes(Dir + "/exit"), "EXIT=0\n");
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

  // The prompt in the middle of the 80x25 terminal: its text from cell 12 of row 12.
  Keys({"/", "n", "e", "e", "d", "l", "e"});
  ASSERT_TRUE(WaitUntil([&] { return Screen()[12].substr(12) == "Find: needle_"; })) << Dump();
  Keys({"Enter"});
  ASSERT_TRUE(Shows(Lines, 30000)) << "line 30000 on top" << Dump();
  // The match in black on bright white, the rest of the line as it was.
  std::string Coloured;
  ASSERT_TRUE(
      RunTool({"tmux", "-u", "-S", Socket, "capture-pane", "-p", "-e", "-S", "0", "-E", "0"}, &Coloured));
  EXPECT_NE(Coloured.find("\x1b[30m\x1b[107mNeedle\x1b["), std::string::npos) << Coloured;

  // The only match: found again from itself; a move redraws it highlighted, and a find of an
  // empty text takes the highlight away.
  const auto TopRowHighlighted = [&](bool Highlighted) {
    return WaitUntil([&] {
      std::string Row;
      return RunTool({"tmux", "-u", "-S", Socket, "capture-pane", "-p", "-e", "-S", "0", "-E", "0"}, &Row) &&
             Row.find("Needle") != std::string::npos &&
             (Row.find("\x1b[107m") != std::string::npos) == Highlighted;
    });
  };
  Keys({"Down", "n"});
  ASSERT_TRUE(TopRowHighlighted(true)) << Dump();
  Keys({"Down", "Up"});
  ASSERT_TRUE(TopRowHighlighted(true)) << Dump();
  Keys({"/", "BSpace", "BSpace", "BSpace", "BSpace", "BSpace", "BSpace", "Enter"});
  ASSERT_TRUE(TopRowHighlighted(false)) << Dump();
  // With no text, N opens the prompt and finds backward from line 1: round the end of the file.
  Keys({"Home", "N", "n", "e", "e", "d", "l", "e", "Enter"});
  ASSERT_TRUE(Shows(Lines, 30000)) << Dump();
  Keys({"/", "x", "Enter"});
  ASSERT_TRUE(WaitUntil([&] { return Screen()[12].find("\"needlex\" not found") != std::string::npos; }))
      << Dump();
  Keys({"Escape"});  // taken by the notice
  ASSERT_TRUE(Shows(Lines, 30000)) << "the notice gone" << Dump();
  Keys({"Escape"});
  ASSERT_TRUE(WaitUntil([&] { return Exists(Dir + "/exit"); })) << Dump();
  EXPECT_EQ(ReadBytes(Dir + "/exit"), "EXIT=0\n");
}

// Writes Lines to Name in the test's directory, each ended by a line feed.
void WriteLines(const std::string& Path, const std::vector<std::string>& Lines) {
  std::string Text;
  for (const std::string& Line : Lines) Text += Line + "\n";
  std::ofstream(Path, std::ios::binary) << Text;
}

TEST_F(TerminalTest, EveryPrintableCharacterAloneOnItsLineShows) {
  std::vector<std::string> Lines;
  for (char C = '!'; C <= '~'; ++C) Lines.push_back(std::string(1, C));
  WriteLines(Dir + "/chars.txt", Lines);
  Start("chars.txt", "!");
  // 94 lines, 23 to a screen: pages from lines 1, 23, 45 and 67, and the end from line 72.
  ASSERT_TRUE(Shows(Lines, 1)) << Dump();
  for (int Top : {23, 45, 67}) {
    Keys({"PageDown"});
    ASSERT_TRUE(Shows(Lines, Top)) << "from line " << Top << Dump();
  }
  Keys({"End"});
  ASSERT_TRUE(Shows(Lines, 72)) << Dump();
  Keys({"Escape"});
  ExpectCleanEnd();
}

// The help panel over a screen of text at the sizes terminals have: every cell shows the panel's
// text, its blank background, or the file's own character, as the panel's geometry says; every
// character of the panel's text lies on the panel, and after it closes the file is back whole.
TEST_F(TerminalTest, HelpPanelAtEachSizeShowsTheFileOrThePanelInEveryCell) {
  const std::vector<std::string> Panel = {
      std::string(34, '*'),
      "* Move Up          <Up Arrow>    *",
      "* Move Down        <Down Arrow>  *",
      "* Move Left        <Left Arrow>  *",
      "* Move Right       <Right Arrow> *",
      "* Page Up          <PgUp>        *",
      "* Page Down        <PgDn>        *",
      "* Top of file      <Home>        *",
      "* Bottom of file   <End>         *",
      "* Set marker 0..9  <CtrlK>#      *",
      "* Goto marker 0..9 <CtrlQ>#      *",
      "* Print File       <AltP>        *",
      "* Exit             <Esc>         *",
      std::string(34, '*'),
  };
  std::vector<std::string> Lines;
  for (int N = 1; N <= 100; ++N) {
    std::string Line = std::to_string(N) + ": i,j; void i,j; {a} [b] ~x~ |y| ";
    while (Line.size() < 140) Line += "+-=_<>?/" + std::to_string(N);
    Lines.push_back(Line.substr(0, 128));
  }
  WriteLines(Dir + "/code.txt", Lines);
  struct Size {
    int Columns, Rows;
  } Sizes[] = {{80, 25}, {80, 60}, {200, 50}, {300, 100}};
  for (const Size& S : Sizes) {
    SCOPED_TRACE(std::to_string(S.Columns) + "x" + std::to_string(S.Rows));
    if (Started) (void)RunTool({"tmux", "-S", Socket, "kill-server"});
    // A server of its own for each size: the one just told to end may still hold its socket.
    Socket = Dir + "/tmux." + std::to_string(S.Columns) + ".socket";
    (void)RunTool({"rm", "-f", Dir + "/exit"});
    Start("code.txt", Lines[0].substr(0, S.Columns), S.Columns, S.Rows);
    const int MaxX = 8 * S.Columns - 1, MaxY = 8 * S.Rows - 1, TextRows = S.Rows - 2;
    // The panel 13 pixels left of its text and 14 above it, as on the 640 x 200 screen.
    const int Left = MaxX / 9 - 13, Top = MaxY / 5 - 14, Right = Left + 8 * 37, Bottom = Top + 16 * 8;
    // Cells whose centre the bar covers; the panel's text cells from the nearest corner.
    const auto InBar = [&](int Col, int Row) {
      return 8 * Col + 4 >= Left && 8 * Col + 4 <= Right && 8 * Row + 4 >= Top && 8 * Row + 4 <= Bottom;
    };
    const int TextCol = (MaxX / 9 + 4) / 8, TextRow = (MaxY / 5 + 4) / 8;
    const auto PanelChar = [&](int Col, int Row) -> char {
      const int K = Row - TextRow, N = Col - TextCol;
      return K >= 0 && K < 14 && N >= 0 && N < 34 ? Panel[K][N] : 0;
    };
    const auto FileChar = [&](int Col, int Row) -> char {
      return Row < TextRows && Col < static_cast<int>(Lines[Row].size()) ? Lines[Row][Col] : ' ';
    };
    const auto Expected = [&](bool Open) {
      std::vector<std::string> Rows;
      for (int Row = 0; Row < S.Rows; ++Row) {
        std::string Text;
        for (int Col = 0; Col < S.Columns; ++Col) {
          const char P = PanelChar(Col, Row);
          if (Open && P != 0 && P != ' ') {
            Text += P;
          } else if (Open && InBar(Col, Row)) {
            Text += ' ';
          } else {
            Text += FileChar(Col, Row);
          }
        }
        Rows.push_back(RightTrimmed(Text));
      }
      return Rows;
    };
    for (int Row = 0; Row < S.Rows; ++Row) {
      for (int Col = 0; Col < S.Columns; ++Col) {
        if (PanelChar(Col, Row) != 0) {
          ASSERT_TRUE(InBar(Col, Row)) << "panel text off the panel at " << Col << "," << Row;
        }
      }
    }
    Keys({"F1"});
    std::vector<std::string> Want = Expected(true);
    ASSERT_TRUE(WaitUntil([&] { return Screen() == Want; })) << Dump();
    Keys({"x"});
    Want = Expected(false);
    ASSERT_TRUE(WaitUntil([&] { return Screen() == Want; })) << "after the panel" << Dump();
    Keys({"Escape"});
    ExpectCleanEnd();
  }
}

TEST_F(TerminalTest, AfterAShrinkAndAGrowTheScreenIsExact) {
  std::vector<std::string> Lines;
  for (int N = 1; N <= 100; ++N) {
    char Line[96];
    std::snprintf(Line, sizeof(Line), "line %03d %s", N,
                  "abcdefghijklmnopqrstuvwxyz-0123456789-ABCDEFGHIJKLMNOPQRSTUVWXYZ-abcdefghijklmnopqrst");
    Lines.push_back(Line);
  }
  WriteLines(Dir + "/hundred.txt", Lines);
  Start("hundred.txt", Lines[0].substr(0, 80));
  // The screen stays 80 x 25 cells with 23 text rows; the terminal shows what fits of it.
  const auto ShowsCut = [&](int Top, int Columns, int Rows) {
    return WaitUntil([&] {
      const std::vector<std::string> Shown = Screen();
      for (int Row = 0; Row < Rows; ++Row) {
        const std::string Want =
            Row < 23 && Top + Row <= 100 ? Lines[Top + Row - 1].substr(0, std::min(80, Columns)) : "";
        if (Shown[Row] != Want) return false;
      }
      return true;
    });
  };
  struct Step {
    int Columns, Rows;
    const char* Key;
    int Top;
  } Steps[] = {{60, 15, "PageDown", 23},
               {100, 30, "End", 78},
               {1, 1, "Home", 1},
               {80, 25, "Down", 2},
               {20, 40, "Up", 1}};
  for (const Step& S : Steps) {
    Resize(S.Columns, S.Rows);
    Keys({S.Key});
    ASSERT_TRUE(ShowsCut(S.Top, S.Columns, S.Rows)) << S.Columns << "x" << S.Rows << " " << S.Key << Dump();
  }
  Resize(80, 25);
  Keys({"Escape"});
  ExpectCleanEnd();
}

TEST_F(TerminalTest, ARunInTheTerminalMapsNoWindowLibrary) {
  WriteLines(Dir + "/small.txt", {"small file"});
  Start("small.txt", "small file");
  const pid_t Pid = ProgramPid();
  ASSERT_GT(Pid, 0);
  const std::string Maps = ReadBytes("/proc/" + std::to_string(Pid) + "/maps");
  ASSERT_NE(Maps.find("libc.so"), std::string::npos) << "the program's own maps";
  EXPECT_EQ(Maps.find("SDL"), std::string::npos) << Maps;
  EXPECT_EQ(Maps.find("libX11"), std::string::npos) << Maps;
  EXPECT_EQ(Maps.find("quilby-window"), std::string::npos) << Maps;
  Keys({"Escape"});
  ExpectCleanEnd();
}

TEST_F(TerminalTest, AFatalSignalDuringABurstOfRedrawsLeavesACleanTerminal) {
  std::vector<std::string> Lines;
  for (int N = 1; N <= 3000; ++N)
    Lines.push_back("line " + std::to_string(N) + " some text {} [] and more text to fill the row");
  WriteLines(Dir + "/long.txt", Lines);
  Start("long.txt", Lines[0]);
  std::vector<std::string> Burst;
  for (int N = 0; N < 150; ++N) Burst.push_back(N % 3 == 2 ? "PageUp" : "PageDown");
  Keys(Burst);
  const pid_t Pid = ProgramPid();
  ASSERT_GT(Pid, 0);
  ASSERT_EQ(kill(Pid, SIGUSR1), 0);
  // SIGUSR1 ends the process by its default action, once the terminal is put back; the shell says
  // so below the screen as it was. No byte of a frame may follow the terminal's put-back.
  ExpectCleanEnd("EXIT=138\n", false);
  for (const std::string& Row : Screen()) EXPECT_EQ(Row.find("text"), std::string::npos) << Dump();
}

TEST_F(TerminalTest, StandardInputIsListedAndKeysComeFromTheTerminal) {
  StartShell("printf 'a\\nb\\n' | '" QUILBY_PROGRAM "' -", "a");
  ASSERT_TRUE(Shows({"a", "b"}, 1)) << Dump();
  Keys({"F1"});  // the panel of keys: the key came from the terminal, not from the pipe
  ASSERT_TRUE(WaitUntil([&] {
    const std::vector<std::string> Rows = Screen();
    return std::find(Rows.begin(), Rows.end(), "         * Move Up          <Up Arrow>    *") != Rows.end();
  })) << Dump();
  Keys({"Escape"});
  ASSERT_TRUE(Shows({"a", "b"}, 1)) << "the panel closed" << Dump();
  Keys({"Escape"});
  ExpectCleanEnd();
  EXPECT_FALSE(Exists(Dir + "/QUILBY.SWP"));
}

TEST_F(TerminalTest, ATerminalOnStandardInputIsNoTextToList) {
  StartShell("'" QUILBY_PROGRAM "' -", "BEFORE QUILBY");
  ASSERT_TRUE(WaitUntil([&] { return ReadBytes(Dir + "/exit") == "EXIT=1\n"; })) << Dump();
  EXPECT_EQ(Screen()[2], "Error while trying to open file") << Dump();
  EXPECT_FALSE(Exists(Dir + "/QUILBY.SWP"));
}

TEST_F(TerminalTest, AStopPutsTheTerminalBackAndAContinueTakesItAgain) {
  std::vector<std::string> Lines;
  std::string Text;
  for (int N = 1; N <= 100; ++N) {
    Lines.push_back("line " + std::to_string(N));
    Text += Lines.back() + "\n";
  }
  std::ofstream(Dir + "/hundred.txt", std::ios::binary) << Text;
  // tmux starts the pane's shell with the terminal's stop signals ignored, as a shell without job
  // control does; a shell with job control hands them on at their default.
  Start("hundred.txt", Lines[0], 80, 25, "env --default-signal=TSTP,TTIN,TTOU");
  const pid_t Pid = ProgramPid();
  ASSERT_GT(Pid, 0);
  const std::string Before = ReadBytes(Dir + "/mode.before");
  const std::string Running = TerminalState();
  EXPECT_EQ(Running.substr(0, 4), "1010") << "alternate screen, no cursor, mouse on, no wrap";
  for (int Signal : {SIGTSTP, SIGTTIN, SIGTTOU}) {
    SCOPED_TRACE(strsignal(Signal));
    Keys({"PageDown"});
    ASSERT_TRUE(Shows(Lines, 23)) << Dump();
    ASSERT_EQ(kill(Pid, Signal), 0);
    ASSERT_TRUE(WaitUntil([&] { return ProcessState(Pid) == 'T'; })) << "stopped";
    // As before the program: the normal screen with what it held, cursor, no mouse, wrapping, and
    // the line mode it had.
    EXPECT_EQ(TerminalState(), "0101" + Before);
    EXPECT_EQ(Screen()[0], "BEFORE QUILBY") << Dump();
    ASSERT_EQ(kill(Pid, SIGCONT), 0);
    // The whole screen again, and raw mode: a key works at once, without Enter.
    EXPECT_TRUE(Shows(Lines, 23)) << "the screen sent again" << Dump();
    EXPECT_EQ(TerminalState(), Running);
    Keys({"Home"});
    ASSERT_TRUE(Shows(Lines, 1)) << "a key after the continue" << Dump();
  }
  Keys({"Escape"});
  ASSERT_TRUE(WaitUntil([&] { return Exists(Dir + "/shell"); })) << Dump();
  EXPECT_EQ(ReadBytes(Dir + "/exit"), "EXIT=0\n");
  EXPECT_EQ(ReadBytes(Dir + "/left"), "");
}

TEST_F(TerminalTest, ABurstOfKeysArrivesWholeAndInOrder) {
  // Thousands of keys typed faster than the program draws reach it in many reads, with sequences
  // cut at the ends of reads, while it is still busy with the keys before: each of them must still
  // arrive whole (no ESC taken for Esc, no sequence lost) and none may be left for the shell.
  std::vector<std::string> Lines;
  std::string Text;
  for (int N = 1; N <= 30000; ++N) {
    Lines.push_back("line " + std::to_string(N));
    Text += Lines.back() + "\n";
  }
  std::ofstream(Dir + "/many.txt", std::ios::binary) << Text;
  // A 5-row pane: 3 text rows, so that 5,000 pages and 5,000 lines stay within the file.
  Start("many.txt", Lines[0], 80, 5);
  ASSERT_TRUE(RunTool(
      {"tmux", "-S", Socket, "send-keys", "-N", "5000", "PageDown", ";", "send-keys", "-N", "5000", "Down"}));
  // A page is 2 lines here (one line stays in view): line 15,001 on top.
  const std::string Want = Lines[5000 * 2 + 5000];
  // The keys take a while to work through: wait as long as the view still moves.
  std::string Top;
  for (auto Moved = std::chrono::steady_clock::now(); Top != Want;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::string Now = Screen()[0];
    if (Now != Top) Moved = std::chrono::steady_clock::now();
    Top = Now;
    ASSERT_LT(std::chrono::steady_clock::now() - Moved, std::chrono::seconds(5)) << "want " << Want << Dump();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(Screen()[0], Want) << "no key came late" << Dump();
  EXPECT_FALSE(Exists(Dir + "/exit")) << "still running";
  Keys({"Escape"});
  ASSERT_TRUE(WaitUntil([&] { return Exists(Dir + "/shell"); })) << Dump();
  EXPECT_EQ(ReadBytes(Dir + "/exit"), "EXIT=0\n");
  EXPECT_EQ(ReadBytes(Dir + "/left"), "") << "input left for the shell";
}

}  // namespace
