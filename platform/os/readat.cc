/*
 * Thin layer over Linux descriptor calls that lets positioned reads and writes share one
 * descriptor without moving its offset, beside in-order reads that do move it. A caller opens or
 * duplicates a descriptor, asks its kind to choose between the two ways of reading, and closes it
 * when done. Transfers are repeated when a signal interrupts them. Opening and duplicating for
 * reading report failure through the shared IoResult; the scratch-file calls hand back a system
 * error number instead.
 */
#include "platform/os/readat.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/os/process.h"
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
  // O_NONBLOCK makes opening a FIFO that has no writer return at once; O_NOCTTY keeps a terminal
  // from becoming the controlling one.
  const int Handle = open(Path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (Handle < 0) {
    SetIoResult(LastSystemError());
    return -1;
  }
  struct stat Info {};
  const bool Known = fstat(Handle, &Info) == 0;
  const int Flags = Known ? fcntl(Handle, F_GETFL) : -1;
  // A read-only open of a directory succeeds, so it has to be turned away here. Clearing
  // O_NONBLOCK makes later reads wait for data.
  if (!Known || S_ISDIR(Info.st_mode) || Flags < 0 || fcntl(Handle, F_SETFL, Flags & ~O_NONBLOCK) != 0) {
    SetIoResult(Known && S_ISDIR(Info.st_mode) ? static_cast<uint16_t>(IoAccessDenied) : LastSystemError());
    close(Handle);
    return -1;
  }
  return Handle;
}

int DuplicateStandardInput() {
  // The copy shares its file offset with standard input, so ReadOn on it moves both, while ReadAt
  // moves neither.
  const int Handle = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
  if (Handle < 0) SetIoResult(LastSystemError());
  return Handle;
}

ReadAtKind KindOfHandle(int Handle) {
  struct stat Info {};
  if (fstat(Handle, &Info) == 0 && S_ISREG(Info.st_mode)) return ReadAtKind::File;
  // The system says whether a descriptor reads at positions only when asked to.
  char Byte;
  // A zero-byte pread consumes nothing, yet fails with ESPIPE where positions have no meaning.
  return pread(Handle, &Byte, 0, 0) < 0 && LastSystemErrorNumber() == ESPIPE ? ReadAtKind::Stream
                                                                             : ReadAtKind::Device;
}

int64_t ReadOn(int Handle, void* Data, size_t Count) {
  ssize_t Got;
  do {
    Got = read(Handle, Data, Count);
  } while (Got < 0 && LastCallInterrupted());
  if (Got < 0) {
    const int Number = LastSystemErrorNumber();
    if (Number == EAGAIN || Number == EWOULDBLOCK) return NothingNow;
  }
  return Got;
}

void WidenPipe(int Handle, size_t Bytes) {
  struct stat Info {};
  if (fstat(Handle, &Info) == 0 && S_ISFIFO(Info.st_mode))
    (void)fcntl(Handle, F_SETPIPE_SZ, static_cast<int>(Bytes));
}

int CreateUnnamedFile(const std::string& Folder, int& Reason) {
  // Its writes must fail like a full disk's beyond a file-size limit, not end the process.
  IgnoreSignal(SIGXFSZ);
  const std::string Where = Folder.empty() ? std::string(".") : Folder;
  int Handle = open(Where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (Handle >= 0) return Handle;
  Reason = LastSystemErrorNumber();
  if (Reason != EOPNOTSUPP && Reason != EISDIR && Reason != EINVAL) return -1;
  // A file system without unnamed files: a new name, taken away at once.
  std::string Name = Where + (Where.back() == '/' ? "" : "/") + ".quilby-XXXXXX";
  // mkostemp puts the chosen name into Name itself, which is what unlink then removes.
  Handle = mkostemp(Name.data(), O_CLOEXEC);
  if (Handle < 0 || unlink(Name.c_str()) != 0) {
    Reason = LastSystemErrorNumber();
    if (Handle >= 0) close(Handle);
    return -1;
  }
  return Handle;
}

bool WriteAt(int Handle, const void* Data, size_t Count, uint64_t Offset, int& Reason) {
  const char* From = static_cast<const char*>(Data);
  while (Count > 0) {
    const ssize_t Put = pwrite(Handle, From, Count, static_cast<off_t>(Offset));
    if (Put < 0 && LastCallInterrupted()) continue;
    if (Put <= 0) {
      // A write of nothing sets no error number, so it is reported as a full disk.
      Reason = Put == 0 ? ENOSPC : LastSystemErrorNumber();
      return false;
    }
    // After a short write the rest follows on: with 10 bytes for offset 100 and 4 written, the
    // next call puts 6 at 104.
    From += Put;
    Count -= static_cast<size_t>(Put);
    Offset += static_cast<uint64_t>(Put);
  }
  return true;
}

int64_t HandleOffset(int Handle) { return static_cast<int64_t>(lseek(Handle, 0, SEEK_CUR)); }

bool NamesHandle(const std::string& Path, int Handle) {
  if (Handle < 0 || Path.empty() || Path.find('\0') != std::string::npos) return false;
  struct stat Open {
  }, Named{};
  if (fstat(Handle, &Open) != 0 || stat(Path.c_str(), &Named) != 0) return false;
  // Inode numbers are unique only within one device, so both must match; a hard link or symbolic
  // link to the file matches too.
  return Open.st_dev == Named.st_dev && Open.st_ino == Named.st_ino;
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
