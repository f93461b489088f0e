// A wakeup: one thread waits on a descriptor (or on time alone) until another thread says there
// is news. A wake is kept until the waiting thread takes it, so a wake that comes before the wait
// ends the wait at once; several wakes before one wait count as one.
#ifndef QUILBY_PLATFORM_OS_WAKEUP_H_
#define QUILBY_PLATFORM_OS_WAKEUP_H_

namespace platform {

struct Wakeup {
  int Fds[2] = {-1, -1};  // a pipe: a byte in it is a wake not yet taken
};

// Makes W ready; false when the system gives no pipe (W then never wakes a wait, which ends at its
// timeout instead).
bool OpenWakeup(Wakeup& W);
void CloseWakeup(Wakeup& W);

// Wakes the thread that waits on W, now or at its next wait. Safe from any thread and from a
// signal handler.
void RaiseWakeup(Wakeup& W);

enum class WaitOutcome { Ready, Woken, TimedOut };

// Waits up to Timeout_ms (-1: no limit) until Fd polls readable, hung up or in error (Ready), or W
// is woken (Woken, and the wake is taken). Fd -1 waits for the wake or the time alone. A wake that
// is waiting wins over a ready Fd.
WaitOutcome WaitReadableOrWoken(int Fd, Wakeup& W, int Timeout_ms);

}  // namespace platform

#endif  // QUILBY_PLATFORM_OS_WAKEUP_H_
