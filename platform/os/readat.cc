#include "platform/os/readat.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/os/status.h"

namespace platform {

int64_t ReadAt(int Handle, void* Data, size_t Count, uint64_t Offset) {
  ssize_t Got;
  do {
    Got = pread(Handle, Data, Count, static_cast<off_t>(Offset));
  } while (Got < 0 && LastCallInterrupted());
  return Got;
}

int64_t HandleSize(int Handle) {
  struct stat Info {};
  if (fstat(Handle, &Info) != 0) return -1;
  return static_cast<int64_t>(Info.st_size);
}

}  // namespace platform
