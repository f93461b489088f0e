// The fixture the end-to-end cases of the live load share in the terminal and in the window: the
// scratch directory the program runs in, the FIFO the test writes to as the program's input, the
// file the program's exit code is recorded in, waits on the screen, and the inputs that never end
// on which the ending keys are tried. Each display's fixture says how its screen is read and how
// keys are typed.
#ifndef QUILBY_TESTS_E2E_LIVEFIXTURE_H_
#define QUILBY_TESTS_E2E_LIVEFIXTURE_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/livetext.h"
#include "tests/support/command.h"
#include "tests/support/scratch.h"
#include "tests/support/wait.h"

namespace livetext {

// The files and lines the live cases write and read.
using testsupport::Exists;
using testsupport::LinesFromTo;
using testsupport::LineText;
using testsupport::ReadBytes;
using testsupport::WriteBytes;

constexpr int WaitMs = 15000;
// An end asked for by a key must come at once; this only tells "at once" from "when the input
// would have ended" (never) on a loaded machine.
constexpr int EndsWithinMs = 3000;
// As the status a view is waited for with: whatever the status row shows.
inline const std::string AnyStatus = "\x01any";

// The inputs on which the ending keys must end the program at once.
enum class Input { OpenPipe, DevZero, FifoWithNoWriter, HangingPrint };
struct Work {
  const char* Name;
  Input What;
};
inline constexpr Work Works[] = {{"an open pipe", Input::OpenPipe},
                                 {"/dev/zero", Input::DevZero},
                                 {"a FIFO with no writer", Input::FifoWithNoWriter},
                                 {"a print that hangs", Input::HangingPrint}};

// The 80x25 tmux pane the terminal cases run the program in: the view is its rows 1 to 23, the
// status row is row 24.
constexpr int ViewRows = 23;
constexpr int StatusRow = 23;  // 0-based: the row below the view

// The rows of the pane of the server at Socket as capture-pane gives them, without their trailing
// spaces; empty rows where the capture failed, and up to Rows (or 25) rows in all.
inline std::vector<std::string> PaneRows(const std::string& Socket, int Rows_ = 25) {
  std::string Text;
  std::vector<std::string> Rows;
  if (testsupport::RunTool({"tmux", "-u", "-S", Socket, "capture-pane", "-p"}, &Text)) {
    std::stringstream In(Text);
    for (std::string Line; std::getline(In, Line);) {
      while (!Line.empty() && Line.back() == ' ') Line.pop_back();
      Rows.push_back(Line);
    }
  }
  Rows.resize(static_cast<size_t>(std::max(Rows_, 25)));
  return Rows;
}

// Whether the pane's Rows show Lines from line Top on in the view of TextRows rows (empty rows past
// their end) and Status in the status row below it (AnyStatus: whatever it shows), each cut to
// Columns.
inline bool PaneShows(const std::vector<std::string>& Rows, const std::vector<std::string>& Lines, int Top,
                      const std::string& Status, int TextRows = ViewRows, size_t Columns = 80) {
  for (int Row = 0; Row < TextRows; ++Row) {
    const size_t Line = static_cast<size_t>(Top + Row);
    if (Rows[Row] != (Line <= Lines.size() ? Lines[Line - 1] : "").substr(0, Columns)) return false;
  }
  return Status == AnyStatus || Rows[TextRows] == Status.substr(0, Columns);
}

// Coloured text as git log --color and ls --color=always -l write it, in the colours -R shows:
// Select Graphic Rendition codes of the eight colours, bright ones, bold and backgrounds, with a tab
// after a code. A terminal shows it in the same colours as the lister.
inline const std::vector<std::string> ColouredLines = {
    "\x1b[33mcommit 5f3c2a1b\x1b[m\x1b[33m (\x1b[m\x1b[1;36mHEAD -> \x1b[m\x1b[1;32mmain\x1b[m\x1b[33m, "
    "\x1b[m\x1b[1;31morigin/main\x1b[m\x1b[33m)\x1b[m",
    "Author: A U Thor <a@example.org>",
    "\x1b[1mdiff --git a/x b/x\x1b[m",
    "\x1b[36m@@ -1 +1 @@\x1b[m",
    "\x1b[31m-old line\x1b[m",
    "\x1b[32m+new line\x1b[m\x1b[41m \x1b[m",
    "total 12",
    "drwxr-xr-x 2 u u 4096 Jan  1 00:00 \x1b[0m\x1b[01;34mdocs\x1b[0m",
    "-rwxr-xr-x 1 u u  120 Jan  1 00:00 \x1b[01;32mrun.sh\x1b[0m",
    "lrwxrwxrwx 1 u u    6 Jan  1 00:00 \x1b[01;36mlink\x1b[0m -> \x1b[01;34mdocs\x1b[0m",
    "drwxrwxrwt 2 u u 4096 Jan  1 00:00 \x1b[30;42mtmp\x1b[0m",
    "brw-rw---- 1 u u 8, 0 Jan  1 00:00 \x1b[40;33;01msda\x1b[0m",
    "\x1b[95mbright\x1b[0m\t\x1b[104;97mon blue\x1b[0m\tend",
};

// A cell of a tmux pane: its character (UTF-8) and colours as PC colour indices, the terminal's
// default foreground as 15 and background as 0 (the colours the lister starts with), bold showing
// a dark foreground as its bright one.
struct PaneCell {
  std::string Char = " ";
  int Fore = 15;
  int Back = 0;
};

// The first Rows rows of 80 cells of the pane of the server at Socket, read from capture-pane -e
// with the spaces at the rows' ends (which may have a background).
// The codes tmux writes are taken as a terminal takes them; any other escape sequence is passed over.
inline std::vector<std::vector<PaneCell>> PaneCells(const std::string& Socket, int Rows) {
  std::vector<std::vector<PaneCell>> Cells(static_cast<size_t>(Rows), std::vector<PaneCell>(80));
  std::string Text;
  if (!testsupport::RunTool({"tmux", "-u", "-S", Socket, "capture-pane", "-p", "-e", "-N"}, &Text))
    return Cells;
  constexpr int PcOf[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  int Fore = -1, Back = -1;
  bool Bold = false;
  size_t Row = 0, Column = 0;
  for (size_t I = 0; I < Text.size() && Row < Cells.size();) {
    const unsigned char C = static_cast<unsigned char>(Text[I]);
    if (C == '\n') {
      ++Row;
      Column = 0;
      ++I;
    } else if (C == 0x1b && I + 1 < Text.size() && Text[I + 1] == '[') {
      size_t End = I + 2;
      while (End < Text.size() && (std::isdigit(static_cast<unsigned char>(Text[End])) || Text[End] == ';'))
        ++End;
      if (End < Text.size() && Text[End] == 'm') {
        std::stringstream Params(Text.substr(I + 2, End - I - 2));
        std::string Item;
        bool Any = false;
        while (std::getline(Params, Item, ';')) {
          Any = true;
          const int N = Item.empty() ? 0 : std::atoi(Item.c_str());
          if (N == 0) {
            Fore = Back = -1;
            Bold = false;
          } else if (N == 1) {
            Bold = true;
          } else if (N == 22) {
            Bold = false;
          } else if (N >= 30 && N <= 37) {
            Fore = PcOf[N - 30];
          } else if (N == 39) {
            Fore = -1;
          } else if (N >= 40 && N <= 47) {
            Back = PcOf[N - 40];
          } else if (N == 49) {
            Back = -1;
          } else if (N >= 90 && N <= 97) {
            Fore = PcOf[N - 90] + 8;
          } else if (N >= 100 && N <= 107) {
            Back = PcOf[N - 100] + 8;
          }
        }
        if (!Any) Fore = Back = -1, Bold = false;
      }
      I = End + 1;
    } else {
      size_t Length = 1;
      while (I + Length < Text.size() && (static_cast<unsigned char>(Text[I + Length]) & 0xC0) == 0x80)
        ++Length;
      if (Column < 80) {
        PaneCell& Cell = Cells[Row][Column];
        Cell.Char = Text.substr(I, Length);
        Cell.Fore = Fore < 0 ? 15 : Bold && Fore < 8 ? Fore + 8 : Fore;
        Cell.Back = Back < 0 ? 0 : Back;
      }
      ++Column;
      I += Length;
    }
  }
  return Cells;
}

// Types the keys Names, in tmux's names, into the pane of the server at Socket.
inline bool PaneKeys(const std::string& Socket, const std::vector<std::string>& Names) {
  std::vector<std::string> Argv = {"tmux", "-S", Socket, "send-keys"};
  Argv.insert(Argv.end(), Names.begin(), Names.end());
  return testsupport::RunTool(Argv);
}

class LiveTest : public testing::Test {
 protected:
  // The screen is read again every ReadEvery_ms while a view is waited for.
  explicit LiveTest(int ReadEvery_ms) : ReadEvery_ms(ReadEvery_ms) {}
  void TearDown() override {
    if (Writer >= 0) close(Writer);
  }

  // Whether the view shows Lines from line Top on (empty rows past their end) and the status row
  // shows Status (AnyStatus: whatever it shows), as the screen is now.
  virtual bool ShowsNow(const std::vector<std::string>& Lines, int Top, const std::string& Status) = 0;
  // The screen as it is (or as it was last read), for failure messages.
  virtual std::string Dump() = 0;
  // Types the keys named in the display's own names.
  virtual void Keys(const std::vector<std::string>& Names) = 0;
  // The display's names for Enter and Backspace, and for typing the character C (tmux's here).
  virtual std::string EnterKey() const { return "Enter"; }
  virtual std::string BackspaceKey() const { return "BSpace"; }
  virtual std::string KeyFor(char C) const { return C == ' ' ? "Space" : std::string(1, C); }
  // Starts the program with Args (the swap folder is added) in the scratch directory, for the
  // cases below.
  virtual void Launch(const std::string&) { FAIL() << "the display starts no program for these cases"; }
  // The rows of the view.
  virtual int ViewRowCount() const { return ViewRows; }

  // Types Text, then Enter.
  void Type(const std::string& Text) {
    std::vector<std::string> Names;
    for (const char C : Text) Names.push_back(KeyFor(C));
    Names.push_back(EnterKey());
    Keys(Names);
  }

  // The view's top line after a move to line Line of Count lines: no further than the last
  // screenful (Screenful: the filter's and --all's rule, else the PC rule's last line).
  int TopFor(int Line, int Count, bool Screenful) const {
    const int Rows = ViewRowCount();
    const int Last = Count >= Rows ? Count - Rows + 1 : (Screenful ? 1 : Count);
    return Line < Last ? Line : Last;
  }

  // Going to a line, the view of only the lines that hold a text, and back to all lines, with
  // Args naming the mode and the file log.txt: 300 lines, every 10th with "ERROR".
  void GoToALineThenFilterAndBack(const std::string& Args, bool Screenful) {
    std::vector<std::string> All, Errors;
    std::string Bytes;
    for (int N = 1; N <= 300; ++N) {
      All.push_back(LineText(N) + (N % 10 == 0 ? " ERROR" : ""));
      if (N % 10 == 0) Errors.push_back(All.back());
      Bytes += All.back() + "\r\n";
    }
    WriteBytes(Dir + "/log.txt", Bytes);
    Launch(Args + " log.txt");
    ASSERT_TRUE(Shows(All, 1, AnyStatus)) << Dump();
    Keys({KeyFor(':')});
    Type("150");
    ASSERT_TRUE(Shows(All, TopFor(150, 300, Screenful), AnyStatus)) << "go to line 150" << Dump();

    Keys({KeyFor('&')});
    Type("error");
    ASSERT_TRUE(Shows(Errors, 1, "only \"error\": 30 of 300 lines, top 10")) << "the filtered view" << Dump();
    // Line 155 is hidden: the first shown line after it, within the last screenful.
    Keys({KeyFor(':')});
    Type("155");
    const int Top = TopFor(16, 30, true);
    ASSERT_TRUE(Shows(Errors, Top, "only \"error\": 30 of 300 lines, top " + std::to_string(Top * 10)))
        << "line 155 in the filtered view" << Dump();

    // An empty text: all lines again, the top line still on top.
    std::vector<std::string> Clear{KeyFor('&')};
    Clear.insert(Clear.end(), 5, BackspaceKey());
    Keys(Clear);
    Type("");
    ASSERT_TRUE(Shows(All, TopFor(Top * 10, 300, Screenful), AnyStatus)) << "back to all lines" << Dump();
    ExpectEndByEsc();
  }

  // A followed file filtered as it grows: "&" keeps following, and the new matching lines show
  // at the end as they come. The file grows.txt is appended to with Append.
  void FollowedFileIsFilteredAsItGrows(const std::function<void(const std::string&)>& Append) {
    const std::string File = Dir + "/grows.txt";
    WriteBytes(File, LinesFromTo(1, 40));
    Launch("grows.txt");
    ASSERT_TRUE(ShowsNumbered(40, 1, AnyStatus)) << Dump();
    Keys({KeyFor('F')});
    ASSERT_TRUE(ShowsNumbered(40, TopFor(40, 40, false), Following(40))) << Dump();
    Keys({KeyFor('&')});
    Type("err");
    ASSERT_TRUE(Shows({}, 1, Following(0))) << "no line passes yet: an empty view that follows" << Dump();
    std::vector<std::string> Errors;
    std::vector<int> ErrorLines;
    std::string More;
    for (int N = 41; N <= 140; ++N) {
      More += LineText(N) + (N % 4 == 0 ? " ERR" : "") + "\n";
      if (N % 4 == 0) {
        Errors.push_back(LineText(N) + " ERR");
        ErrorLines.push_back(N);
      }
    }
    Append(More);
    const int Count = static_cast<int>(Errors.size());
    ASSERT_TRUE(Shows(Errors, TopFor(Count, Count, true), Following(Count))) << "kept to the end" << Dump();
    Keys({KeyFor('1')});  // any other key stops following
    const int Top = TopFor(Count, Count, true);
    ASSERT_TRUE(Shows(Errors, Top,
                      "only \"err\": " + std::to_string(Count) + " of 140 lines, top " +
                          std::to_string(ErrorLines[Top - 1])))
        << "following stopped" << Dump();
    ExpectEndByEsc();
  }

  // Waits until the screen shows Lines from line Top on and Status below them.
  bool Shows(const std::vector<std::string>& Lines, int Top, const std::string& Status = "") {
    return testsupport::WaitUntil([&] { return ShowsNow(Lines, Top, Status); }, WaitMs, ReadEvery_ms);
  }
  // The same for lines made by LineText, Count of them.
  bool ShowsNumbered(int Count, int Top, const std::string& Status = "", const std::string& Word = "line") {
    std::vector<std::string> Lines;
    for (int N = 1; N <= Count; ++N) Lines.push_back(testsupport::LineText(N, Word));
    return Shows(Lines, Top, Status);
  }

  // The program's exit code into the file "exit", written whole as soon as the program ends (in a
  // pipeline too, where the shell would wait for the writer as well).
  static std::string Recorded() { return "echo EXIT=$? > exit.tmp; mv exit.tmp exit"; }
  bool HasEnded() { return testsupport::Exists(Dir + "/exit"); }
  // Waits for the program's end.
  bool Ended(int Limit_ms = WaitMs) {
    return testsupport::WaitUntil([&] { return HasEnded(); }, Limit_ms, 20);
  }
  std::string ExitLine() { return testsupport::ReadBytes(Dir + "/exit"); }
  // An end by the user's wish: exit code 0, and no swap file left.
  void ExpectCleanEnd() {
    EXPECT_EQ(ExitLine(), "EXIT=0\n");
    EXPECT_FALSE(testsupport::Exists(Dir + "/swap/QUILBY.SWP")) << "the swap file is erased";
  }
  void ExpectEndByEsc() {
    Keys({"Escape"});
    ASSERT_TRUE(Ended()) << Dump();
    ExpectCleanEnd();
  }

  // The FIFO "fifo" in the scratch directory, made once.
  void MakeFifo() {
    if (!testsupport::Exists(Dir + "/fifo")) {
      ASSERT_EQ(mkfifo((Dir + "/fifo").c_str(), 0600), 0);
    }
  }
  // The FIFO's writing end, open once a reader has it open.
  void OpenWriter() {
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return (Writer = open((Dir + "/fifo").c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }, WaitMs, 20))
        << Dump();
    ASSERT_EQ(fcntl(Writer, F_SETFL, 0), 0);
  }
  void Put(const std::string& Text) {
    ASSERT_EQ(write(Writer, Text.data(), Text.size()), static_cast<ssize_t>(Text.size()));
  }
  void CloseWriter() {
    close(Writer);
    Writer = -1;
  }

  // "lp" in the scratch directory: a print command that writes its process id to "lp.pid" and
  // then hangs.
  void WriteHangingPrinter() {
    testsupport::WriteBytes(Dir + "/lp", "#!/bin/sh\necho $$ > '" + Dir + "/lp.pid'\nexec sleep 60\n");
    ASSERT_EQ(chmod((Dir + "/lp").c_str(), 0755), 0);
  }
  // The hanging print command still runs after the program's end; it is ended here.
  void ExpectPrinterLeftRunning() {
    const pid_t Printer = static_cast<pid_t>(std::atoi(testsupport::ReadBytes(Dir + "/lp.pid").c_str()));
    ASSERT_GT(Printer, 0);
    EXPECT_EQ(kill(Printer, 0), 0) << "the print command is left to run";
    kill(Printer, SIGKILL);
  }

  testsupport::ScratchDir Scratch;
  const std::string Dir = Scratch.Path();
  int Writer = -1;

 private:
  const int ReadEvery_ms;
};

// The live cases in a tmux pane: each program runs in the pane of a tmux server of its own, which
// the case's end takes down.
class PaneTest : public LiveTest {
 protected:
  using LiveTest::LiveTest;
  void SetUp() override {
    if (!testsupport::OnPath("tmux")) GTEST_SKIP() << "tmux is not installed";
  }
  void TearDown() override {
    LiveTest::TearDown();
    EndServer();
  }

  void EndServer() {
    if (!Socket.empty()) (void)testsupport::RunTool({"tmux", "-S", Socket, "kill-server"});
    Socket.clear();
  }

  // Runs the shell command line Line in the scratch directory, in a new pane of Width x Height of a
  // server of its own. Line records the program's exit code with Recorded() where a case needs it.
  void StartPane(const std::string& Line, int Width = 80, int Height = 25) {
    PaneWidth = Width;
    PaneHeight = Height;
    EndServer();
    std::remove((Dir + "/exit").c_str());
    Socket = Dir + "/tmux." + std::to_string(++Servers) + ".socket";
    const std::string Command = "cd '" + Dir + "' && " + Line + "; exec sleep 600";
    ASSERT_TRUE(testsupport::RunTool({"tmux", "-u", "-S", Socket, "-f", "/dev/null", "new-session", "-d",
                                      "-x", std::to_string(Width), "-y", std::to_string(Height), Command}));
  }

  // The pane's rows, its title, keys typed into it, and the view as it shows it.
  std::vector<std::string> Screen() { return PaneRows(Socket, PaneHeight); }
  std::string Title() {
    std::string Text;
    (void)testsupport::RunTool({"tmux", "-S", Socket, "display-message", "-p", "#{pane_title}"}, &Text);
    if (!Text.empty()) Text.pop_back();
    return Text;
  }
  std::string Dump() override {
    std::string Out = "\nscreen:\n";
    for (const std::string& Line : Screen()) Out += "|" + Line + "\n";
    return Out + "title: " + Title() + "\n";
  }
  void Keys(const std::vector<std::string>& Names) override { ASSERT_TRUE(PaneKeys(Socket, Names)); }
  bool ShowsNow(const std::vector<std::string>& Lines, int Top, const std::string& Status) override {
    return PaneShows(Screen(), Lines, Top, Status, PaneHeight - 2, static_cast<size_t>(PaneWidth));
  }

  std::string Socket;
  int Servers = 0;
  int PaneWidth = 80, PaneHeight = 25;  // as the pane was made, or resized to since
};

}  // namespace livetext

#endif  // QUILBY_TESTS_E2E_LIVEFIXTURE_H_
