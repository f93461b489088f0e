// How the input layer is joined to a device: the display layer (platform/display/) attaches every
// device the graphics library opens, and the input layer reads from it and asks it to show the
// picture before every wait. Internal to the platform layer.
#ifndef QUILBY_PLATFORM_INPUT_INPUTLINK_H_
#define QUILBY_PLATFORM_INPUT_INPUTLINK_H_

namespace platform {

class Device;

// Called once Dev is open: the input layer reads from Dev from now on, with an empty
// queue, no quit asked for, and mouse buttons not enabled.
void AttachInput(Device* Dev);
// Called before the device closes: reads no longer touch it and return KeyCtrlBreak at once.
void DetachInput();

}  // namespace platform

#endif  // QUILBY_PLATFORM_INPUT_INPUTLINK_H_
