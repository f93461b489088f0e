// A device with no window: the screen exists only as the graphics library's framebuffer, and input
// comes from a script of events queued beforehand. Tests run the whole program on it.
//
// The device keeps a copy of the text plane as it was handed over, so that tests read the text that
// was drawn directly.
//
// When the script runs out the device reports that the user closed the screen, so a program that
// waits for more input than the test gave it ends (reads give KeyCtrlBreak) instead of waiting. A
// look that does not wait finds nothing then, as a real device's would while the user types
// nothing; and a wake ends a wait that would have found the script's end, once.
#ifndef QUILBY_PLATFORM_MEMORYDEVICE_MEMORYDEVICE_H_
#define QUILBY_PLATFORM_MEMORYDEVICE_MEMORYDEVICE_H_

#include <atomic>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/input/device.h"
#include "platform/input/input.h"

namespace platform {

class MemoryDevice final : public Device {
 public:
  explicit MemoryDevice(bool HasMouse = true);

  void QueueKey(KeyCode Code);  // one key press
  void QueueKeys(std::initializer_list<KeyCode> Codes);
  void QueueButtons(uint8_t Mask);      // these buttons pressed together, then all released
  void QueueButtonState(uint8_t Mask);  // the buttons held from now on (for combinations)
  void QueueQuit();                     // the window's close
  // The display is resized to Width_px x Height_px, as a terminal is: the screen takes that size
  // once the graphics library asks for it.
  void QueueResize(int Width_px, int Height_px);

  // From now on Open fails, as on a machine with no display.
  void RefuseOpen() { Refuses = true; }

  int Presents() const { return PresentCount; }  // times a Present had something new to show
  bool IsOpen() const { return Opened; }
  int Width() const { return Width_px; }
  int Height() const { return Height_px; }
  const std::string& Title() const { return TitleText; }
  size_t Pending() const { return Events.size(); }  // queued events not yet read

  // The text plane as last handed over: Columns() x Rows() cells.
  int Columns() const { return CellColumns; }
  int Rows() const { return CellRows; }
  const std::vector<TextCell>& Cells() const { return Plane; }
  TextCell CellAt(int Col, int Row) const { return Plane[static_cast<size_t>(Row) * CellColumns + Col]; }
  // The characters of cells Col.. of Row, Count of them (all to the right edge when -1).
  std::string RowChars(int Row, int Col = 0, int Count = -1) const;

  bool Open(int Width_px, int Height_px) override;
  void Close() override;
  bool HasMouse() const override { return Mouse; }
  void SetTitle(std::string_view Title) override;
  void Update(const uint8_t* Pixels, const TextCell* Cells, int FirstRow_px, int LastRow_px) override;
  void Present() override;
  bool WaitEvent(DeviceEvent& Event, int Timeout_ms) override;
  void Wake() override { Woken.store(true); }
  bool WantedSize(int& Width_px, int& Height_px) override;
  bool Resize(int Width_px, int Height_px) override;

 private:
  bool Mouse;
  bool Refuses = false;
  bool Opened = false;
  int Width_px = 0;
  int Height_px = 0;
  int WantedWidth_px = 0;  // the size the last resize taken from the script asks for; 0: none
  int WantedHeight_px = 0;
  int PresentCount = 0;
  bool Changed = false;  // updated since the last present
  int CellColumns = 0;
  int CellRows = 0;
  std::vector<TextCell> Plane;
  std::string TitleText;
  std::deque<DeviceEvent> Events;
  std::atomic<bool> Woken{false};  // set from any thread
};

}  // namespace platform

#endif  // QUILBY_PLATFORM_MEMORYDEVICE_MEMORYDEVICE_H_
