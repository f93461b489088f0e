// The terminal device inside the whole start-up and end, on a pseudo-terminal of the test's own:
// what it sets up for the process must not undo what other parts set up.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/graph/graph.h"
#include "tests/platform/terminal/ptyterminal.h"
#include "tests/support/graphmode.h"
#include "tests/support/scratch.h"
#include "tests/support/wait.h"
#include "varray/varray.h"

namespace {

// One start-up as the lister makes it: the screen (the terminal, as there is no display), the
// store with its swap file, then the normal end's disposal and text mode, and CloseGraph so that
// the process can start again. Returns the store's result code, or 100 when the screen is not the
// terminal.
int StartAndEnd(const std::string& SwapName) {
  if (!testsupport::OpenGraphMode()) return 100;
  varray::ReportErrors = false;
  varray::HaltOnError = false;
  varray::VArray* Lines = nullptr;
  varray::CreateVArray(Lines, 1000, 1, 129, SwapName, 1 << 20);
  const int Code = varray::VArrayResult();
  if (Lines != nullptr) varray::DisposeVArray(Lines, true);
  (void)varray::VArrayResult();
  graph::RestoreCrtMode();
  graph::CloseGraph();
  return Code;
}

// Runs Body in a child whose standard input and output are a fresh pseudo-terminal of 80x25 and
// whose environment names no display; returns the child's wait status. The terminal's output is
// read and dropped, so the child never blocks on it.
int RunOnTerminal(int (*Body)()) {
  int Master = -1, Slave = -1;
  if (!ptyterminal::Open(&Master, &Slave)) return -1;
  const pid_t Child = fork();
  if (Child == 0) {
    close(Master);
    ptyterminal::BecomeChildsTerminal(Slave);
    _exit(Body());
  }
  close(Slave);
  int Status = -1;
  const bool Ended = testsupport::WaitUntil(
      [&] {
        pollfd Source{Master, POLLIN, 0};
        if (poll(&Source, 1, 100) > 0) {
          char Drop[4096];
          if (read(Master, Drop, sizeof Drop) <= 0) {
            // The child has closed the terminal; it is about to end.
          }
        }
        return waitpid(Child, &Status, WNOHANG) == Child;
      },
      testsupport::DefaultTimeoutMs, 0);
  if (!Ended) {
    kill(Child, SIGKILL);
    waitpid(Child, &Status, 0);
  }
  close(Master);
  return Status;
}

TEST(TermDeviceTest, ASecondStartUpUnderAFileSizeLimitGetsAWriteErrorNotAKill) {
  const testsupport::ScratchDir Dir;
  static std::string Swap;
  Swap = Dir / "QUILBY.SWP";
  const int Status = RunOnTerminal([] {
    if (StartAndEnd(Swap) != 0) return 101;
    // The swap file's header (25 bytes) no longer fits.
    rlimit Limit{16, 16};
    if (setrlimit(RLIMIT_FSIZE, &Limit) != 0) return 102;
    return StartAndEnd(Swap);
  });
  ASSERT_TRUE(WIFEXITED(Status)) << "ended by signal " << (WIFSIGNALED(Status) ? WTERMSIG(Status) : 0);
  EXPECT_EQ(WEXITSTATUS(Status), 9) << "the store's file write error";
}

}  // namespace
