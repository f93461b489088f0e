// Faults of the sources of lines as a user meets them in a real terminal: the line limit reached
// while following, a file whose last line grows whole, a pipe that has ended, too few file
// descriptors, Ctrl-Z bytes and kernel files under --all, a find on a pipe that is still open, and
// --all's start under an address-space limit. A private tmux server per run shows the program in a
// detached 80x25 pane with no DISPLAY; capture-pane reads the screen back. In 25 rows the view is
// rows 1 to 23 and the status row is row 24.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/livefixture.h"
#include "tests/e2e/livetext.h"
#include "tests/support/command.h"
#include "tests/support/scratch.h"
#include "tests/support/wait.h"

namespace {

using namespace livetext;

using testsupport::RunTool;

// How long the screen may take to settle after a key, where a wrong screen would stay as it is:
// far more than a key's work takes on a loaded machine.
constexpr int Settles_ms = 8000;
// An end that must come at once, measured from the key (or the start) to the program's own end.
constexpr int64_t EndsWithin_ms = 2000;
const std::string Program = "'" QUILBY_PROGRAM "'";

bool WaitFor(const std::function<bool()>& Done, int Limit_ms = WaitMs) {
  return testsupport::WaitUntil(Done, Limit_ms, 20);
}

// The wall clock as `date +%s%N` gives it, so that the pane's shell and the test share one clock.
int64_t Now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Lines as the line rules end them: a line feed, a carriage return, or both together; a last line
// with no end still counts.
int CountLines(const std::string& Bytes) {
  int Lines = 0;
  for (size_t I = 0; I < Bytes.size(); ++I) {
    if (Bytes[I] == '\n') {
      ++Lines;
    } else if (Bytes[I] == '\r') {
      ++Lines;
      if (I + 1 < Bytes.size() && Bytes[I + 1] == '\n') ++I;
    }
  }
  if (!Bytes.empty() && Bytes.back() != '\n' && Bytes.back() != '\r') ++Lines;
  return Lines;
}

// The first line of Bytes with its tabs expanded to the next multiple of 8, as the view shows it.
std::string FirstLineShown(const std::string& Bytes) {
  std::string Shown;
  for (char C : Bytes.substr(0, Bytes.find('\n'))) {
    if (C == '\t') {
      Shown.append(8 - Shown.size() % 8, ' ');
    } else {
      Shown += C;
    }
  }
  return Shown;
}

// How a run of the program ended, as the pane's shell wrote it.
struct Outcome {
  int ExitCode = -1;
  int64_t Start_ns = 0;
  int64_t End_ns = 0;
};

class FaultsSourcesTest : public LiveTest {
 protected:
  FaultsSourcesTest() : LiveTest(20) {}
  void SetUp() override {
    if (!testsupport::OnPath("tmux")) GTEST_SKIP() << "tmux is not installed";
    ASSERT_EQ(mkdir((Dir + "/swap").c_str(), 0700), 0);
  }
  void TearDown() override {
    LiveTest::TearDown();
    EndServer();
  }

  // A run still going when it is over (it hung, or the test gave up on it) is killed first, so
  // that no program outlives its test.
  void EndServer() {
    if (Socket.empty()) return;
    const pid_t Pid = static_cast<pid_t>(std::atoi(ReadBytes(Dir + "/pid").c_str()));
    std::error_code Error;
    if (!HasEnded() && Pid > 0 &&
        std::filesystem::read_symlink("/proc/" + std::to_string(Pid) + "/exe", Error) ==
            std::filesystem::canonical(QUILBY_PROGRAM, Error)) {
      kill(Pid, SIGKILL);
      // The pane's shell then writes its exit file, which must not be taken for the next run's.
      (void)WaitFor([&] { return HasEnded(); });
    }
    (void)RunTool({"tmux", "-S", Socket, "kill-server"});
    Socket.clear();
  }

  // Runs the program with Args and the swap directory swap/ in a new pane of a server of its own,
  // under Prefix (a command such as prlimit) and on the output of the shell command Feed when
  // given. Its process id goes to "pid" and its standard error to "err"; the shell writes its exit
  // code and the wall-clock times of its start and end into "exit" as soon as it ends.
  void Start(const std::string& Args, const std::string& Feed = "", const std::string& Prefix = "") {
    EndServer();
    for (const char* Name : {"/exit", "/err", "/pid"}) std::remove((Dir + Name).c_str());
    const std::string Run = "S=$(date +%s%N); sh -c 'echo $$ > pid; exec \"$@\"' sh " + Prefix + Program +
                            " " + Args +
                            " swap/ 2>err; R=$?; echo \"$R $S $(date +%s%N)\" > exit.tmp; mv exit.tmp exit";
    const std::string Line = Feed.empty() ? Run : Feed + " | { " + Run + "; }";
    Socket = Dir + "/tmux." + std::to_string(++Servers) + ".socket";
    ASSERT_TRUE(RunTool({"tmux", "-u", "-S", Socket, "-f", "/dev/null", "new-session", "-d", "-x", "80", "-y",
                         "25", "cd '" + Dir + "' && " + Line + "; exec sleep 600"}));
  }
  // The program on a pipe from cat, which reads the FIFO "fifo" that the test writes.
  void StartOnPipe(const std::string& Args) {
    MakeFifo();
    Start(Args, "cat fifo");
    OpenWriter();
  }
  void Append(const std::string& Path, const std::string& Text) {
    const int Appender = open(Path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(Appender, 0);
    ASSERT_EQ(write(Appender, Text.data(), Text.size()), static_cast<ssize_t>(Text.size()));
    close(Appender);
  }

  std::vector<std::string> Screen() { return PaneRows(Socket); }
  bool ScreenHolds(const std::string& Text) {
    for (const std::string& Row : Screen())
      if (Row.find(Text) != std::string::npos) return true;
    return false;
  }
  std::string Title() {
    std::string Text;
    (void)RunTool({"tmux", "-S", Socket, "display-message", "-p", "#{pane_title}"}, &Text);
    if (!Text.empty()) Text.pop_back();
    return Text;
  }
  std::string Dump() override {
    std::string Out = "\nscreen:\n";
    for (const std::string& Line : Screen()) Out += "|" + Line + "\n";
    return Out + "title: " + Title() + "\nstandard error: " + ReadBytes(Dir + "/err") +
           "\nexit: " + ReadBytes(Dir + "/exit") + "\n";
  }
  void Keys(const std::vector<std::string>& Names) override { ASSERT_TRUE(PaneKeys(Socket, Names)); }

  // Whether the view shows Lines from line Top on (empty rows past their end) and the status row
  // shows Status (AnyStatus: whatever it shows), now.
  bool ShowsNow(const std::vector<std::string>& Lines, int Top, const std::string& Status) override {
    return PaneShows(Screen(), Lines, Top, Status);
  }
  bool Shows(const std::vector<std::string>& Lines, int Top, const std::string& Status = "",
             int Limit_ms = WaitMs) {
    return WaitFor([&] { return ShowsNow(Lines, Top, Status); }, Limit_ms);
  }

  // A find that found nothing leaves its notice up; a key closes it before the next step.
  void CloseNotFound() {
    if (!ScreenHolds("not found")) return;
    Keys({"Escape"});
    ASSERT_TRUE(WaitFor([&] { return !ScreenHolds("not found"); })) << Dump();
  }

  Outcome Result() {
    Outcome Out;
    std::stringstream(ReadBytes(Dir + "/exit")) >> Out.ExitCode >> Out.Start_ns >> Out.End_ns;
    return Out;
  }
  // Esc ends the program within EndsWithin_ms, with exit code 0 and the swap file erased.
  void ExpectEndByEsc() {
    const int64_t Sent = Now_ns();
    Keys({"Escape"});
    ASSERT_TRUE(WaitFor([&] { return HasEnded(); }, 2 * EndsWithin_ms))
        << "still running after Esc" << Dump();
    const Outcome End = Result();
    EXPECT_EQ(End.ExitCode, 0) << Dump();
    EXPECT_LE((End.End_ns - Sent) / 1000000, EndsWithin_ms) << "ms from Esc to the end";
    EXPECT_FALSE(Exists(Dir + "/swap/QUILBY.SWP")) << "the swap file is erased";
  }

  std::string Socket;
  int Servers = 0;
};

std::vector<std::string> Numbered(int Count, const std::string& Word = "line") {
  std::vector<std::string> Lines;
  for (int N = 1; N <= Count; ++N) Lines.push_back(Word.empty() ? std::to_string(N) : LineText(N, Word));
  return Lines;
}

// F at the line limit cannot follow: it goes to the end and says why, until the next key.
TEST_F(FaultsSourcesTest, FAtTheLineLimitGoesToTheEndAndSaysItIsTheMost) {
  const std::string Cut = "(first 64,000 lines; --all shows all)";
  const std::string Most = "64,000 lines, the most without --all";
  WriteBytes(Dir + "/big.txt", LinesFromTo(1, 64001));
  const std::vector<std::string> Lines = Numbered(64000);
  // Each case a call of its own, so that a failed assertion ends only its case.
  const auto Case = [&](const std::string& Args) {
    SCOPED_TRACE(Args);
    Start(Args);
    ASSERT_TRUE(WaitFor([&] {
      return ShowsNow(Lines, 1, AnyStatus) || ShowsNow(Lines, 64000 - ViewRows + 1, AnyStatus);
    })) << Dump();
    ASSERT_TRUE(WaitFor([&] { return Title().find(Cut) != std::string::npos; }))
        << "the load's end" << Dump();
    Keys({"F"});
    EXPECT_TRUE(Shows(Lines, 64000 - ViewRows + 1, Most, Settles_ms))
        << "the end, and the limit on the status row" << Dump();
    EXPECT_NE(Title().find(Cut), std::string::npos) << Title();
    Keys({"Up"});
    EXPECT_TRUE(Shows(Lines, 64000 - ViewRows)) << "Up moves, the status row is clear" << Dump();
    EXPECT_NE(Title().find(Cut), std::string::npos) << Title();
    ExpectEndByEsc();
  };
  Case("-f big.txt");
  Case("big.txt");
}

// Whatever descriptor limit the program meets, it either runs and ends by Esc, or ends by itself
// at once with a fatal message; it never hangs.
TEST_F(FaultsSourcesTest, EveryDescriptorLimitEndsByEscOrWithAFatalMessage) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' own checks need descriptors (a pipe for each first look at an "
                  "object's type), which the lowest limits leave them none of";
#endif
  WriteBytes(Dir + "/small.txt", LinesFromTo(1, 30));
  const std::regex Fatal(
      "([^\n]*\n)?Error while trying to open file\n|([^\n]*\n)?Insufficient memory\n|"
      "ERROR!\nBGI Error: [^\n]*\nquilby: no display [^\n]*\n");
  constexpr int LastLimit = 64;
  int FirstNormal = 0;  // the first limit at which the program ran and ended by Esc
  for (int Limit = 4; Limit <= LastLimit && (FirstNormal == 0 || Limit <= FirstNormal + 2); ++Limit) {
    SCOPED_TRACE("--nofile=" + std::to_string(Limit));
    Start("small.txt", "", "prlimit --nofile=" + std::to_string(Limit) + " ");
    ASSERT_TRUE(WaitFor([&] { return HasEnded() || Screen()[0] == LineText(1); }))
        << "neither its screen nor an end" << Dump();
    if (!HasEnded()) {
      const int64_t Sent = Now_ns();
      Keys({"Escape"});
      if (!WaitFor([&] { return HasEnded(); }, 2 * EndsWithin_ms)) {
        ADD_FAILURE() << "still running after Esc" << Dump();
        continue;
      }
      const Outcome End = Result();
      if (End.End_ns >= Sent) {
        EXPECT_EQ(End.ExitCode, 0) << Dump();
        EXPECT_LE((End.End_ns - Sent) / 1000000, EndsWithin_ms) << "ms from Esc to the end";
        EXPECT_FALSE(Exists(Dir + "/swap/QUILBY.SWP")) << "the swap file is erased";
        if (FirstNormal == 0 && End.ExitCode == 0 && ReadBytes(Dir + "/err").empty()) FirstNormal = Limit;
        continue;
      }
    }
    // Ended by itself: at once, and as a fatal error.
    const Outcome End = Result();
    EXPECT_EQ(End.ExitCode, 1) << Dump();
    EXPECT_LE((End.End_ns - End.Start_ns) / 1000000, EndsWithin_ms) << "ms from the start to the end";
    EXPECT_TRUE(std::regex_match(ReadBytes(Dir + "/err"), Fatal)) << Dump();
  }
  EXPECT_NE(FirstNormal, 0) << "no run up to --nofile=" << LastLimit << " ended normally";
}

// A last line without its end yet, completed on disk: F reads it again whole, as one line.
TEST_F(FaultsSourcesTest, AHalfLineCompletedOnDiskIsOneLineAfterF) {
  const std::string File = Dir + "/x.log";
  const auto Case = [&](bool FollowFromStart) {
    SCOPED_TRACE(FollowFromStart ? "-f x.log" : "x.log");
    WriteBytes(File, "first\nhalf-");
    Start(FollowFromStart ? "-f x.log" : "x.log");
    if (FollowFromStart) {
      // Following shows the end, the half line too; Up stops it, and shows both lines.
      ASSERT_TRUE(WaitFor([&] { return ScreenHolds("half-"); })) << Dump();
      Keys({"Up"});
    }
    ASSERT_TRUE(Shows({"first", "half-"}, 1)) << Dump();
    Append(File, "done\n");
    Keys({"F"});
    ASSERT_TRUE(WaitFor([&] { return ScreenHolds("done"); })) << "F reads what was added" << Dump();
    Keys({"Home"});
    ASSERT_TRUE(WaitFor([&] { return Screen()[0] == "first"; })) << Dump();
    EXPECT_TRUE(ShowsNow({"first", "half-done"}, 1, "")) << "one whole line, and no third" << Dump();
    ExpectEndByEsc();
  };
  Case(false);
  Case(true);
}

// F on a pipe whose writer has gone has nothing more to read: the program stays, at the end.
TEST_F(FaultsSourcesTest, FollowingAPipeThatHasEndedKeepsTheProgram) {
  const std::vector<std::string> Lines = Numbered(1000, "");
  // The writer closes its end of the pipe, and only then says so.
  const std::string Feed = "( seq 1000; exec >&-; : > closed )";
  // Top: the view's top line after Key.
  const auto Case = [&](const std::string& Args, const std::string& Key, int Top) {
    SCOPED_TRACE(Args + ", then " + Key);
    std::remove((Dir + "/closed").c_str());
    Start(Args, Feed);
    ASSERT_TRUE(WaitFor([&] { return Exists(Dir + "/closed"); })) << Dump();
    ASSERT_TRUE(WaitFor([&] {
      return ShowsNow(Lines, 1, AnyStatus) || ShowsNow(Lines, 1000 - ViewRows + 1, AnyStatus);
    })) << Dump();
    Keys({Key});
    ASSERT_TRUE(WaitFor([&] { return HasEnded() || ShowsNow(Lines, Top, AnyStatus); })) << Dump();
    ASSERT_FALSE(HasEnded()) << "the program ended" << Dump();
    EXPECT_EQ(ReadBytes(Dir + "/err"), "");
    ExpectEndByEsc();
  };
  Case("-", "F", 1000 - ViewRows + 1);
  Case("-f -", "Up", 1000 - ViewRows);
}

// --all reads on past a Ctrl-Z: End counts every line of the file, and find reaches past it.
TEST_F(FaultsSourcesTest, AllShowsEveryLinePastCtrlZBytes) {
  WriteBytes(Dir + "/marks.bin", LinesFromTo(1, 10) + "eleven\x1a after the mark\n" + LinesFromTo(12, 40) +
                                     "found GLIBC here\n\x1a\x1a\r\n" + LinesFromTo(43, 60));
  const auto Case = [&](const std::string& Path) {
    SCOPED_TRACE(Path);
    const std::string Bytes = ReadBytes(Path);
    if (Bytes.empty()) return;  // no /usr/bin/ls here
    const int Count = CountLines(Bytes);
    Start("--all " + Path);
    ASSERT_TRUE(WaitFor([&] { return Screen()[StatusRow].rfind("lines ", 0) == 0; })) << Dump();
    Keys({"End"});
    // The status row once End has drawn: the view's last line is the count.
    const std::regex AtEnd("lines [0-9,]+-([0-9,]+) of \\1");
    EXPECT_TRUE(WaitFor([&] { return std::regex_match(Screen()[StatusRow], AtEnd); }, Settles_ms)) << Dump();
    EXPECT_EQ(Screen()[StatusRow],
              "lines " + Grouped(Count - ViewRows + 1) + "-" + Grouped(Count) + " of " + Grouped(Count))
        << Dump();
    Keys({"Home", "/", "G", "L", "I", "B", "C", "Enter"});
    // The match's line on top, or on the last screenful when it lies there.
    ASSERT_TRUE(WaitFor([&] { return ScreenHolds("GLIBC") || ScreenHolds("not found"); })) << Dump();
    EXPECT_FALSE(ScreenHolds("not found")) << Dump();
    EXPECT_TRUE(ScreenHolds("GLIBC")) << "the match's line shown" << Dump();
    CloseNotFound();
    ExpectEndByEsc();
  };
  Case(Dir + "/marks.bin");
  Case("/usr/bin/ls");
}

// Kernel files tell a size of 0 or of a page whatever they hold, and read short: --all shows what
// they hold, and Esc ends the program at once.
TEST_F(FaultsSourcesTest, AllShowsKernelFilesThatTellNoTrueSize) {
  // FirstRow empty: the file's own first line, as the view shows it.
  const auto Case = [&](const std::string& Path, std::string FirstRow) {
    SCOPED_TRACE(Path);
    const std::string Bytes = ReadBytes(Path);
    if (Bytes.empty()) return;  // not on this system
    if (FirstRow.empty()) FirstRow = FirstLineShown(Bytes);
    Start("--all " + Path);
    EXPECT_TRUE(WaitFor([&] { return Screen()[0] == FirstRow; }, Settles_ms))
        << "the first row shows \"" << FirstRow << "\"" << Dump();
    ExpectEndByEsc();
  };
  Case("/sys/class/net/lo/mtu", "65536");
  Case("/proc/sys/kernel/hostname", "");
  Case("/proc/cpuinfo", "");
}

// A find with no match yet on a pipe that is still open waits for the lines to come; a key stops
// it without a notice.
// "1\n" ... "N\n", as seq writes them.
std::string Numbers(int Count) {
  std::string Text;
  for (int N = 1; N <= Count; ++N) Text += std::to_string(N) + "\n";
  return Text;
}

TEST_F(FaultsSourcesTest, AllFindOnAnOpenPipeWaitsForTheLine) {
  // The find prompt is open, then closed by Enter before the line that holds the text comes.
  const auto Find = [&](const std::vector<std::string>& Letters) {
    Keys({"/"});
    ASSERT_TRUE(WaitFor([&] { return ScreenHolds("Find:"); })) << Dump();
    Keys(Letters);
    Keys({"Enter"});
    ASSERT_TRUE(WaitFor([&] { return !ScreenHolds("Find:"); })) << Dump();
  };

  // The view once the line has come: the match's line, the 41st, in view (on top, or on the last
  // screenful of what has been indexed when the find ended), which the view at the top would not
  // show; and Esc ends the program with the pipe still open.
  const auto ExpectFound = [&] {
    EXPECT_TRUE(WaitFor([&] {
      return (ScreenHolds("needle") && Screen()[0] != "1") || ScreenHolds("not found");
    })) << Dump();
    EXPECT_FALSE(ScreenHolds("not found")) << Dump();
    EXPECT_NE(Screen()[0], "1") << "the find waited for its line" << Dump();
    CloseNotFound();
    ExpectEndByEsc();
  };
  // The find typed at once, before the line has come; the writer sends the line a second later
  // and then stays.
  Start("--all -", "(seq 40; sleep 1; printf 'needle\\n'; seq 30; sleep 30)");
  // Keys typed before the program has the terminal would meet its line discipline instead.
  ASSERT_TRUE(WaitFor([&] { return !Screen()[StatusRow].empty(); })) << Dump();
  Keys({"/", "n", "e", "e", "d", "l", "e", "Enter"});
  ExpectFound();
  // The find asked once the first line shows, and the line written only after it.
  const auto AfterTheFirstLine = [&] {
    StartOnPipe("--all -");
    Put(Numbers(40));
    Find({"n", "e", "e", "d", "l", "e"});
    Put("needle\n" + Numbers(30));
    ExpectFound();
  };
  AfterTheFirstLine();
  if (Writer >= 0) CloseWriter();

  StartOnPipe("--all -");
  Put("a\n");
  Find({"z", "z", "z"});
  EXPECT_FALSE(ScreenHolds("not found")) << "the find waits" << Dump();
  // The first key stops the find; the second acts, and shows that both were read.
  Keys({"Down", "C-q", "5"});
  ASSERT_TRUE(WaitFor([&] { return ScreenHolds("Marker 5 not set"); })) << Dump();
  Keys({"Escape"});  // taken by the notice
  ASSERT_TRUE(WaitFor([&] { return !ScreenHolds("Marker 5 not set"); })) << Dump();
  Put("x zzz\n");
  CloseWriter();
  ASSERT_TRUE(WaitFor([&] { return Screen()[StatusRow] == "lines 1-2 of 2"; })) << Dump();
  EXPECT_FALSE(ScreenHolds("not found")) << "the find stopped without a notice" << Dump();
  EXPECT_TRUE(ShowsNow({"a", "x zzz"}, 1, "lines 1-2 of 2")) << "the view stays" << Dump();
  ExpectEndByEsc();
}

// --all's threads and index within 100 MB of address space, every time it starts.
TEST_F(FaultsSourcesTest, AllStartsUnderAnAddressSpaceLimitEveryTime) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's own mappings make an address-space limit meaningless";
#endif
  std::string Text;
  std::vector<std::string> Lines;
  for (int N = 1; N <= 100000; ++N) {
    std::string Line = LineText(N);
    Line.resize(40, '.');
    Lines.push_back(Line);
    Text += Line + "\n";
  }
  WriteBytes(Dir + "/all.txt", Text);
  constexpr int Starts = 50;
  std::vector<std::string> Failures;
  std::string FirstDump;
  for (int Run = 1; Run <= Starts; ++Run) {
    Start("--all all.txt", "", "prlimit --as=100000000 ");
    const auto Fail = [&](const std::string& How) {
      if (Failures.empty()) FirstDump = Dump();
      Failures.push_back("run " + std::to_string(Run) + ": " + How +
                         "; standard error: " + ReadBytes(Dir + "/err"));
    };
    if (!WaitFor([&] { return HasEnded() || ShowsNow(Lines, 1, AnyStatus); })) {
      Fail("no first screen");
      continue;
    }
    if (HasEnded()) {
      Fail("ended by itself");
      continue;
    }
    Keys({"Escape"});
    if (!WaitFor([&] { return HasEnded(); }) || Result().ExitCode != 0 || Exists(Dir + "/swap/QUILBY.SWP"))
      Fail("not a clean end by Esc");
  }
  std::string Listed;
  for (const std::string& Failure : Failures) Listed += Failure;
  EXPECT_EQ(Failures.size(), 0u) << "of " << Starts << " starts:\n" << Listed << "the first:" << FirstDump;
}

}  // namespace
