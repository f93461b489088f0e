// The ends of the program (exit codes, the line written, what becomes of the swap file) and
// printing through a stand-in lp.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "lister/endings.h"
#include "lister/print.h"
#include "lister/state.h"
#include "lister/view.h"
#include "platform/graph/graph.h"
#include "platform/input/input.h"
#include "platform/os/console.h"
#include "tests/lister/harness.h"
#include "tests/support/wait.h"

namespace lister_test {
namespace {

// A space: no command, left in the queue to see what was read; and Esc.
constexpr platform::KeyCode Probe = 0x3920, KeyEsc = 0x011B;

class EndingsTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    StoreNumberedLines(40);
    lister::RedrawScreen(*L);
  }
  // What start-up registers once the store is made, for a child that ends as the program does.
  void DisposeOfTheStoreAtEveryEnd() {
    SwapCopy = Store->SwapFile;
    lister::DisposeOfStoreAtEveryEnd(&Store, &SwapCopy);
  }
  platform::File SwapCopy;
};

TEST_F(EndingsTest, FatalErrorWritesOneLineAndLeavesTheSwapFile) {
  ChildOutcome Outcome = RunChild([this] {
    DisposeOfTheStoreAtEveryEnd();
    lister::FatalError("Error while trying to close file");
  });
  EXPECT_EQ(Outcome.ExitCode, 1);
  EXPECT_EQ(Outcome.Output, "");
  EXPECT_EQ(Outcome.Errors, "Error while trying to close file\n");
  EXPECT_TRUE(Exists(SwapPath));
}

TEST_F(EndingsTest, ShutdownErasesTheSwapFileAndWritesNothing) {
  ASSERT_TRUE(Exists(SwapPath));
  ChildOutcome Outcome = RunChild([this] {
    DisposeOfTheStoreAtEveryEnd();
    lister::Shutdown();
  });
  EXPECT_EQ(Outcome.ExitCode, 0);
  EXPECT_EQ(Outcome.Output, "");
  EXPECT_FALSE(Exists(SwapPath));
}

TEST_F(EndingsTest, ShutdownIgnoresASwapFileThatCannotBeErased) {
  ASSERT_EQ(unlink(SwapPath.c_str()), 0);  // gone behind the store's back
  ChildOutcome Outcome = RunChild([this] {
    DisposeOfTheStoreAtEveryEnd();
    lister::Shutdown();
  });
  EXPECT_EQ(Outcome.ExitCode, 0);
  EXPECT_EQ(Outcome.Output, "");
}

TEST_F(EndingsTest, TheUsageLine) {
  ChildOutcome Outcome = RunChild([] { lister::ShowUsage(); });
  EXPECT_EQ(Outcome.ExitCode, 0);
  EXPECT_EQ(Outcome.Output, "Usage: QUILBY filename\n");
}

TEST_F(EndingsTest, DriverFailureNamesTheDriverAndTheLibrarysMessage) {
  // The failed registration has to come right before DriverFailure, which takes its text from the
  // library's error. Exit code 98 would mean that the registration succeeded, and cannot be
  // confused with the expected 1.
  ChildOutcome Outcome = RunChild([] {
    // Registration after graphics mode is on fails with the library's general error.
    if (graph::RegisterBGIdriver(&graph::HercDriverImage) >= 0) _exit(98);
    lister::DriverFailure("Herc");
  });
  EXPECT_EQ(Outcome.ExitCode, 1);
  EXPECT_EQ(Outcome.Output, "");
  EXPECT_EQ(Outcome.Errors, "Herc: " + graph::GraphErrorMsg(graph::grError) + "\n");
}

class PrintTest : public EndingsTest {
 protected:
  void SetUp() override {
    EndingsTest::SetUp();
    const char* Path = std::getenv("PATH");
    // getenv gives null for an unset PATH, and a std::string cannot be made from null, so an empty
    // string takes its place.
    SavedPath = Path != nullptr ? Path : "";
  }
  void TearDown() override {
    // PATH belongs to the whole process; without this the tests that follow would still find the
    // fake lp.
    setenv("PATH", SavedPath.c_str(), 1);
    EndingsTest::TearDown();
  }
  // Puts an lp first on PATH that records its arguments, one a line, and exits with Code.
  std::string InstallLp(int Code) {
    // The single > starts the record afresh at each run, so it holds the arguments of the last run
    // alone. The echo gives lp some output of its own, which must not disturb the screen.
    WriteBytes(*Dir / "lp", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + (*Dir / "lp.args") +
                                "\"\necho printed\nexit " + std::to_string(Code) + "\n");
    chmod((*Dir / "lp").c_str(), 0755);
    // Built from SavedPath, not from the current PATH, so repeated calls do not pile up copies of
    // the directory.
    setenv("PATH", (Dir->Path() + ":" + SavedPath).c_str(), 1);
    return *Dir / "lp.args";
  }
  std::string SavedPath;
};

TEST_F(PrintTest, RunsLpWithTheFileAsOneArgumentAfterDashDash) {
  for (const std::string Name : {"/srv/notes.txt", "-rf; $(rm x) `y` 'a b'.txt", "with\nnewline"}) {
    SCOPED_TRACE(Name);
    const std::string Record = InstallLp(0);
    lister::PreparePrint(*L, Name);
    const std::vector<uint8_t> Before = Screen();
    lister::PrintFile(*L);
    EXPECT_EQ(ReadBytes(Record), "--\n" + Name + "\n");
    EXPECT_EQ(Screen(), Before);  // nothing shown, nothing redrawn
  }
}

TEST_F(PrintTest, AFailingLpChangesNothing) {
  lister::PreparePrint(*L, "/srv/notes.txt");
  const std::vector<uint8_t> Before = Screen();
  InstallLp(1);
  lister::PrintFile(*L);
  EXPECT_EQ(Screen(), Before);
  EXPECT_EQ(L->ViewState.TopLine, 1);
  EXPECT_TRUE(graph::FrameBuffer() != nullptr);  // still in graphics mode
}

TEST_F(PrintTest, AMissingLpGivesANoticeUntilAKey) {
  lister::PreparePrint(*L, "/srv/notes.txt");
  const std::vector<uint8_t> Before = Screen();
  setenv("PATH", (*Dir / "no-such-dir").c_str(), 1);
  Dev->QueueKeys({KeyEsc, Probe});
  lister::PrintFile(*L);
  const std::string Notice = "Cannot print: lp not found";
  EXPECT_EQ(TextIn(CellsWhenRead(KeyEsc), (640 - static_cast<int>(Notice.size()) * 8) / 2, 240 - 4), Notice);
  EXPECT_EQ(platform::ReadKeyOrButton(), Probe);  // the Esc went to the notice, not to the command loop
  EXPECT_EQ(Screen(), Before);
  EXPECT_EQ(L->ViewState.TopLine, 1);
}

TEST_F(PrintTest, TextFromStandardInputGoesToLpsStandardInputAsShown) {
  // Characters of the PC set go out in UTF-8; an empty line and a full one of 128 stay as stored.
  const std::string Full(128, 'x');
  ASSERT_TRUE(StartOnStandardInput(SourceKind::Store,
                                   LinesFile({"caf\x82 \xc4\xb0 \xe3", "", Full, "\x01 end"}), 0,
                                   lines::TextEncoding::Cp437));
  ASSERT_TRUE(UntilDone());
  WriteBytes(*Dir / "lp", "#!/bin/sh\nprintf '%s\\n' \"$#\" > \"" + (*Dir / "lp.args") + "\"\ncat > \"" +
                              (*Dir / "lp.input") + "\"\n");
  chmod((*Dir / "lp").c_str(), 0755);
  setenv("PATH", (Dir->Path() + ":" + SavedPath).c_str(), 1);
  lister::PrintFile(*L);
  EXPECT_EQ(ReadBytes(*Dir / "lp.args"), "0\n");  // no file named
  EXPECT_EQ(ReadBytes(*Dir / "lp.input"), "caf\u00e9 \u2500\u2591 \u03c0\n\n" + Full + "\n\u263a end\n");
}

// The codes that end the command loop, each typed while lp runs, alone or behind others.
struct EndCase {
  const char* Name;
  // The device is a parameter because the table exists before a test has opened one, and
  // ReopenGraph comes before each use.
  void (*Type)(platform::MemoryDevice&);
};
const EndCase EndCases[] = {
    {"Esc", [](platform::MemoryDevice& D) { D.QueueKey(0x011B); }},
    {"Ctrl-Break", [](platform::MemoryDevice& D) { D.QueueKey(platform::KeyCtrlBreak); }},
    {"the right button", [](platform::MemoryDevice& D) { D.QueueButtons(platform::ButtonMaskRight); }},
    {"the window's close", [](platform::MemoryDevice& D) { D.QueueQuit(); }},
    {"Esc behind other keys",
     [](platform::MemoryDevice& D) {
       // Down and a space do not end the loop, so the print has to look past both to find the Esc.
       D.QueueKeys({0x5000, 0x3920, 0x011B});
     }},
};

TEST_F(PrintTest, ACodeThatEndsTheLoopEndsThePrintAndTheProgramWithLpLeftRunning) {
  // An lp that notes its process id and takes far longer than the test.
  const std::string PidFile = *Dir / "lp.pid";
  WriteBytes(*Dir / "lp", "#!/bin/sh\necho $$ > \"" + PidFile + "\"\nexec sleep 30\n");
  chmod((*Dir / "lp").c_str(), 0755);
  setenv("PATH", (Dir->Path() + ":" + SavedPath).c_str(), 1);
  lister::PreparePrint(*L, "/srv/notes.txt");
  for (const EndCase& Case : EndCases) {
    SCOPED_TRACE(Case.Name);
    ReopenGraph(graph::Detect, 0);  // a fresh input queue
    platform::EnableMouseButtons();
    unlink(PidFile.c_str());
    Case.Type(*Dev);
    const ChildOutcome Outcome = RunChild([this] { lister::PrintFile(*L); });
    EXPECT_EQ(Outcome.ExitCode, 0) << "the normal end (99: the print returned)";
    EXPECT_EQ(Outcome.Output + Outcome.Errors, "");
    pid_t Lp = 0;
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return static_cast<bool>(std::istringstream(ReadBytes(PidFile)) >> Lp); }));
    EXPECT_EQ(kill(Lp, 0), 0) << "lp was ended, or waited for";
    kill(Lp, SIGKILL);
  }
}

TEST_F(PrintTest, OtherCodesDuringThePrintStayQueuedForTheCommandLoop) {
  WriteBytes(*Dir / "lp", "#!/bin/sh\nsleep 0.2\nprintf '%s\\n' \"$@\" > \"" + (*Dir / "lp.args") + "\"\n");
  chmod((*Dir / "lp").c_str(), 0755);
  setenv("PATH", (Dir->Path() + ":" + SavedPath).c_str(), 1);
  lister::PreparePrint(*L, "/srv/notes.txt");
  platform::EnableMouseButtons();
  Dev->QueueKey(0x5000);  // Down
  Dev->QueueButtons(platform::ButtonMaskLeft);
  Dev->QueueKey(0x3B00);  // F1
  lister::PrintFile(*L);
  EXPECT_EQ(ReadBytes(*Dir / "lp.args"), "--\n/srv/notes.txt\n") << "lp was waited for";
  EXPECT_EQ(Recorder->Reads.size(), 4u) << "all taken from the device while lp ran";
  EXPECT_EQ(platform::ReadKeyOrButton(), 0x5000);
  EXPECT_EQ(platform::ReadKeyOrButton(), 0x3B00);
  EXPECT_EQ(platform::ReadKeyOrButton(), 0xEF00);
}

}  // namespace
}  // namespace lister_test
