// The display the program shows itself on, and how it meets the input layer.
//
// The graphics library opens whatever device it is given; this layer, above the library and the
// devices, decides which one that is when the program does not choose (a test's memory device is
// chosen with graph::UseDevice), and joins every device the library opens to the input layer, so
// that neither the library nor the input layer knows of the other or of any device.
#ifndef QUILBY_PLATFORM_DISPLAY_DISPLAY_H_
#define QUILBY_PLATFORM_DISPLAY_DISPLAY_H_

namespace platform {

class Device;

// Opens the window (Width_px x Height_px) when DISPLAY or WAYLAND_DISPLAY is set and the window
// opens; otherwise the terminal, when there is one to use (see termdevice.h), at the terminal's
// own size, which then replaces Width_px and Height_px. Null when neither opens.
Device* OpenDisplay(int& Width_px, int& Height_px);

// Why OpenDisplay opened nothing, in words for a line after "quilby: ": "no display (DISPLAY is
// not set) and standard output is not a terminal". Empty while it has not failed. A window that
// does not open while the terminal does is not told: the terminal is the display then.
const char* NoDisplayReason();

// From now on InitGraph opens OpenDisplay's choice when no device was chosen, and the input layer
// reads from every device the graphics library opens, until the library closes it. Call before
// InitGraph; calling again changes nothing.
void JoinDisplay();

}  // namespace platform

#endif  // QUILBY_PLATFORM_DISPLAY_DISPLAY_H_
