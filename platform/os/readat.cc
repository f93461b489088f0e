#include "platform/os/readat.h"

#include <fcntl.h>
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

int OpenForReadAt(const std::string& Path) {
  const int Handle = open(Path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (Handle < 0) {
    SetIoResult(LastSystemError());
    return -1;
  }
  struct stat Info {};
  if (fstat(Handle, &Info) != 0 || S_ISDIR(Info.st_mode)) {
    SetIoResult(S_ISDIR(Info.st_mode) ? static_cast<uint16_t>(IoAccessDenied) : LastSystemError());
    close(Handle);
    return -1;
  }
  return Handle;
}

void CloseReadAt(int Handle) {
  if (Handle >= 0) close(Handle);
}

int64_t HandleSize(int Handle) {
  struct stat Info {};
  if (fstat(Handle, &Info) != 0) return -1;
  return static_cast<int64_t>(Info.st_size);
}

}  // namespace platform
