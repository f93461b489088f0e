// I/O result codes of the platform's file services.
//
// A file operation never stops the program: it records one of these codes, and the caller reads it
// right after the call. 0 means success. The values follow the DOS run time's I/O results, so that
// a code seen in a test or a debugger reads the same everywhere.
#ifndef QUILBY_PLATFORM_OS_STATUS_H_
#define QUILBY_PLATFORM_OS_STATUS_H_

#include <cstdint>

namespace platform {

enum IoCode : uint16_t {
  IoOk = 0,
  IoFileNotFound = 2,
  IoPathNotFound = 3,
  IoTooManyFiles = 4,
  IoAccessDenied = 5,
  IoInvalidHandle = 6,
  IoNoMemory = 8,
  IoDiskRead = 100,   // a read failed or ended early
  IoDiskWrite = 101,  // a write failed, the disk is full or a size limit was reached
  IoFileNotOpen = 103,
  IoGeneral = 162,  // any other failure of the operating system
};

// The file services' result: the code of the last failed operation since it was last read, or 0.
// Reading it clears it. Every file service (the swap file's and the text files') sets it on failure
// and leaves it alone on success.
uint16_t IoResult();

// Records Code as the file services' result; used by the file services themselves.
void SetIoResult(uint16_t Code);

// The code for the operating system's most recent failure (errno). It, LastSystemErrorNumber and
// LastCallInterrupted are the only functions that read errno (signal handlers only save and restore it); call
// it straight after the failing system call.
uint16_t LastSystemError();

// True when the operating system's most recent failure was a system call cut short by a signal
// (EINTR), which the caller may simply repeat. Call it straight after the failing system call.
bool LastCallInterrupted();

// The operating system's number for its most recent failure (errno), kept to be told in words
// later. Async-signal-safe. Call it straight after the failing system call.
int LastSystemErrorNumber();

// The operating system's own words for the failure Number, such as "Permission denied", for a line
// that tells the user why.
const char* SystemErrorText(int Number);

}  // namespace platform

#endif  // QUILBY_PLATFORM_OS_STATUS_H_
