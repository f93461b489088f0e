#include "platform/os/services.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>

#include "platform/os/file.h"
#include "platform/os/process.h"
#include "platform/os/status.h"

extern char** environ;

namespace platform {
namespace {

// How often a child's end is looked for where the system gives no process descriptor.
constexpr int ChildSlice_ms = 20;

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

// Calls Visit for each non-empty entry of a ":"-separated list, left to right, until it returns true.
template <typename Visitor>
bool ForEachPathEntry(std::string_view List, Visitor Visit) {
  while (true) {
    const size_t Colon = List.find(':');
    const std::string_view Entry = List.substr(0, Colon);
    if (!Entry.empty() && Visit(Entry)) return true;
    if (Colon == std::string_view::npos) return false;
    List.remove_prefix(Colon + 1);
  }
}

// The table behind UpCase: a..z and the small letters of the PC character set. Letters with a
// capital of their own in the set get it; the others lose their accent.
constexpr std::array<uint8_t, 256> MakeUpCaseTable() {
  std::array<uint8_t, 256> Table{};
  for (int C = 0; C < 256; ++C) Table[C] = static_cast<uint8_t>(C);
  for (int C = 'a'; C <= 'z'; ++C) Table[C] = static_cast<uint8_t>(C - 'a' + 'A');
  constexpr struct {
    uint8_t Small;
    uint8_t Capital;
  } Pairs[] = {
      {0x81, 0x9A}, {0x82, 0x90}, {0x84, 0x8E}, {0x86, 0x8F}, {0x87, 0x80}, {0x91, 0x92}, {0x94, 0x99},
      {0xA4, 0xA5}, {0x83, 'A'},  {0x85, 'A'},  {0xA0, 'A'},  {0xA6, 'A'},  {0x88, 'E'},  {0x89, 'E'},
      {0x8A, 'E'},  {0x8B, 'I'},  {0x8C, 'I'},  {0x8D, 'I'},  {0xA1, 'I'},  {0x93, 'O'},  {0x95, 'O'},
      {0xA2, 'O'},  {0xA7, 'O'},  {0x96, 'U'},  {0x97, 'U'},  {0xA3, 'U'},  {0x98, 'Y'},
  };
  for (const auto& Pair : Pairs) Table[Pair.Small] = Pair.Capital;
  return Table;
}

constexpr std::array<uint8_t, 256> UpCaseTable = MakeUpCaseTable();

// Joins Directory and Name into Path (with "/" between unless Directory ends in one); false when
// the result does not fit.
bool JoinPathInto(std::string_view Directory, std::string_view Name, char (&Path)[MaxPathBytes]) {
  const bool Slash = !Directory.empty() && Directory.back() != '/';
  const size_t Length = Directory.size() + (Slash ? 1 : 0) + Name.size();
  if (Length >= MaxPathBytes) return false;
  std::memcpy(Path, Directory.data(), Directory.size());
  if (Slash) Path[Directory.size()] = '/';
  std::memcpy(Path + Length - Name.size(), Name.data(), Name.size());
  Path[Length] = '\0';
  return true;
}

// The full path of the program RunProgram starts, in Path: Program itself when it holds a "/",
// otherwise the first executable regular file of that name along PATH (the system's default path
// when PATH is not set). Empty PATH entries are skipped rather than read as the current directory,
// so a file that happens to lie in the current directory is never run by a bare name. False when
// there is none. Works in fixed buffers: printing must not allocate.
bool ResolveProgram(std::string_view Program, char (&Path)[MaxPathBytes]) {
  if (Program.find('/') != std::string_view::npos) return JoinPathInto("", Program, Path);
  char Default[256];
  const char* List = std::getenv("PATH");
  if (List == nullptr) {
    const size_t Size = confstr(_CS_PATH, Default, sizeof Default);
    if (Size == 0 || Size > sizeof Default) return false;
    List = Default;
  }
  return ForEachPathEntry(List, [&](std::string_view Entry) {
    if (!JoinPathInto(Entry, Program, Path)) return false;
    struct stat Info {};
    if (stat(Path, &Info) != 0 || !S_ISREG(Info.st_mode)) return false;
    return access(Path, X_OK) == 0;
  });
}

// Waits for the child Child and returns its wait status, or -1 when it cannot be waited for. A wait
// that a signal handler interrupts fails although the child is still there; a probe that does not
// block and does not reap tells that case from a child that is no longer ours (for instance one
// already reaped by the caller's own SIGCHLD handling), which must not be waited for forever.
//
// A stop request ends the wait: the child is then left to finish on its own (its parent is gone by
// the time it ends, so the system reaps it), and the result is -1. The wait for its end is a poll
// of a process descriptor beside the stop request; where the system has none, the end is looked
// for between slices of waiting for a stop request.
int WaitForChild(pid_t Child) {
  const int Handle = static_cast<int>(syscall(SYS_pidfd_open, Child, 0));
  while (true) {
    if (Handle >= 0) {
      if (!WaitReadableUnlessStopped(Handle)) {
        close(Handle);
        return -1;
      }
    } else if (StopRequested()) {
      return -1;
    } else {
      int Status = 0;
      const pid_t Ended = waitpid(Child, &Status, WNOHANG);
      if (Ended == Child) return Status;
      if (Ended < 0 && !LastCallInterrupted()) return -1;
      pollfd Stop = {StopHandle(), POLLIN, 0};
      (void)poll(&Stop, Stop.fd >= 0 ? 1 : 0, ChildSlice_ms);
      continue;
    }
    int Status = 0;
    if (waitpid(Child, &Status, 0) == Child) {
      close(Handle);
      return Status;
    }
    siginfo_t Info{};
    if (waitid(P_PID, static_cast<id_t>(Child), &Info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      close(Handle);
      return -1;
    }
  }
}

// Writes Input's pieces into Fd, the write end of the child's standard input, until the last one,
// until the child stops reading, or until a stop request: a child that takes its time to read
// must not hold the program, so each write waits for room in the pipe beside the stop request and
// writes only what fits. SIGPIPE is held back from this thread meanwhile, and one it raised is
// taken before it is let through again.
void FeedChild(int Fd, const ChildInput& Input) {
  const int Flags = fcntl(Fd, F_GETFL);
  if (Flags < 0 || fcntl(Fd, F_SETFL, Flags | O_NONBLOCK) != 0) return;
  sigset_t Pipe;
  sigset_t Before;
  sigemptyset(&Pipe);
  sigaddset(&Pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &Pipe, &Before);
  bool Broken = false;
  size_t Count = 0;
  for (const uint8_t* Piece; !Broken && (Piece = Input.Next(Input.Context, Count)) != nullptr;) {
    while (Count > 0) {
      if (!WaitWritableUnlessStopped(Fd)) {
        Broken = true;
        break;
      }
      const ssize_t Written = write(Fd, Piece, Count);
      if (Written < 0 && LastCallInterrupted()) continue;
      if (Written <= 0) {
        Broken = true;
        break;
      }
      Piece += Written;
      Count -= static_cast<size_t>(Written);
    }
  }
  if (Broken && !sigismember(&Before, SIGPIPE)) {
    const timespec NoWait{};
    while (sigtimedwait(&Pipe, nullptr, &NoWait) == SIGPIPE) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &Before, nullptr);
}

// Redirects descriptor Fd of the child to /dev/null.
bool AddNullRedirect(posix_spawn_file_actions_t& Actions, int Fd, int Flags) {
  return posix_spawn_file_actions_addopen(&Actions, Fd, "/dev/null", Flags, 0) == 0;
}

// Sixteen bytes as one vector; the compiler turns the comparison below into a few SIMD
// instructions where the machine has them, and into word operations where it has not.
using Block = uint8_t __attribute__((vector_size(16)));

// Copies From[0, Count) to To up to the first tab; returns the bytes copied (Count when there is no
// tab). Sixteen bytes go at a time while no tab is among them, so a line costs one pass, and a
// short one no calls.
size_t CopyUpToTab(const uint8_t* From, size_t Count, uint8_t* To) {
  size_t Done = 0;
  while (Count - Done >= sizeof(Block)) {
    Block Bytes;
    std::memcpy(&Bytes, From + Done, sizeof Bytes);
    const auto Tabs = Bytes == '\t';
    uint64_t Halves[2];
    std::memcpy(Halves, &Tabs, sizeof Halves);
    if ((Halves[0] | Halves[1]) != 0) break;
    std::memcpy(To + Done, &Bytes, sizeof Bytes);
    Done += sizeof(Block);
  }
  while (Done < Count && From[Done] != '\t') {
    To[Done] = From[Done];
    ++Done;
  }
  return Done;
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

size_t ExpandTabs(const uint8_t* Text, size_t Length, uint8_t* Out, size_t Limit, int TabSize) {
  const size_t Stop = TabSize < 1 ? 1 : static_cast<size_t>(TabSize);
  // A tab from this output length on would reach beyond the last column a line can have.
  const size_t LastTabLength = Stop <= MaxExpandedLine ? MaxExpandedLine + 1 - Stop : 0;
  // Expansion only ever appends to Out, and which rule applies next depends on the output length
  // so far, never on what comes after it; a run that ends earlier at Limit has therefore written
  // exactly the first Limit characters of the full expansion.
  const size_t Last = Limit < MaxExpandedLine ? Limit : MaxExpandedLine;
  const uint8_t* P = Text;
  const uint8_t* const End = Text + Length;
  size_t OutLength = 0;
  // Text runs between tabs go across whole; only as much of the input is looked at as could still
  // fit.
  while (P < End && OutLength < Last) {
    const size_t Room = Last - OutLength;
    const size_t Scan = static_cast<size_t>(End - P) < Room ? static_cast<size_t>(End - P) : Room;
    const size_t Run = CopyUpToTab(P, Scan, Out + OutLength);
    OutLength += Run;
    if (Run == Scan || OutLength >= LastTabLength) break;  // no tab within reach, or no room for one
    const uint8_t* const Tab = P + Run;
    const size_t Next = (OutLength / Stop + 1) * Stop;
    const size_t NewLength = Next < Last ? Next : Last;
    std::memset(Out + OutLength, ' ', NewLength - OutLength);
    OutLength = NewLength;
    P = Tab + 1;
  }
  return OutLength;
}

uint8_t UpCase(uint8_t C) { return UpCaseTable[C]; }

int RunProgram(const std::string& Program, const std::vector<std::string>& Args, const ChildInput* Input) {
  if (Program.empty() || Program.find('\0') != std::string::npos) return -1;
  if (Args.size() > MaxProgramArgs) return -1;
  char Path[MaxPathBytes];
  if (!ResolveProgram(Program, Path)) return -1;

  char* Argv[MaxProgramArgs + 2];
  size_t Count = 0;
  Argv[Count++] = const_cast<char*>(Program.c_str());
  for (const std::string& Arg : Args) Argv[Count++] = const_cast<char*>(Arg.c_str());
  Argv[Count] = nullptr;

  posix_spawn_file_actions_t Actions;
  if (posix_spawn_file_actions_init(&Actions) != 0) return -1;
  posix_spawnattr_t Attributes;
  if (posix_spawnattr_init(&Attributes) != 0) {
    posix_spawn_file_actions_destroy(&Actions);
    return -1;
  }

  // The child starts as a freshly run program would: no signal blocked, every signal at its
  // default action, whatever handlers, ignores or masks the caller has set up for itself.
  sigset_t NoSignals;
  sigset_t AllSignals;
  sigemptyset(&NoSignals);
  sigfillset(&AllSignals);
  // Both ends are closed in the child at exec; the read end's copy on standard input stays.
  int Pipe[2] = {-1, -1};
  bool Ready = Input == nullptr || pipe2(Pipe, O_CLOEXEC) == 0;
  Ready = Ready &&
          (Input == nullptr ? AddNullRedirect(Actions, STDIN_FILENO, O_RDONLY)
                            : posix_spawn_file_actions_adddup2(&Actions, Pipe[0], STDIN_FILENO) == 0) &&
          AddNullRedirect(Actions, STDOUT_FILENO, O_WRONLY) &&
          AddNullRedirect(Actions, STDERR_FILENO, O_WRONLY) &&
          posix_spawnattr_setsigmask(&Attributes, &NoSignals) == 0 &&
          posix_spawnattr_setsigdefault(&Attributes, &AllSignals) == 0 &&
          posix_spawnattr_setflags(&Attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;

  pid_t Child = -1;
  if (Ready && posix_spawn(&Child, Path, &Actions, &Attributes, Argv, environ) != 0) {
    Child = -1;
  }
  posix_spawnattr_destroy(&Attributes);
  posix_spawn_file_actions_destroy(&Actions);
  if (Pipe[0] >= 0) close(Pipe[0]);
  if (Pipe[1] >= 0) {
    if (Child > 0) FeedChild(Pipe[1], *Input);
    close(Pipe[1]);
  }
  if (Child <= 0) return -1;

  const int Status = WaitForChild(Child);
  if (Status < 0 || !WIFEXITED(Status)) return -1;
  return WEXITSTATUS(Status);
}

}  // namespace platform
