#include "platform/os/status.h"

#include <cerrno>
#include <cstring>

namespace platform {
namespace {
// Each thread has its own, as it has its own errno: the loader reads the file while the program
// thread works on the swap file.
thread_local uint16_t PendingIoResult = IoOk;
}  // namespace

uint16_t IoResult() {
  uint16_t Code = PendingIoResult;
  PendingIoResult = IoOk;
  return Code;
}

void SetIoResult(uint16_t Code) { PendingIoResult = Code; }

bool LastCallInterrupted() { return errno == EINTR; }

int LastSystemErrorNumber() { return errno; }

const char* SystemErrorText(int Number) { return std::strerror(Number); }

uint16_t LastSystemError() {
  switch (errno) {
    case 0:
      return IoOk;
    case ENOENT:
      return IoFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return IoPathNotFound;
    case EMFILE:
    case ENFILE:
      return IoTooManyFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case EEXIST:
      return IoAccessDenied;
    case EBADF:
      return IoInvalidHandle;
    case ENOMEM:
      return IoNoMemory;
    case EIO:
      return IoDiskRead;
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
      return IoDiskWrite;
    default:
      return IoGeneral;
  }
}

}  // namespace platform
