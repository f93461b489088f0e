#include "platform/os/filesearch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/os/file.h"
#include "platform/os/status.h"

namespace platform {
namespace {

// True when Path names something that exists and is not a directory. stat follows symbolic links,
// so a link counts by what it points to and a dangling link does not count.
bool IsFileCandidate(const std::string& Path) {
  struct stat Info {};
  return stat(Path.c_str(), &Info) == 0 && !S_ISDIR(Info.st_mode);
}

std::string JoinPath(std::string_view Directory, std::string_view Name) {
  std::string Path(Directory);
  if (!Path.empty() && Path.back() != '/') Path += '/';
  Path += Name;
  return Path;
}

}  // namespace

bool FindFile(const std::string& Name, std::string& Path) {
  Path = Name;
  if (Name.empty() || Name.find('\0') != std::string::npos) return false;
  if (IsFileCandidate(Name)) return true;
  // An absolute name names one file only: joined to another directory it would name a different one.
  if (Name.front() == '/') return false;

  const std::string Own = ProgramDirectory();
  if (!Own.empty()) {
    std::string Candidate = JoinPath(Own, Name);
    if (IsFileCandidate(Candidate)) {
      Path = std::move(Candidate);
      return true;
    }
  }

  const char* List = std::getenv("PATH");
  if (List == nullptr) return false;
  return ForEachPathEntry(List, [&](std::string_view Entry) {
    std::string Candidate = JoinPath(Entry, Name);
    if (!IsFileCandidate(Candidate)) return false;
    Path = std::move(Candidate);
    return true;
  });
}

std::string FileProblem(const std::string& Name) {
  struct stat Info {};
  if (Name.size() >= MaxPathBytes) return SystemErrorText(ENAMETOOLONG);
  if (stat(Name.c_str(), &Info) != 0) return SystemErrorText(LastSystemErrorNumber());
  if (S_ISDIR(Info.st_mode)) return SystemErrorText(EISDIR);
  // Not blocking: a FIFO with no writer must not hold the answer.
  const int Handle = open(Name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (Handle < 0) return SystemErrorText(LastSystemErrorNumber());
  close(Handle);
  return {};
}

std::string ProgramDirectory() {
  char Buffer[MaxPathBytes];
  const ssize_t Length = readlink("/proc/self/exe", Buffer, sizeof Buffer);
  if (Length <= 0 || static_cast<size_t>(Length) >= sizeof Buffer) return {};
  return DirectoryPart(std::string_view(Buffer, static_cast<size_t>(Length)));
}

std::string DirectoryPart(std::string_view Path) {
  const size_t Slash = Path.rfind('/');
  if (Slash == std::string_view::npos) return {};
  if (Slash == 0) return "/";
  return std::string(Path.substr(0, Slash));
}

}  // namespace platform
