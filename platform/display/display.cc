#include "platform/display/display.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/graph/graph.h"
#include "platform/input/device.h"
#include "platform/input/inputlink.h"
#include "platform/os/status.h"
#include "platform/terminal/termdevice.h"
#include "platform/window/sdldevice.h"

namespace platform {
namespace {

// A variable that is set but empty counts as unset.
bool Set(const char* Name) {
  const char* Value = std::getenv(Name);
  return Value != nullptr && Value[0] != '\0';
}

char Reason[1024] = "";

// Notes why neither display opened: the window's side, then the terminal's.
void NoteNoDisplay(const char* Window, const char* Terminal) {
  std::snprintf(Reason, sizeof Reason, "no display (%s) and %s", Window, Terminal);
}

}  // namespace

Device* OpenDisplay(int& Width_px, int& Height_px) {
  Reason[0] = '\0';
  // Without a display SDL could still take over a Linux console or draw where nobody sees it.
  const char* NoWindow = "DISPLAY is not set";
  if (Set("DISPLAY") || Set("WAYLAND_DISPLAY")) {
    Device* Window = WindowDevice();
    if (Window != nullptr && Window->Open(Width_px, Height_px)) return Window;
    NoWindow = WindowFailure();
  }
  if (const char* NoTerminal = TerminalUnusableReason()) {
    NoteNoDisplay(NoWindow, NoTerminal);
    return nullptr;
  }
  int TermWidth_px = 0, TermHeight_px = 0;
  if (!TerminalScreenSize(TermWidth_px, TermHeight_px)) {
    NoteNoDisplay(NoWindow, "the terminal's size cannot be read");
    return nullptr;
  }
  Device* Terminal = TerminalDevice();
  errno = 0;
  if (!Terminal->Open(TermWidth_px, TermHeight_px)) {
    // The system's reason where a call gave one (no descriptor or memory left).
    const int Number = LastSystemErrorNumber();
    char Why[256] = "the terminal cannot be opened";
    if (Number != 0)
      std::snprintf(Why, sizeof Why, "the terminal cannot be opened: %s", SystemErrorText(Number));
    NoteNoDisplay(NoWindow, Why);
    return nullptr;
  }
  Width_px = TermWidth_px;
  Height_px = TermHeight_px;
  return Terminal;
}

const char* NoDisplayReason() { return Reason; }

void JoinDisplay() {
  // Positional: the order follows DeviceHooks, OpenDefault, Opened, Closing.
  static constexpr graph::DeviceHooks Hooks{OpenDisplay, AttachInput, DetachInput};
  graph::UseDeviceHooks(Hooks);
}

}  // namespace platform
