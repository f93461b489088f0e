#include "platform/os/thread.h"

#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <type_traits>

namespace platform {

static_assert(std::is_same_v<pthread_t, unsigned long>, "Thread::Handle holds a pthread_t");

namespace {

// The C library gives each new thread that allocates a heap of its own, and each such heap
// reserves 64 MB of address space: under a limit on the address space, a start of many threads
// then failed or not by where the system happened to place that reservation (when it fell on a
// 64 MB boundary the heap was kept). The program allocates at its start only, so one heap for
// every thread costs no waits later. Set once, before the first thread starts; it holds for every
// thread made after it.
void ShareOneHeap() {
  static const bool Shared = mallopt(M_ARENA_MAX, 1) == 1;
  (void)Shared;
}

}  // namespace

bool StartThread(Thread& T, void* (*Main)(void*), void* Argument, size_t StackBytes) {
  T.Running = false;
  ShareOneHeap();
  pthread_attr_t Attributes;
  if (pthread_attr_init(&Attributes) != 0) return false;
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

int AvailableProcessors() {
  cpu_set_t Set;
  CPU_ZERO(&Set);
  if (sched_getaffinity(0, sizeof Set, &Set) == 0 && CPU_COUNT(&Set) > 0) return CPU_COUNT(&Set);
  const long Online = sysconf(_SC_NPROCESSORS_ONLN);
  return Online > 0 ? static_cast<int>(Online) : 1;
}

long ProcessId() { return static_cast<long>(getpid()); }

int64_t MonotonicNow_us() {
  timespec Now{};
  (void)clock_gettime(CLOCK_MONOTONIC, &Now);
  return static_cast<int64_t>(Now.tv_sec) * 1000000 + Now.tv_nsec / 1000;
}

}  // namespace platform
