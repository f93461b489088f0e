// Fault tests: ends asked for while the program waits or works without reading keys (a quit
// signal, the window's close), and keys typed while a file loads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "tests/e2e/faults.h"
#include "tests/support/wait.h"

namespace faults_test {
namespace {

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
  EXPECT_TRUE(WaitForScreen("line 42", "line 99", &Seen)) << Seen;
  ExpectNormalEnd(In("QUILBY.SWP"));
}

}  // namespace
}  // namespace faults_test
