/*
 * Lets a thread sleep in poll on a descriptor and a pipe at once. RaiseWakeup puts a byte in the
 * pipe; the waiter empties it before returning Woken. Both ends are non-blocking, so neither
 * draining nor raising can stall.
 */
#include "platform/os/wakeup.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os/thread.h"

namespace platform {
namespace {

void TakeWakes(Wakeup& W) {
  char Bytes[64];
  while (read(W.Fds[0], Bytes, sizeof Bytes) > 0) {
  }
}

}  // namespace

bool OpenWakeup(Wakeup& W) {
  CloseWakeup(W);
  if (pipe2(W.Fds, O_CLOEXEC | O_NONBLOCK) == 0) return true;
  W.Fds[0] = W.Fds[1] = -1;
  return false;
}

void CloseWakeup(Wakeup& W) {
  for (int& Fd : W.Fds) {
    if (Fd >= 0) close(Fd);
    Fd = -1;
  }
}

void RaiseWakeup(Wakeup& W) {
  // A signal handler may interrupt code about to read errno, so write must not change it.
  const int Saved = errno;
  // A full pipe already holds a wake.
  if (W.Fds[1] >= 0) (void)!write(W.Fds[1], "W", 1);
  errno = Saved;
}

WaitOutcome WaitReadableOrWoken(int Fd, Wakeup& W, int Timeout_ms) {
  const int64_t Deadline_us = Timeout_ms < 0 ? -1 : MonotonicNow_us() + int64_t{Timeout_ms} * 1000;
  for (;;) {
    pollfd Polled[2] = {{W.Fds[0], POLLIN, 0}, {Fd, POLLIN, 0}};
    int Wait_ms = -1;
    if (Deadline_us >= 0) {
      const int64_t Left_us = Deadline_us - MonotonicNow_us();
      // Rounds up: 1 us left waits 1 ms, where 0 would make the loop spin until the deadline.
      Wait_ms = Left_us <= 0 ? 0 : static_cast<int>((Left_us + 999) / 1000);
    }
    const int Count = poll(Polled, 2, Wait_ms);
    if (Count < 0) {
      if (errno == EINTR) continue;  // a signal's handler ran; the wait goes on
      return WaitOutcome::TimedOut;
    }
    if (Polled[0].revents != 0) {
      TakeWakes(W);
      return WaitOutcome::Woken;
    }
    if (Polled[1].revents != 0) return WaitOutcome::Ready;
    if (Count == 0 && Wait_ms >= 0 && MonotonicNow_us() >= Deadline_us) return WaitOutcome::TimedOut;
  }
}

}  // namespace platform
