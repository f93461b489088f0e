// The display and input device that the graphics library draws on and the input layer reads from.
//
// A device is a screen of Width x Height pixels of colour indices, with a text plane of one
// character cell per Cell_px x Cell_px pixels, and a source of input events. The graphics library keeps both
// and tells the device which rows changed; the device decides when to put them on the glass, except that
// Present asks for everything updated so far to be shown now (the program is about to wait for input; a
// device with nothing new to show does nothing). Input arrives as raw events: key codes already translated to
// PC BIOS codes, and the set of mouse buttons held after every change. Turning button states into button
// codes, queueing and the order of keys and buttons belong to the input layer.
//
// The window (platform/window/), the text terminal (platform/terminal/) and the memory device for
// tests (platform/memorydevice/) implement this interface. Every member is called on the program's
// thread, except Wake, which any thread may call.
#ifndef QUILBY_PLATFORM_INPUT_DEVICE_H_
#define QUILBY_PLATFORM_INPUT_DEVICE_H_

#include <cstdint>
#include <string_view>

#include "platform/charset/textcell.h"
#include "platform/input/keycode.h"

namespace platform {

// The mouse buttons in a held-button mask.
constexpr uint8_t ButtonMaskLeft = 1, ButtonMaskRight = 2, ButtonMaskCentre = 4;

enum class DeviceEventKind : uint8_t {
  Key,      // Key holds the code
  Buttons,  // Buttons holds the mask of buttons held from now on
  Quit,     // the user closed the screen; the device keeps reporting Quit afterwards
  Resize,   // the screen should take another size (the terminal was resized): WantedSize tells it
};

struct DeviceEvent {
  DeviceEventKind Kind = DeviceEventKind::Key;
  KeyCode Key = 0;
  uint8_t Buttons = 0;
  // With Resize on the memory device: the size its script asks for.
  int Width_px = 0;
  int Height_px = 0;
};

class Device {
 public:
  virtual ~Device() = default;

  // Opens a screen of Width_px x Height_px pixels, all colour 0. False when there is no display to
  // open one on; the device then stays closed.
  virtual bool Open(int Width_px, int Height_px) = 0;
  // Closes the screen; input stops. Closing a closed device does nothing.
  virtual void Close() = 0;
  // True when the device has a pointing device.
  virtual bool HasMouse() const = 0;
  virtual void SetTitle(std::string_view Title) = 0;

  // Rows FirstRow_px..LastRow_px of Pixels changed, and with them the rows of cells FirstRow_px /
  // Cell_px .. LastRow_px / Cell_px of Cells. Pixels is the whole framebuffer, Width_px x Height_px
  // indices row by row; Cells the whole text plane, ceil(Width_px / Cell_px) x ceil(Height_px /
  // Cell_px) cells row by row.
  // Both stay valid while the device is open; a device that shows the screen from another thread
  // copies the rows here.
  virtual void Update(const uint8_t* Pixels, const TextCell* Cells, int FirstRow_px, int LastRow_px) = 0;
  // Shows everything updated so far without delay.
  virtual void Present() = 0;

  // Waits up to Timeout_ms (0: do not wait) for the next input event. False when none came, or
  // when Wake was called meanwhile (a wake that comes before the wait ends the next wait at once).
  virtual bool WaitEvent(DeviceEvent& Event, int Timeout_ms) = 0;
  // Ends a WaitEvent in progress. Safe from any thread, but not from a signal handler.
  virtual void Wake() = 0;

  // A screen whose size follows its display (the terminal's) reports a Resize event when that size
  // changes. WantedSize gives the size the screen should have now (false: the device keeps its
  // size, as the window does, which scales instead); Resize makes the screen that size, all colour
  // 0, for the graphics library to draw again whole. False from Resize: the screen keeps the size
  // it had.
  virtual bool WantedSize(int& /*Width_px*/, int& /*Height_px*/) { return false; }
  virtual bool Resize(int /*Width_px*/, int /*Height_px*/) { return false; }
};

}  // namespace platform

#endif  // QUILBY_PLATFORM_INPUT_DEVICE_H_
