// Finds the window module and asks it for the window device. The module is looked for next to the
// running program (where the build and a plain copy put it), then where an install puts it
// relative to the program (bin/../lib/quilby, so that an install under any prefix, or a package,
// loads its own module), then in the build tree that made the program (for tests, whose programs
// lie in other folders), then where an install under the configured prefix puts it. A module
// that cannot be found or loaded means that no window can be opened: the reason goes to standard
// error and the display choice goes on to the terminal.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/window/sdldevice.h"
#include "platform/window/windowmodule.h"

namespace platform {
namespace {

constexpr char ModuleName[] = "quilby-window.so";

// The directory of the running program, with its last slash; empty when it cannot be read.
std::string ProgramDirectory() {
  char Path[4096];
  const ssize_t Length = readlink("/proc/self/exe", Path, sizeof(Path) - 1);
  if (Length <= 0) return {};
  const std::string Program(Path, static_cast<size_t>(Length));
  const size_t Slash = Program.rfind('/');
  return Slash == std::string::npos ? std::string() : Program.substr(0, Slash + 1);
}

Device* Loaded = nullptr;
bool Tried = false;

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
  std::string Reason = "no window module";
  const std::string Beside = ProgramDirectory();
  for (const std::string& Path :
       {Beside + ModuleName, Beside.empty() ? Beside : Beside + QUILBY_WINDOW_MODULE_FROM_PROGRAM,
        std::string(QUILBY_WINDOW_MODULE_BUILT), std::string(QUILBY_WINDOW_MODULE_INSTALLED)}) {
    if (Path.empty() || access(Path.c_str(), R_OK) != 0) continue;
    // Never closed: the window's thread and SDL live until the process ends.
    void* Module = dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (Module == nullptr) {
      const char* Error = dlerror();
      Reason = Error != nullptr ? Error : Path;
      continue;
    }
    auto* Entry = reinterpret_cast<Device* (*)()>(dlsym(Module, QUILBY_WINDOW_MODULE_ENTRY));
    if (Entry == nullptr) {
      Reason = Path + ": no entry point";
      continue;
    }
    Loaded = Entry();
    return Loaded;
  }
  std::fprintf(stderr, "quilby: cannot open a window: %s\n", Reason.c_str());
  return nullptr;
}

}  // namespace platform
