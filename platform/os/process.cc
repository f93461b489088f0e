// The exit work is a fixed array, so that registering never allocates and the fatal-signal handler
// can walk it. Each signal has a record of its disposition from before the program's first change
// and of what the program uses it for now; the fatal-signal catch takes only signals that no part
// uses, and gives back only those it still holds.
#include "platform/os/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>

namespace platform {
namespace {

// A piece of work with no context, or with the context it was registered with.
struct ExitEntry {
  void (*Work)() = nullptr;
  void (*WorkOn)(void*) = nullptr;
  void* Context = nullptr;
  bool SignalSafe = false;
  void Run() const {
    if (Work != nullptr) {
      Work();
    } else {
      WorkOn(Context);
    }
  }
};

ExitEntry ExitList[MaxExitWork];
volatile sig_atomic_t ExitCount = 0;  // read by the fatal-signal handler
bool AtExitRegistered = false;

enum class SignalUse : uint8_t { Untouched, Caught, Ignored, Fatal };

struct SignalRecord {
  bool Saved = false;
  struct sigaction First {};  // the disposition before the program's first change
  volatile SignalUse Use = SignalUse::Untouched;
};

constexpr int SignalSlots = 65;
SignalRecord Signals[SignalSlots];

// Signals whose default action ends the process and that no part of the program takes for itself.
constexpr int FatalSignals[] = {SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,  SIGABRT, SIGQUIT,   SIGTRAP, SIGSYS,
                                SIGXCPU, SIGXFSZ, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGPIPE};

// Keeps Signal's disposition from before the first change; false when it cannot be read.
bool Save(int Signal) {
  if (Signal <= 0 || Signal >= SignalSlots) return false;
  SignalRecord& Record = Signals[Signal];
  if (!Record.Saved) Record.Saved = sigaction(Signal, nullptr, &Record.First) == 0;
  return Record.Saved;
}

bool IgnoredAtStart(int Signal) {
  const struct sigaction& First = Signals[Signal].First;
  return (First.sa_flags & SA_SIGINFO) == 0 && First.sa_handler == SIG_IGN;
}

bool IsFault(int Signal) {
  return Signal == SIGSEGV || Signal == SIGBUS || Signal == SIGFPE || Signal == SIGILL;
}

void OnFatalSignal(int Signal, siginfo_t* Info, void*) {
  for (int N = ExitCount; N-- > 0;) {
    if (ExitList[N].SignalSafe) ExitList[N].Run();
  }
  (void)sigaction(Signal, &Signals[Signal].First, nullptr);
  Signals[Signal].Use = SignalUse::Untouched;
  // A fault returns to the faulting instruction, which faults again under the previous action with
  // its own details; any other signal is sent again and taken as soon as this handler returns.
  if (IsFault(Signal) && Info != nullptr && Info->si_code > 0 && Info->si_code != SI_KERNEL) return;
  (void)raise(Signal);
}

bool Install(int Signal, const struct sigaction& Action, SignalUse Use) {
  if (sigaction(Signal, &Action, nullptr) != 0) return false;
  Signals[Signal].Use = Use;
  return true;
}

// The stop request: a flag, and a pipe that holds one byte while the flag is set. Set from signal
// handlers and from the window's thread, read on the program's: an atomic that needs no lock.
std::atomic<bool> StopFlag{false};
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler sets the stop flag");
int StopPipe[2] = {-1, -1};
bool StopPipeMade = false;
constexpr int StopSlice_ms = 50;

// Waits until Fd polls Events (or hung up, or in error), a stop request is made or GiveWay (when
// given) returns true; false for the last two.
bool WaitUnlessStopped(int Fd, short Events, bool (*GiveWay)()) {
  const int Stop = StopHandle();
  // Without the pipe a request is seen at the end of a slice.
  int Slice_ms = Stop >= 0 ? -1 : StopSlice_ms;
  if (GiveWay != nullptr && (Slice_ms < 0 || Slice_ms > GiveWaySlice_ms)) Slice_ms = GiveWaySlice_ms;
  for (;;) {
    if (StopFlag.load()) return false;
    pollfd Sources[2] = {{Fd, Events, 0}, {Stop, POLLIN, 0}};
    const int Ready = poll(Sources, Stop >= 0 ? 2 : 1, Slice_ms);
    if (StopFlag.load()) return false;
    if (Ready > 0 && Sources[0].revents != 0) return true;
    if (GiveWay != nullptr && GiveWay()) return false;
  }
}

}  // namespace

namespace {

bool Add(const ExitEntry& Entry) {
  // A return from main or std::exit runs the list too.
  if (!AtExitRegistered) AtExitRegistered = std::atexit(RunExitWork) == 0;
  for (int N = 0; N < ExitCount; ++N) {
    const ExitEntry& Old = ExitList[N];
    if (Old.Work == Entry.Work && Old.WorkOn == Entry.WorkOn && Old.Context == Entry.Context) return true;
  }
  if (ExitCount >= MaxExitWork) return false;
  ExitList[ExitCount] = Entry;
  ExitCount = ExitCount + 1;
  return true;
}

template <typename Matches>
void Remove(Matches Match) {
  for (int N = 0; N < ExitCount; ++N) {
    if (!Match(ExitList[N])) continue;
    for (int M = N + 1; M < ExitCount; ++M) ExitList[M - 1] = ExitList[M];
    ExitCount = ExitCount - 1;
    return;
  }
}

}  // namespace

bool AddExitWork(void (*Work)(), bool SignalSafe) {
  if (Work == nullptr) return false;
  return Add({Work, nullptr, nullptr, SignalSafe});
}

bool AddExitWork(void (*Work)(void*), void* Context, bool SignalSafe) {
  if (Work == nullptr) return false;
  return Add({nullptr, Work, Context, SignalSafe});
}

void RemoveExitWork(void (*Work)()) {
  Remove([Work](const ExitEntry& E) { return E.Work == Work; });
}

void RemoveExitWork(void (*Work)(void*)) {
  Remove([Work](const ExitEntry& E) { return E.WorkOn == Work; });
}

void RunExitWork() {
  while (ExitCount > 0) {
    const ExitEntry Entry = ExitList[ExitCount - 1];
    ExitCount = ExitCount - 1;  // taken off first: work that ends in Exit itself must not run twice
    Entry.Run();
  }
}

bool CatchSignal(int Signal, void (*Handler)(int), bool RestartCalls) {
  if (!Save(Signal) || IgnoredAtStart(Signal)) return false;
  struct sigaction Action {};
  Action.sa_handler = Handler;
  sigemptyset(&Action.sa_mask);
  Action.sa_flags = RestartCalls ? SA_RESTART : 0;
  return Install(Signal, Action, SignalUse::Caught);
}

void IgnoreSignal(int Signal) {
  if (!Save(Signal)) return;
  struct sigaction Action {};
  Action.sa_handler = SIG_IGN;
  sigemptyset(&Action.sa_mask);
  (void)Install(Signal, Action, SignalUse::Ignored);
}

void RestoreSignal(int Signal) {
  if (Signal <= 0 || Signal >= SignalSlots || !Signals[Signal].Saved) return;
  (void)Install(Signal, Signals[Signal].First, SignalUse::Untouched);
}

void CatchFatalSignals() {
  for (int Signal : FatalSignals) {
    if (!Save(Signal) || Signals[Signal].Use != SignalUse::Untouched || IgnoredAtStart(Signal)) continue;
    struct sigaction Action {};
    Action.sa_sigaction = OnFatalSignal;
    sigemptyset(&Action.sa_mask);
    Action.sa_flags = SA_SIGINFO;
    (void)Install(Signal, Action, SignalUse::Fatal);
  }
}

void ReleaseFatalSignals() {
  for (int Signal : FatalSignals) {
    if (Signals[Signal].Use == SignalUse::Fatal) RestoreSignal(Signal);
  }
}

void StopProcess() {
  // The stop signals' own default action would be dropped in a process group that no shell
  // controls (an orphaned one, as under tmux or a script), which would leave the program running
  // with its terminal put back; SIGSTOP always stops.
  (void)raise(SIGSTOP);
}

void RequestStop() {
  if (StopFlag.exchange(true)) return;
  if (StopPipe[1] >= 0) {
    const char Byte = 'Q';
    (void)!write(StopPipe[1], &Byte, 1);
  }
}

bool StopRequested() { return StopFlag.load(); }

void ClearStopRequest() {
  if (!StopFlag.load() || StopPipe[0] < 0) {
    StopFlag.store(false);
    return;
  }
  StopFlag.store(false);
  char Drain[16];
  while (read(StopPipe[0], Drain, sizeof Drain) > 0) {
  }
  // A request made while the pipe was drained must still be seen by the waits.
  if (StopFlag.load()) {
    const char Byte = 'Q';
    (void)!write(StopPipe[1], &Byte, 1);
  }
}

bool WaitReadableUnlessStopped(int Fd, bool (*GiveWay)()) { return WaitUnlessStopped(Fd, POLLIN, GiveWay); }

bool WaitWritableUnlessStopped(int Fd, bool (*GiveWay)()) { return WaitUnlessStopped(Fd, POLLOUT, GiveWay); }

int StopHandle() {
  if (!StopPipeMade) {
    StopPipeMade = true;
    if (pipe2(StopPipe, O_CLOEXEC | O_NONBLOCK) != 0) StopPipe[0] = StopPipe[1] = -1;
  }
  return StopPipe[0];
}

}  // namespace platform
