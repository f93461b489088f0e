// Threads, created one way everywhere: a thread that cannot be had is a result, never the end of
// the program. What wanted it works without it or reports that it cannot start.
#ifndef QUILBY_PLATFORM_OS_THREAD_H_
#define QUILBY_PLATFORM_OS_THREAD_H_

#include <cstddef>

namespace platform {

struct Thread {
  unsigned long Handle = 0;  // the system's thread id while Running
  bool Running = false;
};

// Starts Main(Argument) on a new thread with a stack of StackBytes (0: the system's default size).
// False, with T not running, when the system refuses one (memory or a process limit is short).
bool StartThread(Thread& T, void* (*Main)(void*), void* Argument, size_t StackBytes = 0);

// Waits until the thread has ended. Does nothing when T is not running.
void JoinThread(Thread& T);

}  // namespace platform

#endif  // QUILBY_PLATFORM_OS_THREAD_H_
