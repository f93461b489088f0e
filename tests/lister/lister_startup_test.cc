// The main sequence, run whole in a child on the memory device: the usage line, the failures of
// start-up, the swap file's place, RowsPerScreen, the file search, the mouse and every normal end.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "lines/storesource.h"
#include "lister/options.h"
#include "lister/startup.h"
#include "lister/state.h"
#include "lister/view.h"
#include "platform/graph/graph.h"
#include "platform/memorydevice/memorydevice.h"
#include "platform/os/console.h"
#include "tests/lister/harness.h"

namespace lister_test {

// The source that start-up makes, seen on its way: the link sends start-up's call through
// SeenStart, which keeps what it was asked for and what it gave.
std::unique_ptr<lines::LineSource> RealStartStoreSource(
    const lines::StoreStart& Start, lines::Fault& Failure,
    bool& EndAsked) __asm__("__real__ZN5lines16StartStoreSourceERKNS_10StoreStartERNS_5FaultERb");
std::unique_ptr<lines::LineSource> SeenStart(
    const lines::StoreStart& Start, lines::Fault& Failure,
    bool& EndAsked) __asm__("__wrap__ZN5lines16StartStoreSourceERKNS_10StoreStartERNS_5FaultERb");

namespace {
lines::LineSource* StartedSource = nullptr;
lines::StoreStart StartedWith;
std::string StartedSwap;     // the store's swap file, which is gone by the time the report is written
lines::SourceNews LastNews;  // as the program's thread last saw it while it waited for a key
}  // namespace

std::unique_ptr<lines::LineSource> SeenStart(const lines::StoreStart& Start, lines::Fault& Failure,
                                             bool& EndAsked) {
  std::unique_ptr<lines::LineSource> Source = RealStartStoreSource(Start, Failure, EndAsked);
  StartedSource = Source.get();
  StartedWith = Start;
  StartedSwap = Start.Store->SwapFile.Name;
  return Source;
}

namespace {

constexpr platform::KeyCode KeyEsc = 0x011B, KeyPgDn = 0x5100, KeyAltP = 0x1900, KeyDown = 0x5000;

// What the program showed and held when it ended, written by an exit handler in the child.
std::string ReportPath;
RecordingDevice* ChildDevice = nullptr;
void WriteReport() {
  std::string Text = "title=" + ChildDevice->Inner.Title() + "\n";
  if (StartedSource != nullptr) {
    Text += "rows=" + std::to_string(StartedWith.RowsPerScreen) +
            "\nlines=" + std::to_string(LastNews.Lines) + "\nswap=" + StartedSwap + "\n";
  }

  // The help panel's last line as it was shown before the program waited for a key, if it was;
  // and the first row of the last text plane, which stays in the device after the display has gone.
  std::string PanelLine;
  for (const CellPicture& Seen : ChildDevice->Presented) {
    const std::string Line = TextIn(Seen, 71, 95 + 13 * 8, graph::Blue);
    if (!Line.empty()) PanelLine = Line;
  }
  if (ChildDevice->Inner.Columns() > 0) {
    const CellPicture Picture{ChildDevice->Inner.Columns(), ChildDevice->Inner.Cells()};
    Text += "panel=" + PanelLine + "\n";
    Text += "row1=" + TextIn(Picture, 0, 0, graph::White) + "\n";
  }
  // At exit, and perhaps as a user who may not write here: a report that cannot be written is none.
  std::ofstream(ReportPath, std::ios::binary | std::ios::trunc) << Text;
}

struct Invocation {
  std::vector<std::string> Args = {};  // after the program's name
  std::vector<platform::KeyCode> Keys = {};
  uint16_t TerminalRows = 25;
  bool Mouse = true;
  bool NoDisplay = false;
  uint8_t ButtonsFirst = 0;  // a button combination queued before the keys
  std::string WorkingDirectory = {};
  std::string StandardInput = {};  // a file to read standard input from, "<closed>", or empty: the test's
  bool AsNobody = false;           // run as the user nobody, for whom permissions count even under root
  // While set and true, once the file is loaded, the user types no more (asked in the child).
  std::function<bool()> HoldKeysWhile = {};
};

class StartupTest : public testing::Test {
 protected:
  void SetUp() override {
    // Set in the parent before any child exists, so that each child starts with the path already
    // in place.
    ReportPath = Dir / "report";
    const char* Path = std::getenv("PATH");
    SavedPath = Path != nullptr ? Path : "";
  }
  // Tests change PATH in the parent, since a child inherits it from there. Putting it back keeps a
  // later test from searching directories that have since been removed.
  void TearDown() override { setenv("PATH", SavedPath.c_str(), 1); }

  ChildOutcome Start(const Invocation& R) {
    unlink(ReportPath.c_str());
    return RunChild([&R] {
      if (!R.WorkingDirectory.empty() && chdir(R.WorkingDirectory.c_str()) != 0) _exit(97);
      constexpr uid_t Nobody = 65534;
      if (R.AsNobody && geteuid() == 0 && (setgid(Nobody) != 0 || setuid(Nobody) != 0)) _exit(95);
      if (R.StandardInput == "<closed>") close(STDIN_FILENO);
      if (!R.StandardInput.empty() && R.StandardInput != "<closed>" &&
          !freopen(R.StandardInput.c_str(), "r", stdin))
        _exit(96);
      static RecordingDevice Device(R.Mouse);
      ChildDevice = &Device;
      if (R.NoDisplay) Device.Inner.RefuseOpen();
      if (R.ButtonsFirst != 0) Device.Inner.QueueButtons(R.ButtonsFirst);
      for (platform::KeyCode Key : R.Keys) Device.Inner.QueueKey(Key);
      // The keys come once the file is loaded, as a user's would after looking at it.
      Device.HoldWhile = [&R] {
        if (StartedSource == nullptr) return false;
        LastNews = StartedSource->Look();
        return !LastNews.Done || (R.HoldKeysWhile && R.HoldKeysWhile());
      };
      graph::UseDevice(&Device);
      platform::SetStartupTextRows(R.TerminalRows);
      std::atexit(WriteReport);
      std::vector<std::string> Args = R.Args;
      Args.insert(Args.begin(), "quilby");
      std::vector<char*> Argv;
      for (std::string& A : Args) Argv.push_back(A.data());
      Argv.push_back(nullptr);
      lister::QuilbyMain(static_cast<int>(Args.size()), Argv.data());
    });
  }
  std::string Report() { return Exists(ReportPath) ? ReadBytes(ReportPath) : ""; }
  bool ReportHas(const std::string& Line) { return Report().find(Line + "\n") != std::string::npos; }
  std::string MakeFile(const std::string& Name, int Lines) {
    WriteBytes(Dir / Name, NumberedLines(Lines));
    return Dir / Name;
  }
  std::string InstallLp() {
    Bin.reset(new ScratchDir);
    WriteBytes(*Bin / "lp", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" + (*Bin / "lp.args") + "\"\n");
    chmod((*Bin / "lp").c_str(), 0755);
    return *Bin / "lp.args";
  }

  ScratchDir Dir;
  std::unique_ptr<ScratchDir> Bin;
  std::string SavedPath;
};

TEST_F(StartupTest, UsageLineBeforeAnySearch) {
  const std::string File = MakeFile("A?B", 3);  // exists, yet the "?" asks for the usage line
  for (const std::vector<std::string>& Args :
       std::vector<std::vector<std::string>>{{}, {""}, {"/?"}, {"A?B"}, {"?"}, {"A?B", Dir.Path()}}) {
    SCOPED_TRACE(Args.empty() ? "(none)" : Args[0]);
    ChildOutcome Outcome = Start({.Args = Args, .WorkingDirectory = Dir.Path()});
    EXPECT_EQ(Outcome.ExitCode, 0);
    EXPECT_EQ(Outcome.Output, "Usage: QUILBY filename\n");
    EXPECT_FALSE(Exists(Dir / "QUILBY.SWP"));
  }
}

// Each fatal message is one line on standard error, with nothing on standard output; a swap file
// that cannot be made has, before it, a line that names the path and the reason.
TEST_F(StartupTest, FailuresOfStartUp) {
  const std::string File = MakeFile("text.txt", 3);
  chmod(Dir.Path().c_str(), 0755);  // nobody must reach the file, to fail at the swap file
  chmod(File.c_str(), 0644);
  mkdir((Dir / "folder").c_str(), 0755);
  // A symbolic link where the swap file would go: the text must not be copied to where it points.
  mkdir((Dir / "linked").c_str(), 0755);
  ASSERT_EQ(symlink((Dir / "target").c_str(), (Dir / "linked/QUILBY.SWP").c_str()), 0);
  // A directory and a FIFO where the swap file would go; a FIFO opened for writing would wait.
  mkdir((Dir / "dir").c_str(), 0755);
  mkdir((Dir / "dir/QUILBY.SWP").c_str(), 0755);
  mkdir((Dir / "fifo").c_str(), 0755);
  ASSERT_EQ(mkfifo((Dir / "fifo/QUILBY.SWP").c_str(), 0644), 0);
  mkdir((Dir / "readonly").c_str(), 0555);
  chmod((Dir / "readonly").c_str(), 0555);
  // A name whose first 4,095 characters (the longest path) name the file: cut short, it would
  // open a file that was not asked for.
  std::string Padded = Dir.Path() + "/";
  while (Padded.size() + 2 + std::string("text.txt").size() <= 4095) Padded += "./";
  Padded += "text.txt";
  Padded = std::string(4095 - Padded.size(), '/') + Padded;
  ASSERT_EQ(Padded.size(), 4095u);
  auto Reason = [](const std::string& Swap, const std::string& Why) {
    return "quilby: cannot create the swap file " + Swap + ": " + Why + "\n" + "Insufficient memory\n";
  };
  struct {
    const char* Name;
    std::vector<std::string> Args;
    std::string Errors;
    bool AsNobody = false;
  } const Cases[] = {
      {"a missing file",
       {Dir / "missing.txt"},
       "quilby: " + Dir / "missing.txt" + ": No such file or directory\nFile not found\n"},
      {"a name longer than a path may be",
       {Padded + ".old"},
       "quilby: " + Padded + ".old: File name too long\nFile not found\n"},
      {"a directory", {Dir / "folder"}, "quilby: " + Dir / "folder" + ": Is a directory\nFile not found\n"},
      {"a swap directory that does not exist",
       {File, Dir / "none/x"},
       Reason(Dir / "none/QUILBY.SWP", "No such file or directory")},
      {"a swap directory below a file", {File, File + "/x"}, Reason(File + "/QUILBY.SWP", "Not a directory")},
      {"a read-only swap directory",
       {File, Dir / "readonly/"},
       Reason(Dir / "readonly/QUILBY.SWP", "Permission denied"),
       true},
      {"a symbolic link at the swap file's name",
       {File, Dir / "linked/"},
       Reason(Dir / "linked/QUILBY.SWP", "a symbolic link of that name is in the way")},
      {"a directory at the swap file's name",
       {File, Dir / "dir/"},
       Reason(Dir / "dir/QUILBY.SWP", "a directory of that name is in the way")},
      {"a FIFO at the swap file's name",
       {File, Dir / "fifo/"},
       Reason(Dir / "fifo/QUILBY.SWP", "a FIFO of that name is in the way")},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    ChildOutcome Outcome = Start({.Args = Case.Args, .Keys = {KeyEsc}, .AsNobody = Case.AsNobody});
    EXPECT_EQ(Outcome.ExitCode, 1);
    EXPECT_EQ(Outcome.Output, "");
    EXPECT_EQ(Outcome.Errors, Case.Errors);
  }
  EXPECT_FALSE(Exists(Dir / "target"));
  EXPECT_FALSE(Exists(Dir / "readonly/QUILBY.SWP"));
}

TEST_F(StartupTest, NoDisplay) {
  const std::string File = MakeFile("text.txt", 3);
  // The file exists and can be read, which leaves the display as the cause of the failure.
  ChildOutcome Outcome = Start({.Args = {File}, .NoDisplay = true});
  EXPECT_EQ(Outcome.ExitCode, 1);
  EXPECT_EQ(Outcome.Output, "");
  EXPECT_EQ(Outcome.Errors, "ERROR!\nBGI Error: Graphics not initialized (use InitGraph)\n");
}

TEST_F(StartupTest, NoDisplayStillGivesTheUsageLine) {
  for (const std::vector<std::string>& Args : std::vector<std::vector<std::string>>{{}, {"A?B"}}) {
    SCOPED_TRACE(Args.empty() ? "(none)" : Args[0]);
    ChildOutcome Outcome = Start({.Args = Args, .NoDisplay = true});
    EXPECT_EQ(Outcome.ExitCode, 0);
    EXPECT_EQ(Outcome.Output, "Usage: QUILBY filename\n");
  }
}

TEST_F(StartupTest, OptionsAreAnsweredBeforeAnyScreen) {
  const std::string File = MakeFile("text.txt", 3);
  // When several options are given, the first one decides: "--help" before "--version" gives the
  // usage line, and "--version" before "-h" gives the version. A file name in front of them does
  // not matter.
  struct {
    std::vector<std::string> Args;
    std::string FirstLine;
  } const Cases[] = {
      {{"--help"}, "Usage: QUILBY filename"},
      {{"-h"}, "Usage: QUILBY filename"},
      {{File, "--help", "--version"}, "Usage: QUILBY filename"},
      {{"--version"}, "quilby " QUILBY_VERSION},
      {{"--version", "-h"}, "quilby " QUILBY_VERSION},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Args[0]);
    // Every run here has its display refused, so an exit code of 0 also shows that the answer did
    // not depend on opening one.
    ChildOutcome Outcome = Start({.Args = Case.Args, .NoDisplay = true});
    EXPECT_EQ(Outcome.ExitCode, 0);
    // Help goes on after its first line, so only the text up to the first newline is compared. If
    // there is no newline, substr takes the whole output.
    EXPECT_EQ(Outcome.Output.substr(0, Outcome.Output.find('\n')), Case.FirstLine);
  }
  ChildOutcome Help = Start({.Args = {"--help"}, .NoDisplay = true});
  for (const char* Part :
       {"--cp437", "--version", "PgUp, Ctrl-R / PgDn, Ctrl-C", "Esc, right mouse button"}) {
    EXPECT_NE(Help.Output.find(Part), std::string::npos) << Part;
  }
}

// Every key and button the command loop takes, and the wheel, is on a line of --help with what it
// does.
TEST(HelpTextTest, NamesEveryKey) {
  const std::vector<std::string> Lines = lister::AnswerLines(lister::Request::Help);
  const struct {
    const char* Key;
    const char* Does;
  } Cases[] = {
      {"Up", "one line up"},
      {"Ctrl-E", "one line up"},
      {"Ctrl-W", "one line up"},
      {"Down", "/ down"},
      {"Ctrl-X", "/ down"},
      {"Ctrl-Z", "/ down"},
      {"PgUp", "one page up"},
      {"Ctrl-R", "one page up"},
      {"PgDn", "/ down"},
      {"Ctrl-C", "/ down"},
      {"Left", "20 columns left"},
      {"Ctrl-A", "20 columns left"},
      {"Right", "/ right"},
      {"Ctrl-F", "/ right"},
      {"Home", "Ctrl-PgUp"},
      {"Ctrl-Q R", "Ctrl-PgDn"},
      {"End", "Ctrl-Q C"},
      {"Ctrl-K 0..9", "set marker"},
      {"Ctrl-Q 0..9", "go back to"},
      {"Ins", "text colour"},
      {"Del", "text colour"},
      {"/", "find a text"},
      {"Ctrl-Q F", "find a text"},
      {"F3", "next / previous line"},
      {"Ctrl-L", "next /"},
      {"n /", "next /"},
      {"Shift-F3", "/ previous line"},
      {"N ", "/ previous line"},
      {"F1", "panel of keys"},
      {"Alt-H", "panel of keys"},
      {"left mouse button", "panel"},
      {"Alt-P", "print"},
      {"Ctrl-K P", "print"},
      {"Esc", "end"},
      {"right mouse button", "end"},
      {"Ctrl-Break", "end"},
      {"mouse wheel", "three lines up or down"},
  };
  for (const auto& Case : Cases) {
    // Key and Does must be on the same line of the help. The search is for plain substrings with
    // case respected, so "Up" is also found inside "PgUp", and it is the text in Does that picks
    // out the right line. Where one line describes a pair of keys, the slash in a Does such as "/
    // down" marks its second half.
    const bool Listed = std::any_of(Lines.begin(), Lines.end(), [&](const std::string& Line) {
      return Line.find(Case.Key) != std::string::npos && Line.find(Case.Does) != std::string::npos;
    });
    EXPECT_TRUE(Listed) << Case.Key << ": " << Case.Does;
  }
}

TEST_F(StartupTest, DoubleDashEndsTheOptions) {
  MakeFile("--help", 4);
  // After "--" the same word that would ask for help is a file name. The empty output and the four
  // lines in the report show that the file was listed.
  ChildOutcome Outcome = Start({.Args = {"--", "--help"}, .Keys = {KeyEsc}, .WorkingDirectory = Dir.Path()});
  EXPECT_EQ(Outcome.ExitCode, 0);
  EXPECT_EQ(Outcome.Output, "");
  EXPECT_TRUE(ReportHas("title=--help"));
  EXPECT_TRUE(ReportHas("lines=4"));
}

TEST_F(StartupTest, Cp437KeepsEveryByteAndUtf8IsTheDefault) {
  WriteBytes(Dir / "cafe.txt", "Caf\xC3\xA9\n");
  // The two bytes C3 A9 are one character in UTF-8 and become the single byte 82 of the PC
  // character set. With --cp437 both bytes stay, so the row is one cell longer.
  for (const auto& [Option, Row] :
       std::vector<std::pair<std::string, std::string>>{{"", "Caf\x82"}, {"--cp437", "Caf\xC3\xA9"}}) {
    SCOPED_TRACE(Option);
    // The slash at the end makes the whole second argument the swap file's directory. Without it
    // the last part would be dropped and the swap file would go to the parent directory.
    std::vector<std::string> Args = {Dir / "cafe.txt", Dir.Path() + "/"};
    if (!Option.empty()) Args.insert(Args.begin(), Option);
    ChildOutcome Outcome = Start({.Args = Args, .Keys = {KeyEsc}});
    EXPECT_EQ(Outcome.ExitCode, 0);
    EXPECT_TRUE(ReportHas("row1=" + Row)) << Report();
  }
}

TEST_F(StartupTest, TheTitleSaysWhenTheFileWasCut) {
  // The two counts lie either side of the limit: 64,000 lines fill the store with nothing left
  // over, so the title stays plain, and one line more brings the note.
  for (const auto& [Lines, Title] : std::vector<std::pair<int, std::string>>{
           {64000, "many.txt"}, {64001, "many.txt (first 64,000 lines; --all shows all)"}}) {
    SCOPED_TRACE(Lines);
    const std::string File = MakeFile("many.txt", Lines);
    ChildOutcome Outcome = Start({.Args = {File, Dir.Path() + "/"}, .Keys = {KeyEsc}});
    EXPECT_EQ(Outcome.ExitCode, 0);
    // The slash binds tighter than the plus, so Dir / Title is joined into a path before "title="
    // is put in front of it.
    EXPECT_TRUE(ReportHas("title=" + Dir / Title)) << Report();
  }
}

TEST_F(StartupTest, DashListsStandardInputUnderItsOwnTitle) {
  MakeFile("-", 5);  // a file named "-" is not what "-" lists
  struct {
    const char* Name;
    int Lines;
    std::string Title;
  } const Cases[] = {
      {"a short file", 100, "standard input"},
      {"a file longer than the store", 64001, "standard input (first 64,000 lines; --all shows all)"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const std::string File = MakeFile("input.txt", Case.Lines);
    ChildOutcome Outcome = Start({.Args = {"-", Dir.Path() + "/"},
                                  .Keys = {KeyPgDn, KeyEsc},
                                  .WorkingDirectory = Dir.Path(),
                                  .StandardInput = File});
    EXPECT_EQ(Outcome.ExitCode, 0);
    EXPECT_EQ(Outcome.Output, "");
    EXPECT_TRUE(ReportHas("title=" + Case.Title)) << Report();
    EXPECT_TRUE(ReportHas("lines=" + std::to_string(std::min(Case.Lines, 64000)))) << Report();
    EXPECT_TRUE(ReportHas("row1=line 23")) << Report();
    EXPECT_FALSE(Exists(Dir / "QUILBY.SWP"));
  }
}

TEST_F(StartupTest, AClosedStandardInputOrOneThatIsTheSwapFileIsRefused) {
  // Creating the swap file would replace the very file being read, and the end would delete it.
  const std::string File = MakeFile("QUILBY.SWP", 10);
  struct {
    std::string Input;
    std::string Output;
  } const Cases[] = {
      {File, "Insufficient memory\n"},
      {"<closed>", "Error while trying to open file\n"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Input);
    ChildOutcome Outcome =
        Start({.Args = {"-"}, .Keys = {KeyEsc}, .WorkingDirectory = Dir.Path(), .StandardInput = Case.Input});
    EXPECT_EQ(Outcome.ExitCode, 1);
    EXPECT_EQ(Outcome.Output, "");
    // Picks out the last line of the errors, as a reason may stand before it. The search starts at
    // size - 2 to step over the final newline. With a single line nothing is found, and npos + 1
    // wraps to 0, which takes the whole text.
    EXPECT_EQ(Outcome.Errors.substr(Outcome.Errors.find_last_of('\n', Outcome.Errors.size() - 2) + 1),
              Case.Output);
    // Checked after both cases: the ten lines must be neither replaced by a new swap file nor
    // deleted at the end.
    EXPECT_EQ(ReadBytes(File), NumberedLines(10));
  }
}

TEST_F(StartupTest, ARunFromStartToTheNormalEnd) {
  const std::string File = MakeFile("Hundred Lines.txt", 100);
  ChildOutcome Outcome = Start({.Args = {File, Dir.Path() + "/"}, .Keys = {KeyPgDn, KeyPgDn, KeyEsc}});
  EXPECT_EQ(Outcome.ExitCode, 0);
  EXPECT_EQ(Outcome.Output, "");
  EXPECT_FALSE(Exists(Dir / "QUILBY.SWP"));
  EXPECT_TRUE(ReportHas("row1=line 45"));
  EXPECT_TRUE(ReportHas("lines=100"));
  EXPECT_TRUE(ReportHas("rows=23"));
  EXPECT_TRUE(ReportHas("title=" + File));
  EXPECT_TRUE(ReportHas("swap=" + Dir.Path() + "/QUILBY.SWP"));
}

TEST_F(StartupTest, EveryEndIsNormal) {
  const std::string File = MakeFile("text.txt", 100);
  struct {
    const char* Name;
    std::vector<platform::KeyCode> Keys;
    uint8_t Buttons;
    int Top;
  } const Cases[] = {
      {"Esc", {KeyDown, KeyEsc, KeyDown}, 0, 2},
      {"Ctrl-Break", {KeyDown, platform::KeyCtrlBreak, KeyDown}, 0, 2},
      {"right button", {}, platform::ButtonMaskRight, 1},
      {"the window closed", {KeyDown}, 0, 2},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    ChildOutcome Outcome =
        Start({.Args = {File, Dir / "swap"}, .Keys = Case.Keys, .ButtonsFirst = Case.Buttons});
    EXPECT_EQ(Outcome.ExitCode, 0);
    EXPECT_EQ(Outcome.Output, "");
    EXPECT_FALSE(Exists(Dir / "QUILBY.SWP"));
    EXPECT_TRUE(ReportHas("row1=line " + std::to_string(Case.Top))) << Report();
  }
}

TEST_F(StartupTest, RowsPerScreenComesFromTheTerminal) {
  const std::string File = MakeFile("text.txt", 10);
  // Two rows are taken off the terminal's count, and the result is kept between 1 and the 60 rows
  // of the screen: 50 gives 48, 200 gives 60 and 2 gives 1. A terminal of 0 rows means that none
  // is known, and the screen's own 60 less 2 gives 58.
  for (auto [Terminal, Rows] :
       std::initializer_list<std::pair<int, int>>{{25, 23}, {50, 48}, {43, 41}, {200, 60}, {2, 1}, {0, 58}}) {
    SCOPED_TRACE(Terminal);
    ChildOutcome Outcome =
        Start({.Args = {File, Dir.Path() + "/"}, .TerminalRows = static_cast<uint16_t>(Terminal)});
    EXPECT_EQ(Outcome.ExitCode, 0);
    EXPECT_TRUE(ReportHas("rows=" + std::to_string(Rows))) << Report();
  }
}

TEST_F(StartupTest, AFileFoundAlongPathIsShownAndPrintedByThatPath) {
  const std::string Record = InstallLp();
  ScratchDir Shelf, Work;
  WriteBytes(Shelf / "shelved.txt", NumberedLines(5));
  setenv("PATH", (Bin->Path() + "::" + Shelf.Path()).c_str(), 1);
  // Esc comes once both prints are done: typed while lp runs it would end the program at once.
  const auto BothPrinted = [&] { return ReadBytes(Record).size() == 2 * (Shelf / "shelved.txt").size() + 8; };
  ChildOutcome Outcome =
      Start({.Args = {"shelved.txt"},
             .Keys = {KeyAltP, 0x250B, 0x1910, KeyEsc},
             .WorkingDirectory = Work.Path(),
             .HoldKeysWhile = [&] { return ChildDevice->Reads.size() == 3 && !BothPrinted(); }});
  EXPECT_EQ(Outcome.ExitCode, 0);
  EXPECT_EQ(ReadBytes(Record), "--\n" + Shelf / "shelved.txt" + "\n--\n" + Shelf / "shelved.txt" + "\n");
  EXPECT_TRUE(ReportHas("lines=5"));
  EXPECT_FALSE(Exists(Work / "QUILBY.SWP"));  // the swap file was in the current directory
}

TEST_F(StartupTest, AFatalErrorLeavesTheSwapFileInTheCurrentDirectory) {
  // This path opens but cannot be read at position 0, so the run fails after the swap file has
  // been made. Unlike a normal end, a fatal one does not delete it.
  ChildOutcome Outcome = Start({.Args = {"/proc/self/mem"}, .WorkingDirectory = Dir.Path()});
  EXPECT_EQ(Outcome.ExitCode, 1);
  EXPECT_EQ(Outcome.Errors, "Error while trying to read file\n");
  EXPECT_TRUE(Exists(Dir / "QUILBY.SWP"));
}

TEST_F(StartupTest, MouseButtonsOnlyWithAMouse) {
  const std::string File = MakeFile("text.txt", 5);
  // The left button opens the help panel; without a mouse there is no button to read.
  for (bool Mouse : {true, false}) {
    SCOPED_TRACE(Mouse);
    ChildOutcome Outcome =
        Start({.Args = {File, Dir.Path() + "/"}, .Mouse = Mouse, .ButtonsFirst = platform::ButtonMaskLeft});
    EXPECT_EQ(Outcome.ExitCode, 0);
    // With a mouse the panel's last line, a row of 34 asterisks, must have been shown. Without one
    // the entry must be present but empty, which also proves that the display was open.
    EXPECT_TRUE(ReportHas(Mouse ? "panel=" + std::string(34, '*') : "panel=")) << Report();
  }
}

TEST(SwapFileNameTest, TheDirectoryPartOfTheSecondArgument) {
  // Everything up to and including the last slash is kept and the rest is replaced, so "/tmp"
  // gives a file in the root directory and "/tmp/" one inside tmp. Without a slash the bare name
  // remains, which means the current directory.
  struct {
    const char* Arg;
    const char* Swap;
  } const Cases[] = {
      {"/tmp/", "/tmp/QUILBY.SWP"}, {"/tmp/x", "/tmp/QUILBY.SWP"}, {"/tmp", "/QUILBY.SWP"},
      {"tmp", "QUILBY.SWP"},        {"/", "/QUILBY.SWP"},          {"a/b/c", "a/b/QUILBY.SWP"},
      {"a/b/", "a/b/QUILBY.SWP"},   {"./x", "./QUILBY.SWP"},       {"", "QUILBY.SWP"},
      {"x?y/z", "x?y/QUILBY.SWP"},
  };
  for (const auto& Case : Cases) EXPECT_EQ(lister::SwapFileNameFor(Case.Arg), Case.Swap) << Case.Arg;
  // Never cut: a cut name would name another file. Start-up refuses one that is too long.
  const std::string Deep(5000, 'd');
  EXPECT_EQ(lister::SwapFileNameFor(Deep + "/"), Deep + "/QUILBY.SWP");
}

TEST(RowsPerScreenTest, KeptWithinOneAndTheScreen) {
  // The screen has Height_px / 8 rows, so 480 gives 60 and 200 gives 25. A terminal of 43 rows
  // asks for 41, which fits at 350 pixels (43 rows) but is cut to 25 at 200. A terminal of 1 row
  // must give 1 as well, although 1 - 2 is below zero and would wrap in an unsigned type.
  struct {
    uint16_t Terminal;
    int Height_px;
    uint16_t Rows;
  } const Cases[] = {
      {25, 480, 23},
      {50, 480, 48},
      {62, 480, 60},
      {63, 480, 60},
      {1000, 480, 60},
      {3, 480, 1},
      {2, 480, 1},
      {1, 480, 1},
      {25, 200, 23},
      {43, 200, 25},
      {43, 350, 41},
      // No terminal: the screen's rows minus 2.
      {0, 480, 58},
      {0, 200, 23},
      {0, 350, 41},
  };
  for (const auto& Case : Cases) {
    EXPECT_EQ(lister::RowsPerScreenFor(Case.Terminal, Case.Height_px), Case.Rows)
        << Case.Terminal << " rows, " << Case.Height_px << " px";
  }
}

}  // namespace
}  // namespace lister_test
