// The window module: the SDL2 window device built as a module of its own (quilby-window.so), which
// the program loads at run time only when a window is to be opened, so that a run in the terminal
// maps neither SDL nor the libraries it pulls in.
//
// The module takes the few platform services it calls (exit work, the stop request, threads, the
// PC character set) from the program that loads it: the program exports them (windowhost.list),
// so that there is one list of exit work for the whole process.
#ifndef QUILBY_PLATFORM_WINDOW_WINDOWMODULE_H_
#define QUILBY_PLATFORM_WINDOW_WINDOWMODULE_H_

namespace platform {
class Device;
}

// The module's one entry point: the process's window device, made on the first call.
extern "C" platform::Device* QuilbyWindowModuleDevice();

// Its name as the loader looks it up.
#define QUILBY_WINDOW_MODULE_ENTRY "QuilbyWindowModuleDevice"

#endif  // QUILBY_PLATFORM_WINDOW_WINDOWMODULE_H_
