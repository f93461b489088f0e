// How the graphics library and the input layer meet: the library opens and closes the device, the
// input layer reads from it. Internal to the platform layer.
#ifndef QUILBY_PLATFORM_INPUT_INPUTLINK_H_
#define QUILBY_PLATFORM_INPUT_INPUTLINK_H_

namespace platform {

class Device;

// Called by InitGraph once Dev is open: the input layer reads from Dev from now on, with an empty
// queue, no quit asked for, and mouse buttons not enabled.
void AttachInput(Device* Dev);
// Called before the device closes: reads no longer touch it and return KeyCtrlBreak at once.
void DetachInput();

// Implemented by the graphics library: shows what has been drawn since the last call, if anything.
// The input layer calls it whenever the program is about to wait for input.
void ShowDrawing();

}  // namespace platform

#endif  // QUILBY_PLATFORM_INPUT_INPUTLINK_H_
