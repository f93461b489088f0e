// The swap file's services: one binary file, open for reading and writing from its creation to its
// close, addressed by byte position.
//
// No operation stops the program. A failure records an I/O code (IoResult in platform/os/status.h) that
// the caller reads right after the call; success leaves the code alone.
#ifndef QUILBY_PLATFORM_OS_FILE_H_
#define QUILBY_PLATFORM_OS_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform {

// Longest path a File can carry, its terminating zero included (the system's own limit).
constexpr size_t MaxPathBytes = 4096;

// An open file and the name it was created under. A plain record with no owned memory, so that it
// can live inside blocks the caller allocates itself.
struct File {
  int Handle = -1;               // -1 when not open
  char Name[MaxPathBytes] = {};  // zero-terminated
};

// Creates the file Name empty, for reading and writing, with permissions 0600 (less the umask): the
// file may hold a copy of the user's text. A regular file of that name is replaced by a new one (a
// hard link to it keeps its contents); anything else at that name, a symbolic link included, is
// left alone and the creation fails. On success File is open at position 0.
bool CreateFile(File& F, std::string_view Name);

// Why the last failed CreateFile, SeekFile, WriteFile, ReadFile, CloseFile or DeleteFile failed,
// for a line that tells the user: the system's words ("Permission denied"), or for a name that
// CreateFile leaves alone what stands there. Empty before any failure.
const char* FileFailureReason();

// Sets the position of the next read or write.
bool SeekFile(File& F, int64_t Position);

// Writes Count bytes from Data at the current position and returns how many were written; fewer
// than Count means the write failed (the disk is full, a file-size limit was reached, ...), with
// IoResult set.
size_t WriteFile(File& F, const void* Data, size_t Count);

// Reads Count bytes into Data from the current position and returns how many were read; fewer than
// Count means the end of the file came first or the read failed (IoResult set only in that case).
size_t ReadFile(File& F, void* Data, size_t Count);

// Closes the file; the handle is gone whatever the outcome.
bool CloseFile(File& F);

// Removes the name the file was created under, but only while that name still names this open
// file: the same device and inode as the descriptor, looked at just before the removal. Another
// program may have replaced the name with a file of its own (a second Quilby in the same directory
// does); that file is left alone. The file stays open. False with IoResult set when the file is
// not open, the name is gone, or it names another file now (IoAccessDenied). Async-signal-safe: a
// copy of the record made while the file was open erases it from a signal handler.
bool DeleteFile(File& F);

// True when both names exist and name the same file (the same device and inode, symbolic links
// followed): two names for one file. False when either cannot be looked at.
bool NamesSameFile(std::string_view First, std::string_view Second);

// True when Name exists and is the file open on standard input (the same device and inode).
bool NamesStandardInput(std::string_view Name);

// Puts the file's data and size on disk; the file stays open. A failure is ignored and not recorded.
void SyncFile(File& F);

}  // namespace platform

#endif  // QUILBY_PLATFORM_OS_FILE_H_
