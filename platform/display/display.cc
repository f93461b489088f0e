/*
 * Tries the window first and the terminal second, and registers that choice with the graphics
 * library, together with the input layer's attach and detach functions; no device opens until the
 * library calls the hook.
 */
#include "platform/display/display.h"

#include <cstdlib>

#include "platform/graph/graph.h"
#include "platform/input/device.h"
#include "platform/input/inputlink.h"
#include "platform/terminal/termdevice.h"
#include "platform/window/sdldevice.h"

namespace platform {
namespace {

// A variable that is set but empty counts as unset.
bool Set(const char* Name) {
  const char* Value = std::getenv(Name);
  return Value != nullptr && Value[0] != '\0';
}

}  // namespace

Device* OpenDisplay(int& Width_px, int& Height_px) {
  // Without a display SDL could still take over a Linux console or draw where nobody sees it.
  if (Set("DISPLAY") || Set("WAYLAND_DISPLAY")) {
    Device* Window = WindowDevice();
    if (Window != nullptr && Window->Open(Width_px, Height_px)) return Window;
  }
  // The terminal's size stays in locals until Open succeeds, so a failure here leaves the caller's
  // values alone.
  int TermWidth_px = 0, TermHeight_px = 0;
  if (!TerminalUsable() || !TerminalScreenSize(TermWidth_px, TermHeight_px)) return nullptr;
  Device* Terminal = TerminalDevice();
  if (!Terminal->Open(TermWidth_px, TermHeight_px)) return nullptr;
  Width_px = TermWidth_px;
  Height_px = TermHeight_px;
  return Terminal;
}

void JoinDisplay() {
  // Positional: the order follows DeviceHooks, OpenDefault, Opened, Closing.
  static constexpr graph::DeviceHooks Hooks{OpenDisplay, AttachInput, DetachInput};
  graph::UseDeviceHooks(Hooks);
}

}  // namespace platform
