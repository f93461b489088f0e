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

// Opens Path for reading at given positions, exactly as given, without waiting for a FIFO's
// writer (as text files open, platform/os/textfile.h); reads on it then block as usual. The
// descriptor, or -1 with IoResult set when it cannot be opened or names a directory.
int OpenForReadAt(const std::string& Path);

// A copy of standard input's descriptor (a number above 2, closed on exec), or -1 with IoResult
// set. Closing the copy leaves standard input in place.
int DuplicateStandardInput();

// What an open descriptor is to a reader at given positions.
enum class ReadAtKind : uint8_t {
  File,    // a regular file: ReadAt reads it, HandleSize tells its size
  Device,  // ReadAt reads it, but its size is not told (a device such as /dev/zero): read until the end
  Stream   // read only in order (a pipe, a FIFO, a terminal, a socket)
};
ReadAtKind KindOfHandle(int Handle);

// Reads up to Count bytes from where the descriptor stands, waiting as the descriptor does: how
// many were read, 0 at the end, NothingNow for a descriptor made non-blocking that has no data
// now, or -1 when the read failed (the reason in platform::LastSystemErrorNumber). A read cut short
// by a signal is repeated. Sets no IoResult.
constexpr int64_t NothingNow = -2;
int64_t ReadOn(int Handle, void* Data, size_t Count);

// Asks for a pipe's buffer to hold Bytes, so that a fast writer and its reader each go on longer
// between their turns; a descriptor that is not a pipe, or a size the system refuses, stays as it
// is.
void WidenPipe(int Handle, size_t Bytes);

// Creates a file in Folder that has no name (it is gone once the descriptor is closed, whatever
// ends the program), open for reading and writing, readable by the user alone: the descriptor, or
// -1 with the system's number for the reason in Reason.
int CreateUnnamedFile(const std::string& Folder, int& Reason);

// Writes all Count bytes at Offset. False when a write fails (the disk is full, a file-size limit),
// with the system's number for the reason in Reason. Sets no IoResult.
bool WriteAt(int Handle, const void* Data, size_t Count, uint64_t Offset, int& Reason);

// Where the descriptor's reads in order stand now (a redirected file may have been read partly);
// -1 when it cannot tell.
int64_t HandleOffset(int Handle);

// True when Path names the file open as Handle now (another file may have taken its name).
bool NamesHandle(const std::string& Path, int Handle);

// Closes a descriptor that OpenForReadAt gave.
void CloseReadAt(int Handle);

// The size in bytes of the file open as Handle, as the system reports it now; -1 on failure.
int64_t HandleSize(int Handle);

}  // namespace platform

#endif  // QUILBY_PLATFORM_OS_READAT_H_
