// Threads, created one way everywhere: a thread that cannot be had is a result, never the end of
// the program. What wanted it works without it or reports that it cannot start.
//
// The lock and the condition between threads are the platform's own, over the system's mutex and
// condition variable: their calls report nothing and throw nothing (those of the standard library
// throw), so that code built without exceptions, and code that must not throw after start-up, can
// use them. Waits with a deadline measure it on the monotonic clock, which a change of the
// system's time does not move.
#ifndef QUILBY_PLATFORM_OS_THREAD_H_
#define QUILBY_PLATFORM_OS_THREAD_H_

#include <pthread.h>

#include <cstddef>
#include <cstdint>

namespace platform {

struct Thread {
  unsigned long Handle = 0;  // the system's thread id while Running
  bool Running = false;
};

// A stack for a worker with no deep calls and no large locals: the system's default (8 MB here)
// would cost a program of many such threads its address space, under a limit on it.
constexpr size_t WorkerStackBytes = 256 * 1024;

// Starts Main(Argument) on a new thread with a stack of StackBytes (0: the system's default size).
// False, with T not running, when the system refuses one (memory or a process limit is short).
// Every thread made after the first start allocates from the process's one heap: a heap of its
// own would reserve 64 MB of address space.
bool StartThread(Thread& T, void* (*Main)(void*), void* Argument, size_t StackBytes = 0);

// Waits until the thread has ended. Does nothing when T is not running.
void JoinThread(Thread& T);

// A lock between threads; not for a signal handler. Statically initialised: a module-level lock is
// ready before any constructor runs.
struct Lock {
  pthread_mutex_t Mutex = PTHREAD_MUTEX_INITIALIZER;
};

// Threads wait on it for a change that another makes under the same lock.
struct Condition {
  pthread_cond_t Cond = PTHREAD_COND_INITIALIZER;
};

class Held;

// Releases the held lock while waiting for a wake (or a spurious one), then holds it again.
void Wait(Condition& C, Held& Guard);

// The same, but no later than Deadline_us on MonotonicNow_us; false once that has passed.
bool WaitUntil(Condition& C, Held& Guard, int64_t Deadline_us);

// Wakes every thread waiting on C.
void WakeAll(Condition& C);

// Holds a lock from its making to its end, or to Release.
class Held {
 public:
  explicit Held(Lock& L);
  ~Held() { Release(); }
  void Release();
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

 private:
  friend void Wait(Condition&, Held&);
  friend bool WaitUntil(Condition&, Held&, int64_t);
  Lock& Taken;
  bool Holding = true;
};

// The processors this process may run on, at least 1.
int AvailableProcessors();

// The calling process's id. A child that fork made holds none of its parent's threads, and a lock
// that one of them held at the fork stays held there for good: what started threads compares this
// with the id it started them in before it locks or joins.
long ProcessId();

// Microseconds on the monotonic clock, from an arbitrary start.
int64_t MonotonicNow_us();

}  // namespace platform

#endif  // QUILBY_PLATFORM_OS_THREAD_H_
