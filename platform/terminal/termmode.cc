#include "platform/terminal/termmode.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "platform/os/console.h"
#include "platform/os/process.h"
#include "platform/os/status.h"
#include "platform/os/thread.h"

namespace platform {
namespace {

// How long the put-back waits for a frame under way before it writes anyway (a terminal that has
// stopped reading must not hold the end of the program).
constexpr int64_t PutBackWait_us = 500000;

// The terminal's titles pushed on its stack (the device sets its own), alternate screen, cursor
// hidden, no wrap at the right edge (so that the last cell of the screen never scrolls it), xterm
// mouse reporting of presses and releases in SGR form, plain colours. A terminal ignores what it
// does not know of these.
constexpr char EnterSequence[] = "\x1b[22;0t\x1b[?1049h\x1b[?25l\x1b[?7l\x1b[?1000h\x1b[?1006h\x1b[0m\x1b[2J";
// The same undone, in the reverse order, back on the normal screen with its contents and the
// titles from before.
constexpr char LeaveSequence[] = "\x1b[?1006l\x1b[?1000l\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l\x1b[23;0t";

// Shared with the signal handlers.
struct termios SavedMode;
struct termios RawMode;
// Lock-free atomics, not sig_atomic_t: a handler may run on any thread that does not block signals.
std::atomic<bool> RawActive{false};
std::atomic<bool> JobControlOn{false};
int KeyInput = -2;  // -2: not chosen yet
int WholeScreenWake = -1;
int ResizeWake = -1;
enum : int { OutputFree = 0, OutputFrame = 1, OutputPutBack = 2 };
std::atomic<int> OutputOwner{OutputFree};
std::atomic<bool> WholeScreen{false};
std::atomic<bool> Resized{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the signal handlers need lock-free atomics");

constexpr int StopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

void AskWholeScreen() {
  WholeScreen.store(true);
  if (WholeScreenWake >= 0) (void)!write(WholeScreenWake, "R", 1);
}

void OnResize(int) {
  const int Saved = errno;
  Resized.store(true);
  if (ResizeWake >= 0) (void)!write(ResizeWake, "R", 1);
  AskWholeScreen();
  errno = Saved;
}

// Both job-control handlers make async-signal-safe calls only.
void OnStopSignal(int) {
  const int Saved = errno;
  PutTerminalBack();
  StopProcess();
  errno = Saved;
}

void OnContinue(int) {
  const int Saved = errno;
  if (JobControlOn.load() && tcgetpgrp(KeyInput) == getpgrp() &&
      tcsetattr(KeyInput, TCSANOW, &RawMode) == 0) {
    if (!RawActive.load()) {
      WriteToTerminal(EnterSequence, sizeof(EnterSequence) - 1);
      RawActive.store(true);
      OutputOwner.store(OutputFree);
    }
    AskWholeScreen();
  }
  errno = Saved;
}

}  // namespace

int TerminalKeyInput() {
  if (KeyInput == -2) {
    // Standard input may carry the text, or no terminal at all (a run from xargs or find -exec,
    // or with input from /dev/null): the user's terminal is still there to type on.
    const bool FromStandardInput = !StandardInputIsText() && isatty(STDIN_FILENO);
    KeyInput = FromStandardInput || !isatty(STDOUT_FILENO) ? STDIN_FILENO
                                                           : open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  }
  return KeyInput;
}

bool EnterTerminalMode(void (*PutBackFirst)()) {
  const int Keys = TerminalKeyInput();
  struct termios Mode {};
  if (Keys < 0 || tcgetattr(Keys, &Mode) != 0) return false;
  SavedMode = Mode;
  struct termios Raw = Mode;
  cfmakeraw(&Raw);
  Raw.c_cc[VMIN] = 1;
  Raw.c_cc[VTIME] = 0;
  RawMode = Raw;
  if (tcsetattr(Keys, TCSANOW, &Raw) != 0) return false;
  // Latest first: the whole put-back at an ordinary end, the signal-safe part alone at a fatal signal.
  (void)AddExitWork(PutTerminalBack, true);
  (void)AddExitWork(PutBackFirst);
  OutputOwner.store(OutputFree);
  RawActive.store(true);
  CatchFatalSignals();
  WriteToTerminal(EnterSequence, sizeof(EnterSequence) - 1);
  return true;
}

void StartJobControl(int WakeFd, int ResizeFd) {
  WholeScreenWake = WakeFd;
  ResizeWake = ResizeFd;
  WholeScreen.store(false);
  Resized.store(false);
  (void)CatchSignal(SIGWINCH, OnResize);
  JobControlOn.store(true);
  // A read of the terminal that a stop cut short must not carry on once the process is continued,
  // so that the program looks again at what changed meanwhile.
  for (int Signal : StopSignals) (void)CatchSignal(Signal, OnStopSignal, false);
  (void)CatchSignal(SIGCONT, OnContinue, false);
}

void EndJobControl() {
  JobControlOn.store(false);
  for (int Signal : StopSignals) RestoreSignal(Signal);
  RestoreSignal(SIGCONT);
}

void LeaveTerminalMode() {
  RestoreSignal(SIGWINCH);
  WholeScreenWake = -1;
  ResizeWake = -1;
  PutTerminalBack();
  ReleaseFatalSignals();
}

// No allocation, no stdio, no lock. Takes the output for good, once a frame being written has gone
// out whole.
void PutTerminalBack() {
  if (!RawActive.exchange(false)) return;
  const int64_t Deadline_us = MonotonicNow_us() + PutBackWait_us;
  for (;;) {
    int Expected = OutputFree;
    if (OutputOwner.compare_exchange_strong(Expected, OutputPutBack) || Expected == OutputPutBack) break;
    if (MonotonicNow_us() >= Deadline_us) {
      OutputOwner.store(OutputPutBack);
      break;
    }
    const timespec Pause{0, 200000};
    (void)nanosleep(&Pause, nullptr);
  }
  WriteToTerminal(LeaveSequence, sizeof(LeaveSequence) - 1);
  // Input typed after the end (mouse reports still on the way) must not reach the shell.
  (void)tcsetattr(KeyInput, TCSAFLUSH, &SavedMode);
}

bool WholeScreenAsked() { return WholeScreen.exchange(false); }

bool ResizeAsked() { return Resized.exchange(false); }

bool TakeOutputForFrame() {
  int Expected = OutputFree;
  return OutputOwner.compare_exchange_strong(Expected, OutputFrame);
}

void ReleaseOutput() {
  int Expected = OutputFrame;
  (void)OutputOwner.compare_exchange_strong(Expected, OutputFree);
}

void WriteToTerminal(const char* Data, size_t Size) {
  while (Size > 0) {
    const ssize_t Count = write(STDOUT_FILENO, Data, Size);
    if (Count < 0) {
      if (LastCallInterrupted()) continue;
      return;  // the terminal is gone; nothing more can be shown
    }
    if (Count == 0) return;
    Data += Count;
    Size -= static_cast<size_t>(Count);
  }
}

}  // namespace platform
