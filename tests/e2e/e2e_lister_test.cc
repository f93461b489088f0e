// The built program in a private X server: real key presses and clicks through xdotool, the
// screen read back from screenshots with the program's own font, exit codes and the swap file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/scratch.h"
#include "tests/support/screentext.h"
#include "tests/support/xsession.h"

namespace {

using testsupport::Exists;
using testsupport::ReadBytes;
using testsupport::Screen;

constexpr const char* Program = QUILBY_PROGRAM;
constexpr int Width_px = 640, Height_px = 480;
constexpr int WaitMs = 10000;
// Started with no terminal, as from the desktop: the window is the whole console, 60 rows less 2.
constexpr int Rows = 58;
const std::string Stars(34, '*');

// In the sanitizer build the program's leak check stays on: the blocks that the window's system
// libraries keep to the end are suppressed by the window device itself.
testsupport::ProgramOptions OptionsFor(const std::string& OutputPath,
                                       const std::string& WorkingDirectory = "") {
  testsupport::ProgramOptions Options;
  Options.OutputPath = OutputPath;
  Options.WorkingDirectory = WorkingDirectory;
  return Options;
}

// Line N of the test files: its number and enough letters to scroll through.
std::string LineText(int N) {
  char Number[16];
  std::snprintf(Number, sizeof Number, "line %03d ", N);
  return Number + std::string("abcdefghijklmnopqrstuvwxyz") + "ABCDEFGHIJKLMNOPQRSTUVWXYZ" +
         "0123456789abcdefghijklmnopqrstuvwxyz";
}
std::string Lines(int From, int To) {
  std::string Text;
  for (int N = From; N <= To; ++N) Text += LineText(N) + "\n";
  return Text;
}

// What a row shows of Text from FirstColumn on, as far as Row reads it.
std::string Shown(const std::string& Text, int FirstColumn) {
  return Text.size() < static_cast<size_t>(FirstColumn) ? "" : Text.substr(FirstColumn - 1, 79);
}

class ListerWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::XvfbInstalled()) GTEST_SKIP() << "Xvfb is not installed";
    std::string Error;
    ASSERT_TRUE(testsupport::StartXSession(&Session, &Error)) << Error;
    Dir = Scratch.Path();
    SwapDir = Dir + "/swap";
    ASSERT_EQ(mkdir(SwapDir.c_str(), 0700), 0);
    SwapFile = SwapDir + "/QUILBY.SWP";
    OutputPath = Dir + "/output";
  }
  void TearDown() override { testsupport::StopXSession(&Session); }

  // Starts the program on File with the swap directory, and waits until its window, named after
  // the file, is up, has the focus and shows its first screen.
  void Start(const std::string& File, const std::string& FirstRow) {
    std::string Error;
    const testsupport::ProgramOptions Options = OptionsFor(OutputPath, Dir);
    ASSERT_TRUE(testsupport::StartProgram(&Session, {Program, File, SwapDir + "/"}, Options, &Pid, &Error))
        << Error;
    ASSERT_TRUE(
        testsupport::FindWindow(Session, std::filesystem::path(File).filename().string(), &Window, &Error))
        << Error;
    ASSERT_TRUE(testsupport::FocusWindow(Session, Window, &Error)) << Error;
    ASSERT_TRUE(WaitForRow(1, FirstRow)) << "row 1 shows \"" << Row(1) << "\"";
  }
  std::string MakeFile(const std::string& Name, const std::string& Text) {
    const std::string Path = Dir + "/" + Name;
    std::ofstream(Path, std::ios::binary) << Text;
    return Path;
  }

  // The window's picture in colour indices; an empty screen when no screenshot could be taken.
  Screen Shot() {
    Screen S;
    std::string Error;
    if (!testsupport::ReadWindowScreen(Session, Window, Width_px, Height_px, &S, &Error)) return Screen{};
    return S;
  }
  std::string TextAt(int X, int Y, int Colour = -1) {
    Screen S = Shot();
    return S.Width == 0 ? "" : testsupport::TextAt(S, X, Y, Colour);
  }
  // Row 1 starts at x 0, every later row at x 1; the first 79 characters of either are whole.
  std::string Row(int N) { return TextAt(N == 1 ? 0 : 1, 8 * (N - 1)).substr(0, 79); }
  bool WaitForText(int X, int Y, const std::string& Text, int Colour = -1) {
    return testsupport::WaitUntil([&] { return TextAt(X, Y, Colour) == Text; }, WaitMs);
  }
  bool WaitForRow(int N, const std::string& Text) {
    return testsupport::WaitUntil([&] { return Row(N) == Text; }, WaitMs);
  }
  void Keys(const std::vector<std::string>& Names) {
    std::string Error;
    ASSERT_TRUE(testsupport::PressKeys(Session, Names, &Error)) << Error;
  }
  void Click(int Button) {
    std::string Error;
    ASSERT_TRUE(testsupport::Click(Session, Window, 100, 100, Button, &Error)) << Error;
  }
  int ExitCode() {
    int Code = -1;
    if (!testsupport::WaitProgram(&Session, Pid, WaitMs, &Code)) return -2;
    return Code;
  }

  testsupport::XSession Session;
  testsupport::ScratchDir Scratch;
  std::string Dir, SwapDir, SwapFile, OutputPath, Window;
  pid_t Pid = -1;
};

TEST_F(ListerWindowTest, PagesScrollsMarksHelpsAndEndsWithEsc) {
  const std::string File = MakeFile("two hundred lines.txt", Lines(1, 200));
  Start(File, Shown(LineText(1), 1));
  EXPECT_TRUE(Exists(SwapFile));

  Keys({"Next"});
  EXPECT_TRUE(WaitForRow(1, Shown(LineText(Rows), 1)));
  Keys({"Down", "Down"});
  EXPECT_TRUE(WaitForRow(1, Shown(LineText(Rows + 2), 1)));
  EXPECT_EQ(Row(Rows), Shown(LineText(2 * Rows + 1), 1));
  Keys({"Right"});
  EXPECT_TRUE(WaitForRow(2, Shown(LineText(Rows + 3), 21)));

  // Marker 1 at line 60, column 21; the top; then back to the marker.
  Keys({"ctrl+k", "1", "Home"});
  EXPECT_TRUE(WaitForRow(1, Shown(LineText(1), 1)));
  Keys({"ctrl+q", "1"});
  EXPECT_TRUE(WaitForRow(2, Shown(LineText(Rows + 3), 21)));
  Keys({"ctrl+q", "5"});
  EXPECT_TRUE(WaitForText((640 - 16 * 8) / 2, 236, "Marker 5 not set"));
  Keys({"Escape"});  // taken by the notice: the program goes on
  EXPECT_TRUE(WaitForText((640 - 16 * 8) / 2, 236, ""));
  EXPECT_TRUE(testsupport::ProgramRunning(&Session, Pid));

  // The panel, then nothing of it once it is closed: on a 480-line screen too every line lies on
  // the panel and the saved image.
  Keys({"F1"});
  EXPECT_TRUE(WaitForText(71, 95, Stars, 1));
  EXPECT_EQ(TextAt(71, 95 + 12 * 8, 1), "* Exit             <Esc>         *");
  EXPECT_EQ(TextAt(71, 95 + 13 * 8, 1), Stars);
  Keys({"a"});
  EXPECT_TRUE(WaitForText(71, 95, "", 1));
  EXPECT_EQ(TextAt(71, 95 + 13 * 8, 1), "");

  Keys({"End"});
  EXPECT_TRUE(WaitForRow(1, Shown(LineText(200 - Rows + 1), 1)));
  Keys({"Escape"});
  EXPECT_EQ(ExitCode(), 0);
  EXPECT_FALSE(Exists(SwapFile));
}

TEST_F(ListerWindowTest, TheMouseOpensHelpAndEndsTheProgram) {
  const std::string File = MakeFile("short.txt", Lines(1, 5));
  Start(File, Shown(LineText(1), 1));
  Click(1);
  EXPECT_TRUE(WaitForText(71, 95, Stars, 1));
  Click(1);  // closes the panel, and only that
  EXPECT_TRUE(WaitForText(71, 95, "", 1));
  EXPECT_TRUE(testsupport::ProgramRunning(&Session, Pid));
  Click(3);
  EXPECT_EQ(ExitCode(), 0);
  EXPECT_FALSE(Exists(SwapFile));
  EXPECT_EQ(ReadBytes(OutputPath), "");
}

// Buttons are read, but no pointer is ever shown over the picture; off the window the desktop's
// pointer is there as before.
TEST_F(ListerWindowTest, TheMousePointerIsNeverShownOverTheWindow) {
  const std::string File = MakeFile("short.txt", Lines(1, 5));
  Start(File, Shown(LineText(1), 1));
  std::string Error;
  testsupport::WindowGeometry Where;
  ASSERT_TRUE(testsupport::GetWindowGeometry(Session, Window, &Where, &Error)) << Error;
  const auto VisibleAt = [&](int X, int Y) {
    bool Visible = true;
    EXPECT_TRUE(testsupport::PointerVisibleAt(Session, X, Y, &Visible, &Error)) << Error;
    return Visible;
  };
  ASSERT_GT(Where.X, 0) << "the test needs screen outside the window";
  EXPECT_TRUE(testsupport::WaitUntil([&] { return VisibleAt(Where.X / 2, Where.Y / 2); }, WaitMs))
      << "the desktop's pointer off the window";
  for (auto [X, Y] :
       {std::pair{10, 10}, {Where.Width / 2, Where.Height / 2}, {Where.Width - 10, Where.Height - 10}}) {
    EXPECT_FALSE(testsupport::WaitUntil([&] { return VisibleAt(Where.X + X, Where.Y + Y); }, 500))
        << "pointer shown at " << X << "," << Y << " of the window";
  }
  Click(3);  // buttons still work: the right one ends the program
  EXPECT_EQ(ExitCode(), 0);
}

TEST_F(ListerWindowTest, TheFirstScreenShowsWhileTheFileIsStillLoading) {
  const std::string Fifo = Dir + "/growing.txt";
  ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
  std::string Error;
  const testsupport::ProgramOptions Options = OptionsFor(OutputPath);
  ASSERT_TRUE(testsupport::StartProgram(&Session, {Program, Fifo, SwapDir + "/"}, Options, &Pid, &Error))
      << Error;
  // The writer's end opens once the program has opened the reading end.
  int Writer = -1;
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] {
        Writer = open(Fifo.c_str(), O_WRONLY | O_NONBLOCK);
        return Writer >= 0;
      },
      WaitMs));
  const std::string FirstPart = Lines(1, 70);
  ASSERT_EQ(write(Writer, FirstPart.data(), FirstPart.size()), static_cast<ssize_t>(FirstPart.size()));
  ASSERT_TRUE(testsupport::FindWindow(Session, "growing.txt", &Window, &Error)) << Error;
  ASSERT_TRUE(testsupport::FocusWindow(Session, Window, &Error)) << Error;
  EXPECT_TRUE(WaitForRow(Rows, Shown(LineText(Rows), 1)));
  EXPECT_EQ(Row(1), Shown(LineText(1), 1));
  EXPECT_TRUE(testsupport::ProgramRunning(&Session, Pid));  // still reading

  const std::string Rest = Lines(71, 200);
  ASSERT_EQ(write(Writer, Rest.data(), Rest.size()), static_cast<ssize_t>(Rest.size()));
  close(Writer);
  Keys({"End"});  // read once loading is done: the last line is 200
  EXPECT_TRUE(WaitForRow(Rows, Shown(LineText(200), 1)));
  Keys({"Escape"});
  EXPECT_EQ(ExitCode(), 0);
  EXPECT_FALSE(Exists(SwapFile));
}

TEST_F(ListerWindowTest, SigtermEndsTheProgramNormally) {
  const std::string File = MakeFile("short.txt", Lines(1, 5));
  Start(File, Shown(LineText(1), 1));
  testsupport::SignalProgram(Session, Pid, SIGTERM);
  EXPECT_EQ(ExitCode(), 0);
  EXPECT_FALSE(Exists(SwapFile));
}

TEST_F(ListerWindowTest, StandardInputFromAPipeIsListedUnderItsOwnTitle) {
  const std::string File = MakeFile("piped.txt", Lines(1, 100));
  std::string Error;
  const std::string Command = "cat '" + File + "' | '" + Program + "' - '" + SwapDir + "/'";
  ASSERT_TRUE(
      testsupport::StartProgram(&Session, {"sh", "-c", Command}, OptionsFor(OutputPath, Dir), &Pid, &Error))
      << Error;
  ASSERT_TRUE(testsupport::FindWindow(Session, "^standard input$", &Window, &Error)) << Error;
  ASSERT_TRUE(testsupport::FocusWindow(Session, Window, &Error)) << Error;
  ASSERT_TRUE(WaitForRow(1, Shown(LineText(1), 1))) << "row 1 shows \"" << Row(1) << "\"";
  Keys({"Next"});
  ASSERT_TRUE(WaitForRow(1, Shown(LineText(Rows), 1))) << "after PgDn, row 1 shows \"" << Row(1) << "\"";
  Keys({"Escape"});
  EXPECT_EQ(ExitCode(), 0);
  EXPECT_FALSE(Exists(SwapFile));
}

TEST_F(ListerWindowTest, AFatalErrorLeavesTheSwapFileAndExitsWithOne) {
  // The program's own memory opens like a file but cannot be read.
  std::string Error;
  const testsupport::ProgramOptions Options = OptionsFor(OutputPath);
  ASSERT_TRUE(
      testsupport::StartProgram(&Session, {Program, "/proc/self/mem", SwapDir + "/"}, Options, &Pid, &Error))
      << Error;
  EXPECT_EQ(ExitCode(), 1);
  EXPECT_NE(ReadBytes(OutputPath).find("Error while trying to read file\n"), std::string::npos)
      << ReadBytes(OutputPath);
  EXPECT_TRUE(Exists(SwapFile));
}

TEST_F(ListerWindowTest, ARegexFindHighlightsEveryMatchOnTheScreen) {
  std::string Text;
  for (int N = 1; N <= 200; ++N) {
    Text += "line " + std::to_string(N) +
            (N == 20   ? " timeout after 250 ms, timeout after 9 ms"
             : N == 22 ? " Timeout After 31 ms"
                       : " ok") +
            "\r\n";
  }
  const std::string File = MakeFile("regex.txt", Text);
  Start(File, Shown("line 1 ok", 1));

  Keys({"slash", "Tab", "t", "i", "m", "e", "o", "u", "t", "space", "a", "f", "t", "e", "r", "space",
        "backslash", "d", "plus"});
  EXPECT_TRUE(WaitForText(96, 232, "Find (regex): timeout after \\d+_", 15));
  Keys({"Return"});
  EXPECT_TRUE(WaitForRow(2, Shown("line 21 ok", 1)));
  // Every match in colour 0 on a bar of the text colour: the top row's two and row 3's.
  EXPECT_EQ(TextAt(0, 0, 15), "line 20");
  EXPECT_EQ(TextAt(64, 0, 0), "timeout after 250");
  EXPECT_EQ(TextAt(200, 0, 15), " ms,");
  EXPECT_EQ(TextAt(240, 0, 0), "timeout after 9");
  EXPECT_EQ(TextAt(65, 16, 0), "Timeout After 31");
  EXPECT_EQ(TextAt(1, 8, 15).substr(0, 10), "line 21 ok");

  // A typed letter the PC character set lacks is refused with a notice, not dropped.
  Keys({"slash", "EuroSign"});
  // The notice's 45 characters in the middle: from x (640 - 45 * 8) / 2.
  EXPECT_TRUE(WaitForText(140, 236, "That character is not in the PC character set"));
  Keys({"Escape"});  // taken by the notice
  EXPECT_TRUE(WaitForText(96, 232, "Find (regex): timeout after \\d+_", 15));
  Keys({"Escape"});
  EXPECT_TRUE(WaitForRow(2, Shown("line 21 ok", 1)));
  Keys({"Escape"});
  EXPECT_EQ(ExitCode(), 0);
}

TEST_F(ListerWindowTest, FindGoesToLine30000OfALongFileAndHighlightsTheMatch) {
  // Line 30,000 holds "Needle" after its number; no other line holds it.
  std::string Text;
  for (int N = 1; N <= 64000; ++N) {
    Text += N == 30000 ? "line 30000 Needle " + LineText(N).substr(11) : LineText(N);
    Text += "\n";
  }
  const std::string File = MakeFile("long.txt", Text);
  Start(File, Shown(LineText(1), 1));

  // The prompt, white on red in the middle: its text at (96, 232).
  Keys({"slash", "n", "e", "e", "d", "l", "e"});
  EXPECT_TRUE(WaitForText(96, 232, "Find: needle_", 15));
  Keys({"Return"});
  EXPECT_TRUE(WaitForRow(2, Shown(LineText(30001), 1)));
  // Row 1 shows the line, the match in colour 0 on a bar of the text colour.
  EXPECT_EQ(TextAt(0, 0, 15), "line 30000");
  EXPECT_EQ(TextAt(88, 0, 0), "Needle");
  EXPECT_EQ(Row(Rows), Shown(LineText(30000 + Rows - 1), 1));

  // Backward from the top of the file: round its end to the same line. A move redraws the match
  // highlighted; a find of an empty text takes the highlight away.
  Keys({"Home", "shift+F3"});
  EXPECT_TRUE(WaitForText(88, 0, "Needle", 0));
  Keys({"Down", "Up"});
  EXPECT_TRUE(WaitForText(88, 0, "Needle", 0));
  Keys({"slash", "BackSpace", "BackSpace", "BackSpace", "BackSpace", "BackSpace", "BackSpace", "Return"});
  EXPECT_TRUE(WaitForRow(1, Shown("line 30000 Needle " + LineText(30000).substr(11), 1)));

  Keys({"Escape"});
  EXPECT_EQ(ExitCode(), 0);
  EXPECT_FALSE(Exists(SwapFile));
}

}  // namespace
