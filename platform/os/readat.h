// Reading an open file at a given position, without its file offset, so that several readers
// (threads, or a reader beside a sequential one) share one descriptor.
#ifndef QUILBY_PLATFORM_OS_READAT_H_
#define QUILBY_PLATFORM_OS_READAT_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// Reads up to Count bytes at Offset into Data: how many were read (0 at the end of the file), or
// -1 when the read failed. A read cut short by a signal is repeated; a short count is not: the
// caller asks again from where it got to. Sets no IoResult, so that threads may call it at once.
int64_t ReadAt(int Handle, void* Data, size_t Count, uint64_t Offset);

// Opens Path for reading at given positions, exactly as given, without waiting (as text files
// open, platform/os/textfile.h): the descriptor, or -1 with IoResult set when it cannot be opened
// or names a directory.
int OpenForReadAt(const std::string& Path);

// Closes a descriptor that OpenForReadAt gave.
void CloseReadAt(int Handle);

// The size in bytes of the file open as Handle, as the system reports it now; -1 on failure.
int64_t HandleSize(int Handle);

}  // namespace platform

#endif  // QUILBY_PLATFORM_OS_READAT_H_
