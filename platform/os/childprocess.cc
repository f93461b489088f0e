#include "platform/os/childprocess.h"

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
#include "platform/os/filesearch.h"
#include "platform/os/process.h"
#include "platform/os/status.h"
#include "platform/os/thread.h"

extern char** environ;

namespace platform {
namespace {

// How often a child's end is looked for where the system gives no process descriptor; the
// give-way test is asked as often.
constexpr int ChildSlice_ms = GiveWaySlice_ms;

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
// A stop request, or GiveWay returning true, ends the wait: the child is then left to finish on its
// own (its parent is gone by the time it ends, so the system reaps it), and the result is -1. The
// wait for its end is a poll of a process descriptor beside the stop request; where the system has
// none, the end is looked for between slices of waiting for a stop request.
int WaitForChild(pid_t Child, bool (*GiveWay)()) {
  const int Handle = static_cast<int>(syscall(SYS_pidfd_open, Child, 0));
  while (true) {
    if (Handle >= 0) {
      if (!WaitReadableUnlessStopped(Handle, GiveWay)) {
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
      if (GiveWay != nullptr && GiveWay()) return -1;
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
// until the child stops reading, or until a stop request or GiveWay ends it: a child that takes its
// time to read must not hold the program, so each write waits for room in the pipe beside the stop
// request and writes only what fits, and GiveWay is asked at least every GiveWaySlice_ms also
// while the pipe takes everything at once. SIGPIPE is held back from this thread meanwhile, and one
// it raised is taken before it is let through again. False when a stop request or GiveWay ended it.
bool FeedChild(int Fd, const ChildInput& Input, bool (*GiveWay)()) {
  const int Flags = fcntl(Fd, F_GETFL);
  if (Flags < 0 || fcntl(Fd, F_SETFL, Flags | O_NONBLOCK) != 0) return true;
  sigset_t Pipe;
  sigset_t Before;
  sigemptyset(&Pipe);
  sigaddset(&Pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &Pipe, &Before);
  bool Broken = false;
  bool Stopped = false;  // by a stop request or GiveWay
  int64_t Asked_us = MonotonicNow_us();
  size_t Count = 0;
  for (const uint8_t* Piece; !Broken && (Piece = Input.Next(Input.Context, Count)) != nullptr;) {
    while (Count > 0) {
      if (GiveWay != nullptr && MonotonicNow_us() - Asked_us >= int64_t{GiveWaySlice_ms} * 1000) {
        Asked_us = MonotonicNow_us();
        Stopped = GiveWay();
      }
      if (Stopped || !WaitWritableUnlessStopped(Fd, GiveWay)) {
        Broken = Stopped = true;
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
  return !Stopped;
}

// Redirects descriptor Fd of the child to /dev/null.
bool AddNullRedirect(posix_spawn_file_actions_t& Actions, int Fd, int Flags) {
  return posix_spawn_file_actions_addopen(&Actions, Fd, "/dev/null", Flags, 0) == 0;
}

}  // namespace

int RunProgram(const std::string& Program, const std::vector<std::string>& Args, const ChildInput* Input,
               bool (*GiveWay)()) {
  if (Program.empty() || Program.find('\0') != std::string::npos) return -1;
  if (Args.size() > MaxProgramArgs) return -1;
  char Path[MaxPathBytes];
  if (!ResolveProgram(Program, Path)) return ProgramNotFound;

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
  bool Fed = true;
  if (Pipe[1] >= 0) {
    if (Child > 0) Fed = FeedChild(Pipe[1], *Input, GiveWay);
    close(Pipe[1]);
  }
  // A feed that was stopped leaves the child as the wait would have.
  if (Child <= 0 || !Fed) return -1;

  const int Status = WaitForChild(Child, GiveWay);
  if (Status < 0 || !WIFEXITED(Status)) return -1;
  return WEXITSTATUS(Status);
}

}  // namespace platform
