#include "platform/os/childprocess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/env.h"
#include "tests/support/scratch.h"

namespace {

using testsupport::Exists;
using testsupport::ReadBytes;
using testsupport::ScopedEnv;
using testsupport::ScratchDir;
using testsupport::WriteBytes;

// --- Running a program ---------------------------------------------------------------------------

// The stand-in program: writes each argument, ended by a zero byte, to the file named by its first
// argument, and what its standard descriptors and signal state are to that name plus ".state".
constexpr char RecorderScript[] =
    "#!/bin/sh\n"
    "out=\"$1\"\n"
    "shift\n"
    ": > \"$out\"\n"
    "for a in \"$@\"; do printf '%s\\000' \"$a\" >> \"$out\"; done\n"
    "state=$(for fd in 0 1 2; do readlink /proc/$$/fd/$fd; done;\n"
    "        sed -n 's/^\\(Sig[BI][lg][kn]\\):\t/\\1 /p' /proc/$$/status)\n"
    "printf '%s\\n' \"$state\" > \"$out.state\"\n"
    "exit 0\n";

class RunProgramTest : public testing::Test {
 protected:
  void SetUp() override {
    Bin = Dir.Path() + "/bin";
    ASSERT_EQ(mkdir(Bin.c_str(), 0700), 0);
    WriteScript(Bin + "/recorder", RecorderScript);
    Out = Dir.Path() + "/args";
  }

  void WriteScript(const std::string& Path, const std::string& Text) {
    WriteBytes(Path, Text);
    ASSERT_EQ(chmod(Path.c_str(), 0700), 0);
  }

  // The arguments the recorder received, split at their zero bytes.
  std::vector<std::string> RecordedArgs() {
    std::vector<std::string> Args;
    const std::string Bytes = ReadBytes(Out);
    size_t Start = 0;
    for (size_t End; (End = Bytes.find('\0', Start)) != std::string::npos; Start = End + 1) {
      Args.push_back(Bytes.substr(Start, End - Start));
    }
    EXPECT_EQ(Start, Bytes.size()) << "unterminated argument";
    return Args;
  }

  ScratchDir Dir;
  std::string Bin, Out;
};

TEST_F(RunProgramTest, EveryArgumentArrivesUnchangedWithNoShellInBetween) {
  const std::string Tricky = "two words 'single' \"double\" ; touch " + Dir.Path() + "/semi $(touch " +
                             Dir.Path() + "/subst) `touch " + Dir.Path() + "/tick` > " + Dir.Path() +
                             "/redirect * \\ \n|&";
  const std::vector<std::string> Args = {"--", Tricky, "", "-x", "$HOME"};
  std::vector<std::string> Full = {Out};
  Full.insert(Full.end(), Args.begin(), Args.end());
  EXPECT_EQ(platform::RunProgram(Bin + "/recorder", Full), 0);
  EXPECT_EQ(RecordedArgs(), Args);
  for (const char* Name : {"/semi", "/subst", "/tick", "/redirect"}) {
    EXPECT_FALSE(Exists(Dir.Path() + Name)) << Name;
  }
}

TEST_F(RunProgramTest, TheChildHasNullDescriptorsAndAPlainSignalState) {
  // Whatever the caller blocks or ignores must not reach the child.
  sigset_t Block, OldMask;
  sigemptyset(&Block);
  sigaddset(&Block, SIGTERM);
  ASSERT_EQ(sigprocmask(SIG_BLOCK, &Block, &OldMask), 0);
  struct sigaction Ignore {
  }, OldInt{};
  Ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGINT, &Ignore, &OldInt), 0);

  // The caller's own descriptors point elsewhere than /dev/null, so the child's can only be
  // /dev/null if RunProgram put them there.
  const int Stand = open((Dir.Path() + "/caller-fds").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(Stand, 0);
  int Saved[3];
  for (int Fd = 0; Fd < 3; ++Fd) {
    Saved[Fd] = dup(Fd);
    dup2(Stand, Fd);
  }

  const int Result = platform::RunProgram(Bin + "/recorder", {Out});

  for (int Fd = 0; Fd < 3; ++Fd) {
    dup2(Saved[Fd], Fd);
    close(Saved[Fd]);
  }
  close(Stand);
  sigaction(SIGINT, &OldInt, nullptr);
  sigprocmask(SIG_SETMASK, &OldMask, nullptr);
  EXPECT_EQ(Result, 0);
  std::istringstream State(ReadBytes(Out + ".state"));
  std::string Fd0, Fd1, Fd2, BlockedName, IgnoredName;
  uint64_t Blocked = ~0ULL, Ignored = ~0ULL;
  State >> Fd0 >> Fd1 >> Fd2 >> BlockedName >> std::hex >> Blocked >> IgnoredName >> Ignored;
  EXPECT_EQ(Fd0, "/dev/null");
  EXPECT_EQ(Fd1, "/dev/null");
  EXPECT_EQ(Fd2, "/dev/null");
  EXPECT_EQ(BlockedName, "SigBlk");
  EXPECT_EQ(Blocked, 0u);
  EXPECT_EQ(IgnoredName, "SigIgn");
  // Only the standard signals count: the C library keeps two real-time signals of its own ignored
  // in every child it starts.
  EXPECT_EQ(Ignored & 0x7fffffffULL, 0u);
}

TEST_F(RunProgramTest, ABareNameIsFoundAlongPathButNotInTheWorkingDirectory) {
  {
    ScopedEnv Path("PATH", (std::string("/nonexistent::") + Bin + ":/usr/bin:/bin").c_str());
    EXPECT_EQ(platform::RunProgram("recorder", {Out, "found"}), 0);
    EXPECT_EQ(RecordedArgs(), std::vector<std::string>{"found"});
  }
  unlink(Out.c_str());
  const std::filesystem::path OldWorkDir = std::filesystem::current_path();
  std::filesystem::current_path(Bin);
  {
    ScopedEnv Path("PATH", ":/usr/bin:/bin:");
    EXPECT_EQ(platform::RunProgram("recorder", {Out}), platform::ProgramNotFound);
  }
  std::filesystem::current_path(OldWorkDir);
  EXPECT_FALSE(Exists(Out));
}

TEST_F(RunProgramTest, ReturnsTheExitStatusOrMinusOne) {
  WriteScript(Bin + "/three", "#!/bin/sh\nexit 3\n");
  WriteScript(Bin + "/killed", "#!/bin/sh\nkill -KILL $$\n");
  WriteBytes(Bin + "/plain", "#!/bin/sh\nexit 0\n");  // not executable
  EXPECT_EQ(platform::RunProgram(Bin + "/three", {}), 3);
  EXPECT_EQ(platform::RunProgram(Bin + "/killed", {}), -1);
  EXPECT_EQ(platform::RunProgram(Bin + "/plain", {}), -1);
  EXPECT_EQ(platform::RunProgram(Bin + "/missing", {}), -1);
  EXPECT_EQ(platform::RunProgram(Bin, {}), -1);
  EXPECT_EQ(platform::RunProgram("", {}), -1);
  ScopedEnv Path("PATH", Bin.c_str());
  EXPECT_EQ(platform::RunProgram("missing", {}), platform::ProgramNotFound);  // on no directory of PATH
  // Every child has been waited for.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

// The pieces of a string, Size bytes at a time, as a ChildInput gives them.
struct Pieces {
  std::string Text;
  size_t Size = 0;
  size_t At = 0;
  int Calls = 0;
};
const uint8_t* NextPiece(void* Context, size_t& Count) {
  Pieces& P = *static_cast<Pieces*>(Context);
  ++P.Calls;
  if (P.At >= P.Text.size()) return nullptr;
  Count = std::min(P.Size, P.Text.size() - P.At);
  const uint8_t* Piece = reinterpret_cast<const uint8_t*>(P.Text.data()) + P.At;
  P.At += Count;
  return Piece;
}

TEST_F(RunProgramTest, InputReachesTheChildWholeOrStopsWhenTheChildStopsReading) {
  WriteScript(Bin + "/keeper", "#!/bin/sh\ncat > \"$1\"\n");
  WriteScript(Bin + "/deaf", "#!/bin/sh\nexit 4\n");
  // Far more than a pipe holds, so that the writing has to wait for the reader.
  std::string Text;
  for (int N = 0; Text.size() < 1000000; ++N) Text += "line " + std::to_string(N) + " \xc3\xa9\n";

  Pieces Kept{Text, 4000};
  const platform::ChildInput KeptInput{NextPiece, &Kept};
  EXPECT_EQ(platform::RunProgram(Bin + "/keeper", {Out}, &KeptInput), 0);
  EXPECT_EQ(ReadBytes(Out), Text);

  // A child that reads nothing: the writing ends early, and neither kills this process with
  // SIGPIPE nor leaves one pending.
  Pieces Unread{Text, 4000};
  const platform::ChildInput UnreadInput{NextPiece, &Unread};
  EXPECT_EQ(platform::RunProgram(Bin + "/deaf", {}, &UnreadInput), 4);
  EXPECT_LT(Unread.At, Text.size());
  sigset_t Pending;
  sigpending(&Pending);
  EXPECT_FALSE(sigismember(&Pending, SIGPIPE));

  // Nothing to give: the child reads an empty input.
  Pieces Empty{"", 10};
  const platform::ChildInput EmptyInput{NextPiece, &Empty};
  EXPECT_EQ(platform::RunProgram(Bin + "/keeper", {Out}, &EmptyInput), 0);
  EXPECT_EQ(ReadBytes(Out), "");
  // A child that cannot be started asks for nothing.
  Pieces Unstarted{Text, 10};
  const platform::ChildInput UnstartedInput{NextPiece, &Unstarted};
  EXPECT_EQ(platform::RunProgram(Bin + "/missing", {}, &UnstartedInput), -1);
  EXPECT_EQ(Unstarted.Calls, 0);
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

// A give-way test that turns true once it has been asked GiveWayAfter times.
int GiveWayCalls = 0;
int GiveWayAfter = 0;
bool CountedGiveWay() { return ++GiveWayCalls > GiveWayAfter; }

TEST_F(RunProgramTest, AGiveWayEndsTheWaitAndTheWritingAndLeavesTheChildRunning) {
  // The child notes its process id and sleeps far longer than any wait here.
  WriteScript(Bin + "/sleeper", "#!/bin/sh\necho $$ > \"$1\"\nexec sleep 60\n");
  std::string Text(1000000, 'x');  // far more than a pipe holds: the writing has to wait
  for (const bool WithInput : {false, true}) {
    SCOPED_TRACE(WithInput ? "writing its input" : "waiting for it");
    unlink(Out.c_str());
    GiveWayCalls = 0;
    GiveWayAfter = 3;
    Pieces Unread{Text, 4000};
    const platform::ChildInput Input{NextPiece, &Unread};
    EXPECT_EQ(platform::RunProgram(Bin + "/sleeper", {Out}, WithInput ? &Input : nullptr, CountedGiveWay),
              -1);
    EXPECT_EQ(GiveWayCalls, GiveWayAfter + 1) << "asked until it gave way, and not after";
    if (WithInput) {
      EXPECT_LT(Unread.At, Text.size());
    }
    // The child goes on: it is still there to be waited for.
    pid_t Child = 0;
    for (int Try = 0; Try < 1000 && !(std::istringstream(ReadBytes(Out)) >> Child); ++Try) usleep(10000);
    ASSERT_GT(Child, 0);
    EXPECT_EQ(waitpid(Child, nullptr, WNOHANG), 0) << "the child was not left running";
    kill(Child, SIGKILL);
    EXPECT_EQ(waitpid(Child, nullptr, 0), Child);
  }
}

TEST_F(RunProgramTest, AGiveWayThatStaysFalseIsAskedAllThroughTheWait) {
  WriteScript(Bin + "/slow", "#!/bin/sh\nsleep 0.3\nexit 5\n");
  GiveWayCalls = 0;
  GiveWayAfter = 1000000;
  EXPECT_EQ(platform::RunProgram(Bin + "/slow", {}, nullptr, CountedGiveWay), 5);
  EXPECT_GE(GiveWayCalls, 3) << "300 ms of waiting in slices of 20 ms";
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

volatile sig_atomic_t AlarmCount = 0;
void CountAlarm(int) { AlarmCount = AlarmCount + 1; }

TEST_F(RunProgramTest, AWaitInterruptedBySignalHandlersGoesOn) {
  WriteScript(Bin + "/slow", "#!/bin/sh\nsleep 0.3\nexit 5\n");
  struct sigaction Count {
  }, OldAlarm{};
  Count.sa_handler = CountAlarm;  // no SA_RESTART: every alarm interrupts the wait
  ASSERT_EQ(sigaction(SIGALRM, &Count, &OldAlarm), 0);
  itimerval Every2Ms{{0, 2000}, {0, 2000}}, Off{};
  AlarmCount = 0;
  ASSERT_EQ(setitimer(ITIMER_REAL, &Every2Ms, nullptr), 0);

  const int Result = platform::RunProgram(Bin + "/slow", {});

  setitimer(ITIMER_REAL, &Off, nullptr);
  sigaction(SIGALRM, &OldAlarm, nullptr);
  EXPECT_EQ(Result, 5);
  EXPECT_GT(AlarmCount, 10);
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

// A caller whose SIGCHLD is ignored has its children reaped by the system; the wait must then
// give up rather than wait for ever.
TEST_F(RunProgramTest, AChildThatIsNoLongerOursEndsTheWait) {
  struct sigaction Ignore {
  }, OldChild{};
  Ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGCHLD, &Ignore, &OldChild), 0);
  const int Result = platform::RunProgram(Bin + "/recorder", {Out, "a"});
  sigaction(SIGCHLD, &OldChild, nullptr);
  EXPECT_EQ(Result, -1);
  EXPECT_EQ(RecordedArgs(), std::vector<std::string>{"a"});
}

}  // namespace
