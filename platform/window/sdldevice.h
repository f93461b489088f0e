// The window on the desktop: an SDL2 window that shows the framebuffer and delivers the keyboard
// and the mouse. Internal to the platform layer; the graphics library opens it when no other
// device was chosen.
#ifndef QUILBY_PLATFORM_WINDOW_SDLDEVICE_H_
#define QUILBY_PLATFORM_WINDOW_SDLDEVICE_H_

namespace platform {

class Device;

// The process's one window device (closed until the graphics library opens it), from the window
// module (windowmodule.h), loaded on the first call. Null when the module cannot be found or
// loaded: no window can be opened.
Device* WindowDevice();

// Why the last window could not be had (no module, or its Open failed), in words ("DISPLAY :5
// cannot be opened"); empty before any failure. Nothing is written: the window's failure matters
// only when no other display opens.
const char* WindowFailure();

}  // namespace platform

#endif  // QUILBY_PLATFORM_WINDOW_SDLDEVICE_H_
