// The window module: the SDL2 window device built as a module of its own (quilby-window.so), which
// the program loads at run time only when a window is to be opened, so that a run in the terminal
// maps neither SDL nor the libraries it pulls in.
//
// The module holds no state that belongs to the whole process: the exit work and the stop request
// are the program's, and the memory limits are measured by it. The program hands the module a
// table of those functions when it asks for the device, through the module's one entry point;
// both sides compile against this header, so that a changed signature fails the build. Code with
// no state of its own (threads and locks, the PC character set, the key table, the frame pacer)
// is built into the module.
#ifndef QUILBY_PLATFORM_WINDOW_WINDOWMODULE_H_
#define QUILBY_PLATFORM_WINDOW_WINDOWMODULE_H_

#include <cstdint>

namespace platform {

class Device;

// The program's functions that the module calls (platform/os/process.h, memory.h), and where it
// tells why a window did not open (the words after "cannot open a window: "), which the program
// says only when no other display can be had either (sdldevice.h).
struct WindowHost {
  bool (*AddExitWork)(void (*Work)(), bool SignalSafe);
  void (*RequestStop)();
  int64_t (*AddressSpaceHeadroom)();
  int64_t (*DataHeadroom)();
  void (*NoteFailure)(const char* Reason);
};

}  // namespace platform

// The module's one entry point: the process's window device, made on the first call, which keeps
// Host (it must live to the end of the process). Null when there is no memory for it.
extern "C" platform::Device* QuilbyWindowModuleDevice(const platform::WindowHost* Host);

// Its name as the loader looks it up.
#define QUILBY_WINDOW_MODULE_ENTRY "QuilbyWindowModuleDevice"

#endif  // QUILBY_PLATFORM_WINDOW_WINDOWMODULE_H_
