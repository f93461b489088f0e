// Which screen the graphics library opens when the program does not choose one: the window on the
// desktop when there is a graphics display, else the text terminal the program runs in. Internal
// to the platform layer.
#ifndef QUILBY_PLATFORM_GRAPH_DISPLAYCHOICE_H_
#define QUILBY_PLATFORM_GRAPH_DISPLAYCHOICE_H_

namespace platform {

class Device;

// Opens the window (Width_px x Height_px) when DISPLAY or WAYLAND_DISPLAY is set and the window
// opens; otherwise the terminal, when standard input and output are one (see termdevice.h), at the
// terminal's own size, which then replaces Width_px and Height_px. Null when neither opens.
Device* OpenDisplay(int& Width_px, int& Height_px);

}  // namespace platform

#endif  // QUILBY_PLATFORM_GRAPH_DISPLAYCHOICE_H_
