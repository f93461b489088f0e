// Finds the window module and asks it for the window device. The module is looked for next to the
// running program (where the build and a plain copy put it), then where an install puts it
// relative to the program (bin/../lib/quilby, so that an install under any prefix, or a package,
// loads its own module), then in the build tree that made the program (for tests, whose programs
// lie in other folders), then where an install under the configured prefix puts it. A module
// that cannot be found or loaded means that no window can be opened: the reason is kept
// (WindowFailure) and the display choice goes on to the terminal.
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>

#include "platform/os/memory.h"
#include "platform/os/process.h"
#include "platform/window/sdldevice.h"
#include "platform/window/windowmodule.h"

namespace platform {
namespace {

constexpr char ModuleName[] = "quilby-window.so";

// A path made in place: the loader runs at start-up, where a failed allocation must not end the
// program, and a path too long for PATH_MAX is no path to try.
struct FixedPath {
  char Text[PATH_MAX];
  bool Fits = true;
};

void SetPath(FixedPath& Path, const char* First, const char* Second = "") {
  const size_t A = std::strlen(First), B = std::strlen(Second);
  Path.Fits = A + B < sizeof Path.Text;
  if (!Path.Fits) return;
  std::memcpy(Path.Text, First, A);
  std::memcpy(Path.Text + A, Second, B + 1);
}

// Why no module could be loaded, cut to the room there is.
void NoteReason(FixedPath& Reason, const char* First, const char* Second = "") {
  size_t Length = 0;
  for (const char* Part : {First, Second})
    for (; *Part != '\0' && Length + 1 < sizeof Reason.Text; ++Part) Reason.Text[Length++] = *Part;
  Reason.Text[Length] = '\0';
}

// The directory of the running program, with its last slash; empty when it cannot be read.
void ProgramDirectory(FixedPath& Directory) {
  Directory.Text[0] = '\0';
  const ssize_t Length = readlink("/proc/self/exe", Directory.Text, sizeof(Directory.Text) - 1);
  if (Length <= 0) return;
  Directory.Text[Length] = '\0';
  char* Slash = std::strrchr(Directory.Text, '/');
  if (Slash == nullptr)
    Directory.Text[0] = '\0';
  else
    Slash[1] = '\0';
}

Device* Loaded = nullptr;
bool Tried = false;

// The last failure's words, from the loader or the module; the module writes it only while the
// program's thread waits for the window to open.
FixedPath Failure;

void NoteFailure(const char* Reason) { NoteReason(Failure, Reason); }

// What the module calls of the program's; the module keeps it to the end.
constexpr WindowHost Host{AddExitWork, RequestStop, AddressSpaceHeadroom, DataHeadroom, NoteFailure};

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// D-Bus, which SDL opens for the desktop's services, and SDL's own per-thread and per-process
// state keep allocations to the end of the process by design.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\nleak:libSDL2-2.0.so\n"; }
// The list of suppressions used would otherwise be printed at every end, after the program's own
// last line; a real leak is still reported in full.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif

Device* WindowDevice() {
  if (Tried) return Loaded;
  Tried = true;
  static FixedPath Beside, Paths[4];
  static FixedPath Reason;
  NoteReason(Reason, "no window module");
  ProgramDirectory(Beside);
  SetPath(Paths[0], Beside.Text, ModuleName);
  SetPath(Paths[1], Beside.Text, QUILBY_WINDOW_MODULE_FROM_PROGRAM);
  SetPath(Paths[2], QUILBY_WINDOW_MODULE_BUILT);
  SetPath(Paths[3], QUILBY_WINDOW_MODULE_INSTALLED);
  for (size_t I = 0; I < 4; ++I) {
    const FixedPath& Path = Paths[I];
    if (!Path.Fits || (I < 2 && Beside.Text[0] == '\0') || access(Path.Text, R_OK) != 0) continue;
    // Never closed: the window's thread and SDL live until the process ends.
    void* Module = dlopen(Path.Text, RTLD_NOW | RTLD_LOCAL);
    if (Module == nullptr) {
      const char* Error = dlerror();
      NoteReason(Reason, Error != nullptr ? Error : Path.Text);
      continue;
    }
    auto* Entry =
        reinterpret_cast<decltype(&QuilbyWindowModuleDevice)>(dlsym(Module, QUILBY_WINDOW_MODULE_ENTRY));
    if (Entry == nullptr) {
      NoteReason(Reason, Path.Text, ": no entry point");
      continue;
    }
    Loaded = Entry(&Host);
    return Loaded;
  }
  NoteFailure(Reason.Text);
  return nullptr;
}

const char* WindowFailure() { return Failure.Text; }

}  // namespace platform
