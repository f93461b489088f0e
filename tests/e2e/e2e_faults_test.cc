// The built program under bad input, failing swap files and bursts of keys, run as a child the way a
// user runs it: in a private X server, with no terminal, and its standard output, exit code and
// swap file looked at afterwards.
//
// Each fatal case must end with its one line on standard output and exit code 1, and leave the
// swap file as the program's ends promise: a fatal end after the store exists leaves it on disk, a
// store that could not be made leaves none, and the normal end erases it. Inputs that are merely
// odd (every byte value, a 10 MB line, 200,000 lines) must show, page and end normally.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lister/startup.h"
#include "lister/state.h"
#include "platform/graph/graph.h"
#include "platform/memorydevice/memorydevice.h"
#include "platform/os/console.h"
#include "platform/os/memory.h"
#include "tests/support/screentext.h"
#include "tests/support/xsession.h"
#include "varray/varray.h"

namespace {

using testsupport::XSession;

constexpr uid_t NobodyId = 65534;
constexpr int ScreenWidth_px = 640, ScreenHeight_px = 480;
constexpr int Rows = 23;  // with no terminal the console counts 25 rows
// xdotool's limit for typing keys: a burst of thousands may take long on a loaded machine.
constexpr int KeysTimeoutMs = 180000;

// The lister's store: 64,000 lines of 129 bytes; the swap file's header and page table come first.
constexpr uint16_t StoreRows = 64000;
constexpr uint16_t ElementSize = 129;

void WriteBytes(const std::string& Path, const std::string& Bytes) {
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
  ASSERT_TRUE(Out.good()) << Path;
}

std::string ReadBytes(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& Path) {
  struct stat Info {};
  return lstat(Path.c_str(), &Info) == 0;
}

std::string NumberedLines(int Count) {
  std::string Text;
  for (int N = 1; N <= Count; ++N) Text += "line " + std::to_string(N) + "\r\n";
  return Text;
}

uint32_t Le(const std::string& Bytes, size_t At, int Width) {
  uint32_t Value = 0;
  for (int I = Width - 1; I >= 0; --I) Value = Value << 8 | static_cast<uint8_t>(Bytes[At + I]);
  return Value;
}

// How the program is started: its arguments, and the limits and identity it runs under.
struct Launch {
  std::vector<std::string> Args;
  bool AsNobody = false;       // when the tests run as root, the program runs as nobody
  int64_t FileSizeLimit = -1;  // RLIMIT_FSIZE, with SIGXFSZ ignored
  int64_t DataLimit = -1;      // RLIMIT_DATA
  std::string Path = "/usr/bin:/bin";
};

struct Outcome {
  int ExitCode = -1;  // 128 + the signal when a signal ended it
  std::string Output;
  std::string Errors;
};

class FaultTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::XvfbInstalled()) GTEST_SKIP() << "Xvfb is not installed";
    std::string Template = "/tmp/quilby-faults-XXXXXX";
    ASSERT_NE(mkdtemp(Template.data()), nullptr);
    Dir = Template;
    ASSERT_EQ(chmod(Dir.c_str(), 0755), 0);
    std::string Error;
    ASSERT_TRUE(testsupport::StartXSession(&Session, &Error)) << Error;
  }

  void TearDown() override {
    if (Pid > 0) {
      kill(Pid, SIGKILL);
      waitpid(Pid, nullptr, 0);
      Pid = -1;
    }
    testsupport::StopXSession(&Session);
    if (!Mounted.empty()) umount2(Mounted.c_str(), MNT_DETACH);
    if (!Dir.empty()) {
      // A directory made read-only for the test must be writable again to be removed.
      std::error_code Ignored;
      for (const auto& Entry : std::filesystem::recursive_directory_iterator(Dir, Ignored)) {
        if (Entry.is_directory(Ignored)) chmod(Entry.path().c_str(), 0755);
      }
      std::filesystem::remove_all(Dir, Ignored);
    }
  }

  std::string In(const std::string& Name) const { return Dir + "/" + Name; }

  // Starts the program in the scratch directory, in its own session with no terminal.
  void Start(const Launch& L) {
    ASSERT_EQ(Pid, -1);
    std::vector<std::string> Argv = {QUILBY_PROGRAM};
    Argv.insert(Argv.end(), L.Args.begin(), L.Args.end());
    std::vector<char*> ArgPointers;
    for (std::string& A : Argv) ArgPointers.push_back(A.data());
    ArgPointers.push_back(nullptr);
    std::vector<std::string> Env = {"DISPLAY=" + Session.DisplayName, "PATH=" + L.Path, "HOME=" + Dir};
    if (const char* Asan = std::getenv("ASAN_OPTIONS")) Env.push_back(std::string("ASAN_OPTIONS=") + Asan);
    if (const char* Ubsan = std::getenv("UBSAN_OPTIONS"))
      Env.push_back(std::string("UBSAN_OPTIONS=") + Ubsan);
    std::vector<char*> EnvPointers;
    for (std::string& E : Env) EnvPointers.push_back(E.data());
    EnvPointers.push_back(nullptr);
    const std::string OutPath = Dir + "/.stdout", ErrPath = Dir + "/.stderr";
    const bool Drop = L.AsNobody && geteuid() == 0;

    std::fflush(nullptr);
    const pid_t Child = fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
      // Only calls that are safe between fork and exec from here on.
      setsid();
      if (chdir(Dir.c_str()) != 0) _exit(120);
      const int Null = open("/dev/null", O_RDONLY);
      const int Out = open(OutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int Err = open(ErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (Null < 0 || Out < 0 || Err < 0) _exit(121);
      dup2(Null, 0);
      dup2(Out, 1);
      dup2(Err, 2);
      // As a shell starts a program in the foreground, whatever the test runner ignores.
      for (int Signal : {SIGINT, SIGTERM, SIGHUP}) signal(Signal, SIG_DFL);
      if (L.FileSizeLimit >= 0) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit Limit{static_cast<rlim_t>(L.FileSizeLimit), static_cast<rlim_t>(L.FileSizeLimit)};
        if (setrlimit(RLIMIT_FSIZE, &Limit) != 0) _exit(122);
      }
      if (L.DataLimit >= 0) {
        const rlimit Limit{static_cast<rlim_t>(L.DataLimit), static_cast<rlim_t>(L.DataLimit)};
        if (setrlimit(RLIMIT_DATA, &Limit) != 0) _exit(123);
      }
      if (Drop && (setgroups(0, nullptr) != 0 || setgid(NobodyId) != 0 || setuid(NobodyId) != 0)) {
        _exit(124);
      }
      execve(ArgPointers[0], ArgPointers.data(), EnvPointers.data());
      _exit(127);
    }
    Pid = Child;
  }

  // Waits for the program to end; false when it still runs after TimeoutMs.
  bool Wait(Outcome* Result, int TimeoutMs = 30000) {
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    int Status = 0;
    while (true) {
      const pid_t Done = waitpid(Pid, &Status, WNOHANG);
      if (Done == Pid) break;
      if (std::chrono::steady_clock::now() > Deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Pid = -1;
    Result->ExitCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
    Result->Output = ReadBytes(Dir + "/.stdout");
    Result->Errors = ReadBytes(Dir + "/.stderr");
    return true;
  }

  Outcome RunToEnd(const Launch& L) {
    Outcome Result;
    Start(L);
    EXPECT_TRUE(Wait(&Result)) << "the program did not end";
    return Result;
  }

  // The window's picture read back as colour indices.
  bool ReadScreen(testsupport::Screen* Out, std::string* Error) {
    if (WindowId.empty() && !testsupport::FindWindow(Session, ".", &WindowId, Error)) return false;
    testsupport::RgbImage Shot;
    if (!testsupport::ScreenshotWindow(Session, WindowId, &Shot, Error)) return false;
    const int Scale = std::min(Shot.Width / ScreenWidth_px, Shot.Height / ScreenHeight_px);
    if (Scale < 1) {
      *Error = "the window is smaller than the screen";
      return false;
    }
    testsupport::ScreenshotLayout Layout;
    Layout.OriginX = (Shot.Width - Scale * ScreenWidth_px) / 2;
    Layout.OriginY = (Shot.Height - Scale * ScreenHeight_px) / 2;
    Layout.ScaleX = Layout.ScaleY = Scale;
    Layout.Width = ScreenWidth_px;
    Layout.Height = ScreenHeight_px;
    return testsupport::ScreenFromRgb(Shot, Layout, Out, Error);
  }

  // Screen row Row (1-based) as drawn: row 1 from x 0, the others from x 1.
  static std::string RowText(const testsupport::Screen& S, int Row) {
    return testsupport::TextAt(S, Row == 1 ? 0 : 1, 8 * (Row - 1));
  }

  // Waits until the window shows First in row 1 and Last in the last row; the screen seen last is
  // left in Seen for the failure message.
  bool WaitForScreen(const std::string& First, const std::string& Last, std::string* Seen,
                     int TimeoutMs = 20000) {
    return testsupport::WaitUntil(
        [&] {
          testsupport::Screen S;
          std::string Error;
          if (!ReadScreen(&S, &Error)) {
            *Seen = Error;
            return false;
          }
          *Seen = "row 1 \"" + testsupport::Printable(RowText(S, 1)) + "\", row 23 \"" +
                  testsupport::Printable(RowText(S, Rows)) + "\"";
          return RowText(S, 1) == First && RowText(S, Rows) == Last;
        },
        TimeoutMs, 100);
  }

  void PressKeys(const std::vector<std::string>& Keys) {
    std::string Error;
    if (WindowId.empty()) {
      ASSERT_TRUE(testsupport::FindWindow(Session, ".", &WindowId, &Error)) << Error;
    }
    ASSERT_TRUE(testsupport::FocusWindow(Session, WindowId, &Error)) << Error;
    ASSERT_TRUE(testsupport::PressKeys(Session, Keys, &Error, 0, KeysTimeoutMs)) << Error;
  }

  // Esc ends the program at once: exit code 0, nothing written, the swap file erased.
  void ExpectNormalEnd(const std::string& SwapPath) {
    PressKeys({"Escape"});
    Outcome Result;
    ASSERT_TRUE(Wait(&Result, 5000)) << "Esc did not end the program";
    EXPECT_EQ(Result.ExitCode, 0) << Result.Errors;
    EXPECT_EQ(Result.Output, "");
    EXPECT_FALSE(Exists(SwapPath));
  }

  // The VmData of the running program, in bytes.
  int64_t DataSize() const {
    std::ifstream Status("/proc/" + std::to_string(Pid) + "/status");
    std::string Line;
    while (std::getline(Status, Line)) {
      if (Line.rfind("VmData:", 0) == 0) return std::atoll(Line.c_str() + 7) * 1024;
    }
    return -1;
  }

  XSession Session;
  std::string Dir;
  std::string Mounted;
  std::string WindowId;
  pid_t Pid = -1;
};

// -- Ends asked for while the program waits or works without reading keys --

// The program is busy with Work (a load that never ends, a print that hangs) when Ender asks it to
// end; it must give way at once and end as Esc does.
TEST_F(FaultTest, TheQuitSignalsAndTheWindowsCloseEndWorkThatNeverEnds) {
  const std::string Fifo = In("fifo");
  ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
  // 4 GB of zero bytes on no disk space: one endless line that takes many seconds to read.
  {
    const int Sparse = open(In("sparse").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(Sparse, 0);
    ASSERT_EQ(ftruncate(Sparse, int64_t{4} << 30), 0);
    close(Sparse);
  }
  WriteBytes(In("short.txt"), NumberedLines(50));
  // A print command that hangs for 20 s; it writes its process id first.
  WriteBytes(In("lp"), "#!/bin/sh\necho $$ > '" + In("lp.pid") + "'\nexec sleep 20\n");
  ASSERT_EQ(chmod(In("lp").c_str(), 0755), 0);

  struct Work {
    const char* Name;
    std::string File;
    bool Prints;
  };
  const Work Works[] = {
      {"a FIFO with no writer", Fifo, false},
      {"/dev/zero", "/dev/zero", false},
      {"a 4 GB sparse file", In("sparse"), false},
      {"a print that hangs", In("short.txt"), true},
  };
  constexpr int CloseTheWindow = 0;
  for (const Work& W : Works) {
    for (int Ender : {SIGTERM, SIGHUP, SIGINT, CloseTheWindow}) {
      const std::string Case = std::string(W.Name) + ", " + (Ender ? strsignal(Ender) : "the window's close");
      Launch L;
      L.Args = {W.File};
      L.Path = Dir + ":/usr/bin:/bin";
      std::remove(In("lp.pid").c_str());
      WindowId.clear();
      Start(L);
      std::string Error;
      ASSERT_TRUE(testsupport::FindWindow(Session, ".", &WindowId, &Error)) << Case << ": " << Error;
      ASSERT_TRUE(testsupport::WaitUntil([&] { return Exists(In("QUILBY.SWP")); })) << Case;
      if (W.Prints) {
        PressKeys({"alt+p"});
        ASSERT_TRUE(testsupport::WaitUntil([&] { return ReadBytes(In("lp.pid")).size() > 1; })) << Case;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(300));  // well into the wait or the work
      Outcome Result;
      ASSERT_FALSE(Wait(&Result, 0)) << Case << ": ended by itself";
      if (Ender == CloseTheWindow) {
        ASSERT_TRUE(testsupport::RequestWindowClose(Session, WindowId, &Error)) << Case << ": " << Error;
      } else {
        ASSERT_EQ(kill(Pid, Ender), 0);
      }
      // At once, not when the work would have ended (never, or after 10 or 20 s).
      ASSERT_TRUE(Wait(&Result, 2000)) << Case << ": still running";
      EXPECT_EQ(Result.ExitCode, 0) << Case << ": " << Result.Errors;
      EXPECT_EQ(Result.Output, "") << Case;
      EXPECT_FALSE(Exists(In("QUILBY.SWP"))) << Case << ": the swap file is erased";
      if (W.Prints) {
        // The print command is left to finish on its own.
        const pid_t Printer = static_cast<pid_t>(std::atoi(ReadBytes(In("lp.pid")).c_str()));
        ASSERT_GT(Printer, 0);
        EXPECT_EQ(kill(Printer, 0), 0) << Case << ": the print command still runs";
        kill(Printer, SIGKILL);
      }
    }
  }
}

TEST_F(FaultTest, KeysTypedWhileAFileLoadsWaitForTheCommandLoop) {
  // The load waits for the FIFO's writer; End and Up typed meanwhile must not be lost to it.
  const std::string Fifo = In("fifo");
  ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
  Start({{Fifo}});
  std::string Error;
  ASSERT_TRUE(testsupport::FindWindow(Session, ".", &WindowId, &Error)) << Error;
  ASSERT_TRUE(testsupport::WaitUntil([&] { return Exists(In("QUILBY.SWP")); }));
  PressKeys({"End", "Up"});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const int Writer = open(Fifo.c_str(), O_WRONLY);
  ASSERT_GE(Writer, 0);
  const std::string Text = NumberedLines(100);
  ASSERT_EQ(write(Writer, Text.data(), Text.size()), static_cast<ssize_t>(Text.size()));
  close(Writer);
  std::string Seen;
  EXPECT_TRUE(WaitForScreen("line 77", "line 99", &Seen)) << Seen;
  ExpectNormalEnd(In("QUILBY.SWP"));
}

// -- Ends before any key is read --

TEST_F(FaultTest, AFileThatCannotBeOpenedIsReportedAfterTheStoreIsMade) {
  const std::string File = In("secret.txt");
  WriteBytes(File, "hidden\n");
  ASSERT_EQ(chmod(File.c_str(), 0), 0);
  // The swap file is made by the program's own user.
  const std::string SwapDir = In("swap");
  ASSERT_EQ(mkdir(SwapDir.c_str(), 0777), 0);
  ASSERT_EQ(chmod(SwapDir.c_str(), 0777), 0);
  Launch L;
  L.Args = {File, SwapDir + "/"};
  L.AsNobody = true;
  const Outcome Result = RunToEnd(L);
  EXPECT_EQ(Result.ExitCode, 1) << Result.Errors;
  EXPECT_EQ(Result.Output, "Error while trying to open file\n");
  EXPECT_TRUE(Exists(SwapDir + "/QUILBY.SWP"));
  EXPECT_EQ(ReadBytes(File), "hidden\n");
}

TEST_F(FaultTest, ADirectoryIsNoFile) {
  const std::string Named = In("folder");
  ASSERT_EQ(mkdir(Named.c_str(), 0755), 0);
  const Outcome Result = RunToEnd({{Named}});
  EXPECT_EQ(Result.ExitCode, 1) << Result.Errors;
  EXPECT_EQ(Result.Output, "File not found\n");
  EXPECT_FALSE(Exists(In("QUILBY.SWP")));
}

TEST_F(FaultTest, ASwapDirectoryThatIsMissingOrReadOnly) {
  const std::string File = In("text.txt");
  WriteBytes(File, NumberedLines(50));
  ASSERT_EQ(chmod(File.c_str(), 0644), 0);
  const std::string ReadOnly = In("readonly");
  ASSERT_EQ(mkdir(ReadOnly.c_str(), 0555), 0);
  ASSERT_EQ(chmod(ReadOnly.c_str(), 0555), 0);  // as root only another user feels it: see AsNobody
  struct {
    const char* Name;
    std::string SwapDir;
  } const Cases[] = {{"missing", In("no/such/dir") + "/"}, {"read-only", ReadOnly + "/"}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Launch L;
    L.Args = {File, Case.SwapDir};
    L.AsNobody = true;
    const Outcome Result = RunToEnd(L);
    EXPECT_EQ(Result.ExitCode, 1) << Result.Errors;
    EXPECT_EQ(Result.Output, "Insufficient memory\n");
    EXPECT_FALSE(Exists(Case.SwapDir + "QUILBY.SWP"));
    EXPECT_FALSE(Exists(In("QUILBY.SWP")));
  }
}

TEST_F(FaultTest, ASwapFileNameThatIsALinkLeavesItsTargetAlone) {
  const std::string File = In("text.txt");
  WriteBytes(File, NumberedLines(50));
  const std::string Target = In("precious.txt");
  const std::string Precious = "the user's own data\n";
  WriteBytes(Target, Precious);
  ASSERT_EQ(symlink(Target.c_str(), In("QUILBY.SWP").c_str()), 0);
  const Outcome Result = RunToEnd({{File}});
  EXPECT_EQ(Result.ExitCode, 1) << Result.Errors;
  EXPECT_EQ(Result.Output, "Insufficient memory\n");
  EXPECT_EQ(ReadBytes(Target), Precious);
  char Link[4096] = {};
  ASSERT_GT(readlink(In("QUILBY.SWP").c_str(), Link, sizeof Link - 1), 0);
  EXPECT_EQ(std::string(Link), Target);
}

// Directories below Base whose path from Base is exactly Length characters long; made through a
// descriptor of Base, since Base, a slash and that path would be too long for the system.
std::string MakeDeepDirectory(const std::string& Base, size_t Length) {
  const int BaseFd = open(Base.c_str(), O_RDONLY | O_DIRECTORY);
  EXPECT_GE(BaseFd, 0);
  std::string Path;
  while (Path.size() < Length) {
    if (!Path.empty()) Path += '/';
    Path += std::string(std::min<size_t>(200, Length - Path.size()), 'd');
    EXPECT_EQ(mkdirat(BaseFd, Path.c_str(), 0755), 0) << std::strerror(errno);
  }
  close(BaseFd);
  EXPECT_EQ(Path.size(), Length);
  return Path;
}

// The file at Path below Base, read through a descriptor of Base; "(none)" when it is not there.
std::string ReadBelow(const std::string& Base, const std::string& Path) {
  const int BaseFd = open(Base.c_str(), O_RDONLY | O_DIRECTORY);
  const int Fd = openat(BaseFd, Path.c_str(), O_RDONLY);
  close(BaseFd);
  if (Fd < 0) return "(none)";
  std::string Bytes;
  char Buffer[256];
  for (ssize_t Count; (Count = read(Fd, Buffer, sizeof Buffer)) > 0;) Bytes.append(Buffer, Count);
  close(Fd);
  return Bytes;
}

// Making the swap file replaces a file of its name, and the normal end deletes that name. A name
// that names the file being listed, or one that would have to be cut to fit (a cut name names
// another file), would destroy a file of the user's: it is refused before anything is made, with
// the store's message on standard output and the reason on standard error.
TEST_F(FaultTest, ASwapFileNameThatWouldDestroyAFileIsRefused) {
  const std::string Precious = "precious\n";
  ASSERT_EQ(mkdir(In("sub").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(In("linked").c_str(), 0755), 0);
  WriteBytes(In("notes.txt"), Precious);
  // dir/QUILBY.SWP cut to 4,095 characters would be dir/Q.
  const std::string Deep = MakeDeepDirectory(Dir, 4093);
  struct {
    const char* Name;
    std::vector<std::string> Args;
    std::string Victim;  // below Dir
    const char* Reason;
  } const Cases[] = {
      {"listing the swap file", {"QUILBY.SWP"}, "QUILBY.SWP", "would be the file being listed"},
      {"the same in a swap directory",
       {"sub/QUILBY.SWP", "sub/"},
       "sub/QUILBY.SWP",
       "would be the file being listed"},
      {"a hard link to the listed file",
       {"notes.txt", "linked/"},
       "linked/QUILBY.SWP",
       "would be the file being listed"},
      {"a swap directory of 4,093 characters", {"notes.txt", Deep + "/"}, Deep + "/Q", "more than the 4095"},
  };
  WriteBytes(In("QUILBY.SWP"), Precious);
  WriteBytes(In("sub/QUILBY.SWP"), Precious);
  ASSERT_EQ(link(In("notes.txt").c_str(), In("linked/QUILBY.SWP").c_str()), 0);
  {
    const int BaseFd = open(Dir.c_str(), O_RDONLY | O_DIRECTORY);
    const int Fd = openat(BaseFd, (Deep + "/Q").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(Fd, 0) << std::strerror(errno);
    ASSERT_EQ(write(Fd, Precious.data(), Precious.size()), static_cast<ssize_t>(Precious.size()));
    close(Fd);
    close(BaseFd);
  }
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const Outcome Result = RunToEnd({Case.Args});
    EXPECT_EQ(Result.ExitCode, 1) << Result.Errors;
    EXPECT_EQ(Result.Output, "Insufficient memory\n");
    EXPECT_NE(Result.Errors.find(Case.Reason), std::string::npos) << Result.Errors;
    EXPECT_EQ(ReadBelow(Dir, Case.Victim), Precious);
  }
  EXPECT_EQ(ReadBytes(In("notes.txt")), Precious);
  EXPECT_EQ(ReadBytes(In("QUILBY.SWP")), Precious);
  EXPECT_EQ(ReadBelow(Dir, Deep + "/QUILBY.SWP"), "(none)");
  EXPECT_EQ(ReadBelow(Dir, Deep + "/QUILBY.SW"), "(none)");
}

// Two listers in one directory share the swap file's name: the second replaces the first's file
// (the first keeps its own open), and whichever ends first must not delete the other's.
TEST_F(FaultTest, TwoListersInOneDirectoryLeaveEachOthersSwapFile) {
  WriteBytes(In("first.txt"), NumberedLines(100));
  WriteBytes(In("second.txt"), NumberedLines(100));
  std::string Error, Seen;
  Start({{"first.txt"}});
  ASSERT_TRUE(testsupport::FindWindow(Session, "^first\\.txt$", &WindowId, &Error)) << Error;
  ASSERT_TRUE(WaitForScreen("line 1", "line 23", &Seen)) << Seen;
  const std::string First = WindowId;
  struct stat FirstSwap {};
  ASSERT_EQ(stat(In("QUILBY.SWP").c_str(), &FirstSwap), 0);

  pid_t Second = -1;
  ASSERT_TRUE(testsupport::StartProgram(&Session, {QUILBY_PROGRAM, "second.txt"}, {{}, Dir, Dir + "/.second"},
                                        &Second, &Error))
      << Error;
  std::string SecondWindow;
  ASSERT_TRUE(testsupport::FindWindow(Session, "^second\\.txt$", &SecondWindow, &Error)) << Error;
  WindowId = SecondWindow;
  ASSERT_TRUE(WaitForScreen("line 1", "line 23", &Seen)) << Seen;
  struct stat SecondSwap {};
  ASSERT_EQ(stat(In("QUILBY.SWP").c_str(), &SecondSwap), 0);
  ASSERT_NE(SecondSwap.st_ino, FirstSwap.st_ino) << "the second lister made a file of its own";

  // The first ends: the name belongs to the second now and stays.
  WindowId = First;
  PressKeys({"Escape"});
  Outcome Result;
  ASSERT_TRUE(Wait(&Result, 5000)) << "Esc did not end the first lister";
  EXPECT_EQ(Result.ExitCode, 0) << Result.Errors;
  struct stat Left {};
  ASSERT_EQ(stat(In("QUILBY.SWP").c_str(), &Left), 0) << "the first lister deleted the second's file";
  EXPECT_EQ(Left.st_ino, SecondSwap.st_ino);

  // The second goes on, and its own end erases its file.
  WindowId = SecondWindow;
  PressKeys({"Next"});
  ASSERT_TRUE(WaitForScreen("line 23", "line 45", &Seen)) << Seen;
  PressKeys({"Escape"});
  int Code = -1;
  ASSERT_TRUE(testsupport::WaitProgram(&Session, Second, 5000, &Code)) << "Esc did not end the second";
  EXPECT_EQ(Code, 0) << ReadBytes(Dir + "/.second");
  EXPECT_FALSE(Exists(In("QUILBY.SWP")));
}

TEST_F(FaultTest, ASwapFileThatCannotHoldItsHeader) {
  // The file-size limit stops the header's first write: the store is not made.
  const std::string File = In("text.txt");
  WriteBytes(File, NumberedLines(50));
  Launch L;
  L.Args = {File};
  L.FileSizeLimit = 100;
  const Outcome Result = RunToEnd(L);
  EXPECT_EQ(Result.ExitCode, 1) << Result.Errors;
  EXPECT_EQ(Result.Output, "Insufficient memory\n");
  // The file was made before its header failed, and a fatal end leaves it as it is.
  ASSERT_TRUE(Exists(In("QUILBY.SWP")));
  EXPECT_LE(ReadBytes(In("QUILBY.SWP")).size(), 100u);
}

// -- A swap file whose disk fills up while the file is loaded --
//
// With memory to spare every page stays in RAM and loading writes nothing, so the program is given
// a data limit that leaves room for a few pages only: the store then writes pages out while it
// loads, and the second page write meets the full disk. The limit is found from the program's own
// size, measured while it waits on an empty file with every page of the store allocated, and then
// raised a step at a time from well below, since what start-up takes varies from run to run: too
// low, and the window or the store cannot be made; once the store is made it pages.
class FullDiskTest : public FaultTest {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's own mappings make a data limit meaningless";
#endif
    FaultTest::SetUp();
  }

  // The store as the program makes it with memory to spare (one slot per page), made here.
  void ProbeStore() {
    varray::VArray* A = nullptr;
    varray::ReportErrors = varray::HaltOnError = false;
    const int64_t Half = platform::FreeMemory() / 2;
    varray::CreateVArray(A, StoreRows, 1, ElementSize, In("probe.swp"),
                         static_cast<int32_t>(std::min<int64_t>(Half, INT32_MAX)));
    ASSERT_EQ(varray::VArrayResult(), 0);
    ASSERT_NE(A, nullptr);
    PageBytes = A->Header.PageBytes;
    FirstRecord = 25 + 4 * A->Header.PageCount;
    StoreBytes = A->SlotCount * (PageBytes + 64) + A->Header.PageCount * 6;
    varray::DisposeVArray(A, true);
  }

  int64_t ProgramDataSize() {
    const std::string Empty = In("empty.txt");
    WriteBytes(Empty, "");
    Start({{Empty}});
    std::string Seen;
    if (!WaitForScreen("", "", &Seen)) {
      ADD_FAILURE() << "no window: " << Seen;
      return -1;
    }
    const int64_t Size = DataSize();
    ExpectNormalEnd(In("QUILBY.SWP"));
    WindowId.clear();
    return Size;
  }

  // Loads a 64,000-line file under ever larger data limits until the disk fills up while loading.
  Outcome LoadUnder(const std::string& SwapDir, int64_t FileSizeLimit) {
    if (PageBytes == 0) ProbeStore();
    const std::string File = In("long.txt");
    WriteBytes(File, NumberedLines(StoreRows));
    constexpr int64_t Step = 1 << 20;
    const int64_t Size = ProgramDataSize();
    Outcome Result;
    if (Size < 0) return Result;
    // Well below: without the store, and without the stack of the thread that starts later.
    // Never below one step: a limit of 0 or less would mean no limit at all.
    for (int64_t Limit = std::max<int64_t>(Step, Size - StoreBytes - 16 * Step); Limit < Size;
         Limit += Step) {
      Launch L;
      L.Args = {File, SwapDir + "/"};
      L.DataLimit = Limit;
      L.FileSizeLimit = FileSizeLimit;
      Start(L);
      if (!Wait(&Result)) {
        ADD_FAILURE() << "the program still runs: the limit let every page stay in RAM";
        return Result;
      }
      if (Result.Output == "Error while writing to swap file\n") break;
      unlink((SwapDir + "/QUILBY.SWP").c_str());
    }
    return Result;
  }

  // The swap file as it was left: the header of its creation, and the first page written whole.
  void ExpectHeaderAndFirstPage(const std::string& SwapPath) {
    const std::string Swap = ReadBytes(SwapPath);
    ASSERT_GE(Swap.size(), static_cast<size_t>(FirstRecord + PageBytes));
    EXPECT_EQ(Swap.compare(18, 7, "\x06VARRAY"), 0);
    EXPECT_EQ(Le(Swap, 8, 2), ElementSize);
    EXPECT_EQ(Le(Swap, 14, 4), static_cast<uint32_t>(FirstRecord));  // never flushed since
    // Page 0 went out first; its first element is line 1.
    EXPECT_EQ(Swap.substr(FirstRecord, 7), std::string("\x06line 1"));
  }

  int64_t PageBytes = 0;
  int64_t FirstRecord = 0;
  int64_t StoreBytes = 0;  // what the store takes with every page in RAM
};

TEST_F(FullDiskTest, AFileSizeLimitReachedWhileLoading) {
  ProbeStore();
  const int64_t Room = FirstRecord + PageBytes;  // the header and one page
  const Outcome Result = LoadUnder(Dir, Room);
  EXPECT_EQ(Result.ExitCode, 1) << Result.Errors;
  EXPECT_EQ(Result.Output, "Error while writing to swap file\n");
  ASSERT_TRUE(Exists(In("QUILBY.SWP")));
  EXPECT_EQ(static_cast<int64_t>(ReadBytes(In("QUILBY.SWP")).size()), Room);
  ExpectHeaderAndFirstPage(In("QUILBY.SWP"));
}

TEST_F(FullDiskTest, ASmallFileSystemFillsUpWhileLoading) {
  const std::string Small = In("small");
  ASSERT_EQ(mkdir(Small.c_str(), 0755), 0);
  if (mount("tmpfs", Small.c_str(), "tmpfs", 0, "size=100k,mode=0777") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
  }
  Mounted = Small;
  const Outcome Result = LoadUnder(Small, -1);
  EXPECT_EQ(Result.ExitCode, 1) << Result.Errors;
  EXPECT_EQ(Result.Output, "Error while writing to swap file\n");
  ASSERT_TRUE(Exists(Small + "/QUILBY.SWP"));
  ExpectHeaderAndFirstPage(Small + "/QUILBY.SWP");
}

// -- Odd but valid files: shown, paged and ended normally --

TEST_F(FaultTest, EveryByteValueNulAndCtrlZ) {
  std::string Bytes = "first\r\n";
  for (int B = 0; B < 256; ++B) Bytes += static_cast<char>(B);
  Bytes += "\r\nnever shown\r\n";
  WriteBytes(In("bytes.bin"), Bytes);
  Start({{In("bytes.bin")}});
  // The bytes up to the first LF, with the tab at 09h expanded; then 0Bh 0Ch up to the CR; then
  // 0Eh..19h, ended by the Ctrl-Z, which ends the file. A NUL shows as a blank.
  std::string Second = " ";
  for (int B = 1; B <= 8; ++B) Second += static_cast<char>(B);
  std::string Fourth;
  for (int B = 0x0E; B <= 0x19; ++B) Fourth += static_cast<char>(B);
  std::string Seen;
  ASSERT_TRUE(WaitForScreen("first", "", &Seen)) << Seen;
  testsupport::Screen S;
  std::string Error;
  ASSERT_TRUE(ReadScreen(&S, &Error)) << Error;
  EXPECT_EQ(testsupport::Printable(RowText(S, 2)), testsupport::Printable(Second));
  EXPECT_EQ(testsupport::Printable(RowText(S, 3)), testsupport::Printable("\x0B\x0C"));
  EXPECT_EQ(testsupport::Printable(RowText(S, 4)), testsupport::Printable(Fourth));
  EXPECT_EQ(RowText(S, 5), "");
  ExpectNormalEnd(In("QUILBY.SWP"));
}

TEST_F(FaultTest, OneLineOfTenMegabytes) {
  WriteBytes(In("wide.txt"), std::string(10 * 1024 * 1024, 'w') + "\nsecond line\n");
  Start({{In("wide.txt")}});
  std::string Seen;
  // Row 1 is cut at the screen's edge: 80 of the 128 stored characters.
  ASSERT_TRUE(WaitForScreen(std::string(80, 'w'), "", &Seen)) << Seen;
  testsupport::Screen S;
  std::string Error;
  ASSERT_TRUE(ReadScreen(&S, &Error)) << Error;
  EXPECT_EQ(RowText(S, 2), "second line");
  ExpectNormalEnd(In("QUILBY.SWP"));
}

TEST_F(FaultTest, TwoHundredThousandLinesStopAtTheLineLimit) {
  WriteBytes(In("many.txt"), NumberedLines(200000));
  Start({{In("many.txt")}});
  std::string Seen;
  ASSERT_TRUE(WaitForScreen("line 1", "line 23", &Seen)) << Seen;
  PressKeys({"End"});
  ASSERT_TRUE(WaitForScreen("line 63978", "line 64000", &Seen)) << Seen;
  ExpectNormalEnd(In("QUILBY.SWP"));
}

// -- Bursts of keys --

// 10,000 moves whose net effect tells whether every one was handled, and in order: the Ups at the
// top do nothing only if they come first. Top line: 1 + 5,900 - 2,000 + 500 * 22 - 500 * 24 + 1,000.
struct Burst {
  int Count;
  platform::KeyCode Code;
  const char* XKey;
};
const Burst KeyBurst[] = {
    {100, 0x4800, "Up"},   {5900, 0x5000, "Down"}, {2000, 0x4800, "Up"},
    {500, 0x5100, "Next"}, {500, 0x4900, "Prior"}, {1000, 0x5000, "Down"},
};
constexpr int BurstTopLine = 3901;
constexpr int BurstFileLines = 20000;

TEST_F(FaultTest, TenThousandKeysThroughTheWindow) {
  WriteBytes(In("burst.txt"), NumberedLines(BurstFileLines));
  Start({{In("burst.txt")}});
  std::string Seen;
  ASSERT_TRUE(WaitForScreen("line 1", "line 23", &Seen)) << Seen;
  std::vector<std::string> Keys;
  for (const Burst& B : KeyBurst) Keys.insert(Keys.end(), B.Count, B.XKey);
  ASSERT_EQ(Keys.size(), 10000u);
  PressKeys(Keys);
  ASSERT_TRUE(WaitForScreen("line " + std::to_string(BurstTopLine),
                            "line " + std::to_string(BurstTopLine + Rows - 1), &Seen, 60000))
      << Seen;
  ExpectNormalEnd(In("QUILBY.SWP"));
}

// The same burst queued at once on the memory device, through the whole main sequence in a child;
// at its end the child reports the top line and the screen's first and last rows.
class InProcessBurstTest : public testing::Test {};

TEST_F(InProcessBurstTest, TenThousandQueuedKeysAreHandledInOrder) {
  std::string Template = "/tmp/quilby-burst-XXXXXX";
  ASSERT_NE(mkdtemp(Template.data()), nullptr);
  const std::string Dir = Template;
  const std::string File = Dir + "/burst.txt", Report = Dir + "/report", Output = Dir + "/output";
  WriteBytes(File, NumberedLines(BurstFileLines));

  std::fflush(nullptr);
  const pid_t Child = fork();
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    // No terminal: the console counts its default 25 rows, as in CI.
    setsid();
    const int Null = open("/dev/null", O_RDWR);
    const int Out = open(Output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(Null, 0);
    dup2(Out, 1);
    dup2(Out, 2);
    static platform::MemoryDevice Device;
    for (const Burst& B : KeyBurst) {
      for (int N = 0; N < B.Count; ++N) Device.QueueKey(B.Code);
    }
    Device.QueueKey(0x011B);  // Esc
    static std::string ReportPath = Report;
    static const platform::MemoryDevice* Seen = &Device;
    std::atexit([] {
      testsupport::Screen S;
      // The framebuffer stays readable after the end left graphics mode; the library's other
      // calls would stop the program there.
      S.Width = Seen->Width();
      S.Height = Seen->Height();
      S.Pixels.assign(graph::FrameBuffer(), graph::FrameBuffer() + S.Width * S.Height);
      std::ofstream Out(ReportPath);
      Out << lister::ViewState.TopLine << "\n"
          << Seen->Pending() << "\n"
          << testsupport::TextAt(S, 0, 0) << "\n"
          << testsupport::TextAt(S, 1, 8 * (Rows - 1)) << "\n";
    });
    graph::UseDevice(&Device);
    platform::SetStartupTextRows(25);
    const std::string SwapArg = Dir + "/";
    char* Argv[] = {const_cast<char*>("quilby"), const_cast<char*>(File.c_str()),
                    const_cast<char*>(SwapArg.c_str()), nullptr};
    lister::QuilbyMain(3, Argv);
  }
  int Status = 0;
  ASSERT_EQ(waitpid(Child, &Status, 0), Child);
  ASSERT_TRUE(WIFEXITED(Status));
  EXPECT_EQ(WEXITSTATUS(Status), 0) << ReadBytes(Output);
  std::istringstream Lines(ReadBytes(Report));
  std::string TopLine, Pending, First, Last;
  std::getline(Lines, TopLine);
  std::getline(Lines, Pending);
  std::getline(Lines, First);
  std::getline(Lines, Last);
  EXPECT_EQ(TopLine, std::to_string(BurstTopLine));
  EXPECT_EQ(Pending, "0");  // Esc, queued last, was the last key read
  EXPECT_EQ(First, "line " + std::to_string(BurstTopLine));
  EXPECT_EQ(Last, "line " + std::to_string(BurstTopLine + Rows - 1));
  EXPECT_FALSE(Exists(Dir + "/QUILBY.SWP"));
  std::error_code Ignored;
  std::filesystem::remove_all(Dir, Ignored);
}

}  // namespace
