// Reading an open file at a given position, without its file offset, so that several readers
// (threads, or a reader beside a sequential one) share one descriptor.
#ifndef QUILBY_PLATFORM_OS_READAT_H_
#define QUILBY_PLATFORM_OS_READAT_H_

#include <cstddef>
#include <cstdint>

namespace platform {

// Reads up to Count bytes at Offset into Data: how many were read (0 at the end of the file), or
// -1 when the read failed. A read cut short by a signal is repeated; a short count is not: the
// caller asks again from where it got to. Sets no IoResult, so that threads may call it at once.
int64_t ReadAt(int Handle, void* Data, size_t Count, uint64_t Offset);

// The size in bytes of the file open as Handle, as the system reports it now; -1 on failure.
int64_t HandleSize(int Handle);

}  // namespace platform

#endif  // QUILBY_PLATFORM_OS_READAT_H_
