/*
 * Plays a queued script of events to its reader and keeps drawn text as a plane of cells, ignoring
 * the pixels. The Queue methods append to one deque, and WaitEvent reads from its front. For a
 * resize, WaitEvent notes the size, WantedSize reports it and Resize applies it. Open or Resize
 * must size the plane before Update copies into it.
 */
#include "platform/memorydevice/memorydevice.h"

#include <algorithm>

namespace platform {

MemoryDevice::MemoryDevice(bool HasMouse) : Mouse(HasMouse) {}

void MemoryDevice::QueueKey(KeyCode Code) { Events.push_back({DeviceEventKind::Key, Code, 0}); }

void MemoryDevice::QueueKeys(std::initializer_list<KeyCode> Codes) {
  for (KeyCode Code : Codes) QueueKey(Code);
}

void MemoryDevice::QueueButtons(uint8_t Mask) {
  QueueButtonState(Mask);
  QueueButtonState(0);
}

void MemoryDevice::QueueButtonState(uint8_t Mask) { Events.push_back({DeviceEventKind::Buttons, 0, Mask}); }

void MemoryDevice::QueueQuit() { Events.push_back({DeviceEventKind::Quit, 0, 0}); }

void MemoryDevice::QueueResize(int Width, int Height) {
  Events.push_back({DeviceEventKind::Resize, 0, 0, Width, Height});
}

bool MemoryDevice::Open(int Width, int Height) {
  if (Refuses) return false;
  Opened = true;
  Changed = false;
  Width_px = Width;
  Height_px = Height;
  WantedWidth_px = WantedHeight_px = 0;
  // Rounds up, so a partly covered cell counts: a width of 2 * Cell_px + 1 gives 3 columns.
  CellColumns = (Width + Cell_px - 1) / Cell_px;
  CellRows = (Height + Cell_px - 1) / Cell_px;
  Plane.assign(static_cast<size_t>(CellColumns) * CellRows, TextCell{});
  return true;
}

void MemoryDevice::Close() { Opened = false; }

void MemoryDevice::SetTitle(std::string_view Title) { TitleText = Title; }

void MemoryDevice::Update(const uint8_t*, const TextCell* Cells, int FirstRow_px, int LastRow_px) {
  Changed = true;
  // Cells is the whole plane, not just the changed part, so one offset serves source and target.
  // Both pixel rows are inclusive and widen to full cell rows.
  const size_t From = static_cast<size_t>(FirstRow_px / Cell_px) * CellColumns;
  const size_t To = static_cast<size_t>(LastRow_px / Cell_px + 1) * CellColumns;
  std::copy(Cells + From, Cells + To, Plane.begin() + From);
}

std::string MemoryDevice::RowChars(int Row, int Col, int Count) const {
  if (Count < 0) Count = CellColumns - Col;
  std::string Text;
  for (int C = Col; C < Col + Count; ++C) Text += static_cast<char>(CellAt(C, Row).Char);
  return Text;
}

void MemoryDevice::Present() {
  if (!Changed) return;
  Changed = false;
  ++PresentCount;
}

bool MemoryDevice::WaitEvent(DeviceEvent& Event, int Timeout_ms) {
  // A zero timeout returns before the exchange, so a look that does not wait leaves the wake
  // pending for the next real wait.
  if (Events.empty()) {
    // Events go before a wake, as on the window.
    if (Timeout_ms == 0 || Woken.exchange(false)) return false;
    Event = {DeviceEventKind::Quit, 0, 0};
    return true;
  }
  Event = Events.front();
  // A Quit stays at the front, so each later call gives it again and events queued behind it are
  // not reached.
  if (Event.Kind != DeviceEventKind::Quit) Events.pop_front();
  if (Event.Kind == DeviceEventKind::Resize) {
    WantedWidth_px = Event.Width_px;
    WantedHeight_px = Event.Height_px;
  }
  return true;
}

bool MemoryDevice::WantedSize(int& Width, int& Height) {
  if (WantedWidth_px == 0) return false;
  Width = WantedWidth_px;
  Height = WantedHeight_px;
  return true;
}

bool MemoryDevice::Resize(int Width, int Height) {
  if (!Opened) return false;
  Width_px = Width;
  Height_px = Height;
  CellColumns = (Width + Cell_px - 1) / Cell_px;
  CellRows = (Height + Cell_px - 1) / Cell_px;
  Plane.assign(static_cast<size_t>(CellColumns) * CellRows, TextCell{});
  // The blanked plane counts as new, so the next Present is counted even without an Update.
  Changed = true;
  return true;
}

}  // namespace platform
