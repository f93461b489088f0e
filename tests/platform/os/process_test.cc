// The process's exit work and signal dispositions, each case in a child process of its own, since
// both belong to the whole process.
#include "platform/os/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/os/console.h"
#include "platform/os/thread.h"

namespace {

int Out = -1;  // the pipe the child's work writes its marks into

void Mark(char C) { (void)!write(Out, &C, 1); }
void WorkA() { Mark('a'); }
void WorkB() { Mark('b'); }
void SafeWork() { Mark('s'); }
void EndsInExit() {
  Mark('e');
  platform::Exit(7);  // work that ends the process itself must not run again
}

struct Outcome {
  int Status = -1;
  std::string Marks;
};

Outcome RunChild(void (*Body)()) {
  int Pipe[2];
  if (pipe(Pipe) != 0) return {};
  const pid_t Child = fork();
  if (Child == 0) {
    close(Pipe[0]);
    Out = Pipe[1];
    Body();
    _exit(99);
  }
  close(Pipe[1]);
  Outcome Result;
  char Buffer[64];
  ssize_t Count;
  while ((Count = read(Pipe[0], Buffer, sizeof Buffer)) > 0) Result.Marks.append(Buffer, Count);
  close(Pipe[0]);
  waitpid(Child, &Result.Status, 0);
  return Result;
}

TEST(ExitWorkTest, EveryEndRunsTheWorkOnceLatestFirst) {
  struct Case {
    const char* Name;
    void (*Body)();
    int Code;
    const char* Marks;
  };
  const Case Cases[] = {
      {"Exit",
       [] {
         platform::AddExitWork(WorkA);
         platform::AddExitWork(WorkB);
         platform::AddExitWork(WorkA);  // already there: keeps its place
         platform::Exit(3);
       },
       3, "ba"},
      {"std::exit",
       [] {
         platform::AddExitWork(WorkA);
         platform::AddExitWork(SafeWork, true);
         std::exit(4);
       },
       4, "sa"},
      {"work that exits",
       [] {
         platform::AddExitWork(WorkA);
         platform::AddExitWork(EndsInExit);
         platform::Exit(6);
       },
       7, "ea"},
  };
  for (const Case& C : Cases) {
    const Outcome Result = RunChild(C.Body);
    ASSERT_TRUE(WIFEXITED(Result.Status)) << C.Name;
    EXPECT_EQ(WEXITSTATUS(Result.Status), C.Code) << C.Name;
    EXPECT_EQ(Result.Marks, C.Marks) << C.Name;
  }
}

TEST(ExitWorkTest, AFatalSignalRunsOnlyTheSignalSafeWorkThenTakesItsCourse) {
  const Outcome Result = RunChild([] {
    platform::AddExitWork(WorkA);
    platform::AddExitWork(SafeWork, true);
    platform::CatchFatalSignals();
    raise(SIGUSR1);
  });
  ASSERT_TRUE(WIFSIGNALED(Result.Status));
  EXPECT_EQ(WTERMSIG(Result.Status), SIGUSR1);
  EXPECT_EQ(Result.Marks, "s");
}

// The disposition of Signal: 'd' default, 'i' ignored, 'h' a handler.
char Disposition(int Signal) {
  struct sigaction Now {};
  sigaction(Signal, nullptr, &Now);
  if ((Now.sa_flags & SA_SIGINFO) == 0 && Now.sa_handler == SIG_DFL) return 'd';
  if ((Now.sa_flags & SA_SIGINFO) == 0 && Now.sa_handler == SIG_IGN) return 'i';
  return 'h';
}

void Record(int Signal) { Mark(Disposition(Signal)); }

TEST(SignalTest, DispositionsComeBackAsTheyWereAndAPartsIgnoreIsKept) {
  const Outcome Result = RunChild([] {
    // A part ignores a signal while the fatal signals are held: it stays ignored after them.
    platform::CatchFatalSignals();
    Record(SIGXFSZ);
    platform::IgnoreSignal(SIGXFSZ);
    platform::ReleaseFatalSignals();
    Record(SIGXFSZ);
    platform::CatchFatalSignals();
    Record(SIGXFSZ);
    platform::ReleaseFatalSignals();
    Record(SIGUSR2);
    // A caught signal is put back at its first disposition.
    Mark(platform::CatchSignal(SIGTERM, [](int) {}) ? 'c' : 'n');
    Record(SIGTERM);
    platform::RestoreSignal(SIGTERM);
    Record(SIGTERM);
    // A signal ignored at start-up stays ignored.
    signal(SIGHUP, SIG_IGN);
    Mark(platform::CatchSignal(SIGHUP, [](int) {}) ? 'c' : 'n');
    Record(SIGHUP);
    platform::Exit(0);
  });
  ASSERT_TRUE(WIFEXITED(Result.Status));
  EXPECT_EQ(Result.Marks, "hiidchdni");
}

TEST(ThreadTest, AThreadThatCannotBeHadIsAResult) {
  platform::Thread T;
  static int Ran = 0;
  ASSERT_TRUE(platform::StartThread(
      T,
      [](void*) -> void* {
        Ran = 1;
        return nullptr;
      },
      nullptr, 64 * 1024));
  platform::JoinThread(T);
  EXPECT_EQ(Ran, 1);
  EXPECT_FALSE(T.Running);
  // A stack larger than the address space can give.
  platform::Thread Huge;
  EXPECT_FALSE(platform::StartThread(
      Huge, [](void*) -> void* { return nullptr; }, nullptr, size_t{1} << 62));
  EXPECT_FALSE(Huge.Running);
  platform::JoinThread(Huge);  // nothing to wait for
}

}  // namespace
