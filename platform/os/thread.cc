#include "platform/os/thread.h"

#include <pthread.h>

#include <type_traits>

namespace platform {

static_assert(std::is_same_v<pthread_t, unsigned long>, "Thread::Handle holds a pthread_t");

bool StartThread(Thread& T, void* (*Main)(void*), void* Argument, size_t StackBytes) {
  T.Running = false;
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

}  // namespace platform
