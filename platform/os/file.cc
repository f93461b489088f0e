#include "platform/os/file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/os/process.h"
#include "platform/os/status.h"

namespace platform {
namespace {

// The last failure's reason: the system's number for it, or words of our own. Kept as a number, so
// that a failure in a signal handler (DeleteFile) only stores it.
int ReasonNumber = 0;
const char* Reason = "";

void Fail() {
  ReasonNumber = LastSystemErrorNumber();
  Reason = nullptr;
  SetIoResult(LastSystemError());
}

// What stands at a name that is no regular file, in words.
const char* WhatIsThere(mode_t Mode) {
  if (S_ISLNK(Mode)) return "a symbolic link of that name is in the way";
  if (S_ISDIR(Mode)) return "a directory of that name is in the way";
  if (S_ISFIFO(Mode)) return "a FIFO of that name is in the way";
  return "a special file of that name is in the way";
}

bool IsOpen(const File& F) {
  if (F.Handle >= 0) return true;
  Reason = "the file is not open";
  SetIoResult(IoFileNotOpen);
  return false;
}

// Copies Name into Path with its terminating zero. False for a name that is empty, holds a zero or
// does not fit whole: a path is never cut, since a shorter one would name another file.
bool ToPath(std::string_view Name, char (&Path)[MaxPathBytes]) {
  if (Name.empty() || Name.size() >= MaxPathBytes || Name.find('\0') != std::string_view::npos) return false;
  std::memcpy(Path, Name.data(), Name.size());
  Path[Name.size()] = '\0';
  return true;
}

}  // namespace

bool CreateFile(File& F, std::string_view Name) {
  // A write beyond the process's file-size limit (RLIMIT_FSIZE) raises SIGXFSZ, whose default
  // action ends the process. The swap file's writes must fail like any full disk instead, so
  // SIGXFSZ is ignored from every creation on (whatever another part did to it meanwhile); write
  // then returns EFBIG.
  IgnoreSignal(SIGXFSZ);
  char Path[MaxPathBytes];
  if (!ToPath(Name, Path)) {
    SetIoResult(Name.empty() ? IoFileNotFound : IoPathNotFound);
    Reason = Name.empty() ? "no name" : "not a name the system can take";
    return false;
  }

  // Replace a regular file by unlinking it and creating a new one, rather than truncating it: a
  // truncate would empty every hard link to it and keep its permissions. O_EXCL and O_NOFOLLOW make
  // the creation fail if anything, a symbolic link above all, appears at the name meanwhile.
  struct stat Existing {};
  if (lstat(Path, &Existing) == 0) {
    if (!S_ISREG(Existing.st_mode)) {
      Reason = WhatIsThere(Existing.st_mode);
      SetIoResult(IoAccessDenied);
      return false;
    }
    if (unlink(Path) != 0) {
      Fail();
      return false;
    }
  } else if (LastSystemError() != IoFileNotFound) {
    Fail();
    return false;
  }
  int Handle = open(Path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (Handle < 0) {
    Fail();
    return false;
  }
  F.Handle = Handle;
  std::memcpy(F.Name, Path, Name.size() + 1);
  return true;
}

const char* FileFailureReason() { return Reason != nullptr ? Reason : SystemErrorText(ReasonNumber); }

bool SeekFile(File& F, int64_t Position) {
  if (!IsOpen(F)) return false;
  if (lseek(F.Handle, static_cast<off_t>(Position), SEEK_SET) < 0) {
    Fail();
    return false;
  }
  return true;
}

size_t WriteFile(File& F, const void* Data, size_t Count) {
  if (!IsOpen(F)) return 0;
  const char* Next = static_cast<const char*>(Data);
  size_t Done = 0;
  while (Done < Count) {
    ssize_t Written = write(F.Handle, Next + Done, Count - Done);
    if (Written < 0 && LastCallInterrupted()) continue;
    if (Written <= 0) {
      if (Written < 0) {
        Fail();
      } else {
        Reason = "the system took no bytes";
        SetIoResult(IoDiskWrite);
      }
      break;
    }
    Done += static_cast<size_t>(Written);
  }
  return Done;
}

size_t ReadFile(File& F, void* Data, size_t Count) {
  if (!IsOpen(F)) return 0;
  char* Next = static_cast<char*>(Data);
  size_t Done = 0;
  while (Done < Count) {
    ssize_t Read = read(F.Handle, Next + Done, Count - Done);
    if (Read < 0 && LastCallInterrupted()) continue;
    if (Read < 0) Fail();
    if (Read <= 0) break;
    Done += static_cast<size_t>(Read);
  }
  return Done;
}

bool CloseFile(File& F) {
  if (!IsOpen(F)) return false;
  int Handle = F.Handle;
  F.Handle = -1;  // on Linux the descriptor is gone even when close reports an error
  if (close(Handle) != 0) {
    Fail();
    return false;
  }
  return true;
}

bool DeleteFile(File& F) {
  if (!IsOpen(F)) return false;
  // The descriptor keeps this file's inode alive, so no other file can have its device and inode
  // number while the comparison is made.
  struct stat Ours {};
  struct stat Named {};
  if (fstat(F.Handle, &Ours) != 0 || lstat(F.Name, &Named) != 0) {
    Fail();
    return false;
  }
  if (Ours.st_dev != Named.st_dev || Ours.st_ino != Named.st_ino) {
    Reason = "the name belongs to another file now";
    SetIoResult(IoAccessDenied);
    return false;
  }
  if (unlink(F.Name) != 0) {
    Fail();
    return false;
  }
  return true;
}

bool NamesSameFile(std::string_view First, std::string_view Second) {
  char FirstPath[MaxPathBytes];
  char SecondPath[MaxPathBytes];
  if (!ToPath(First, FirstPath) || !ToPath(Second, SecondPath)) return false;
  struct stat A {};
  struct stat B {};
  if (stat(FirstPath, &A) != 0 || stat(SecondPath, &B) != 0) return false;
  return A.st_dev == B.st_dev && A.st_ino == B.st_ino;
}

bool NamesStandardInput(std::string_view Name) {
  char Path[MaxPathBytes];
  if (!ToPath(Name, Path)) return false;
  struct stat A {};
  struct stat B {};
  if (stat(Path, &A) != 0 || fstat(STDIN_FILENO, &B) != 0) return false;
  return A.st_dev == B.st_dev && A.st_ino == B.st_ino;
}

void SyncFile(File& F) {
  if (F.Handle >= 0) fsync(F.Handle);
}

}  // namespace platform
