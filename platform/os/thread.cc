/*
 * Wraps POSIX threads, mutexes and condition variables. StartThread and JoinThread share Running,
 * which says whether a thread is left to join. Held locks on construction, and both waits use its
 * mutex, so the guard must not have been released before. Deadlines count on the clock that
 * MonotonicNow_us reads.
 */
#include "platform/os/thread.h"

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <type_traits>

namespace platform {

static_assert(std::is_same_v<pthread_t, unsigned long>, "Thread::Handle holds a pthread_t");

bool StartThread(Thread& T, void* (*Main)(void*), void* Argument, size_t StackBytes) {
  T.Running = false;
  pthread_attr_t Attributes;
  if (pthread_attr_init(&Attributes) != 0) return false;
  // A size the system rejects leaves the default in Attributes, and the thread still starts.
  if (StackBytes != 0) (void)pthread_attr_setstacksize(&Attributes, StackBytes);
  pthread_t Id{};
  T.Running = pthread_create(&Id, &Attributes, Main, Argument) == 0;
  (void)pthread_attr_destroy(&Attributes);
  if (T.Running) T.Handle = Id;
  return T.Running;
}

void JoinThread(Thread& T) {
  if (!T.Running) return;
  (void)pthread_join(static_cast<pthread_t>(T.Handle), nullptr);
  T.Running = false;
}

// A default mutex fails only on misuse (a lock not held, a lock held twice), which the guard rules
// out; the results are therefore not looked at.
Held::Held(Lock& L) : Taken(L) { (void)pthread_mutex_lock(&Taken.Mutex); }

// Holding lets the destructor follow an explicit Release without unlocking twice.
void Held::Release() {
  if (Holding) (void)pthread_mutex_unlock(&Taken.Mutex);
  Holding = false;
}

void Wait(Condition& C, Held& Guard) { (void)pthread_cond_wait(&C.Cond, &Guard.Taken.Mutex); }

bool WaitUntil(Condition& C, Held& Guard, int64_t Deadline_us) {
  // Splits microseconds into seconds and nanoseconds: 2500000 becomes 2 s and 500000000 ns.
  const timespec Deadline{static_cast<time_t>(Deadline_us / 1000000),
                          static_cast<long>(Deadline_us % 1000000) * 1000};
  return pthread_cond_clockwait(&C.Cond, &Guard.Taken.Mutex, CLOCK_MONOTONIC, &Deadline) != ETIMEDOUT;
}

void WakeAll(Condition& C) { (void)pthread_cond_broadcast(&C.Cond); }

unsigned ProcessorCount() {
  const long Count = sysconf(_SC_NPROCESSORS_ONLN);
  return Count > 0 ? static_cast<unsigned>(Count) : 1;
}

int64_t MonotonicNow_us() {
  timespec Now{};
  (void)clock_gettime(CLOCK_MONOTONIC, &Now);
  return static_cast<int64_t>(Now.tv_sec) * 1000000 + Now.tv_nsec / 1000;
}

}  // namespace platform
