/*
 * Plays back a script of input: the Queue calls append events, and WaitEvent hands them out from
 * the front in the order they were queued. Update only notes that something changed, and Present
 * counts a showing when that note is set, so several updates before one Present count once.
 */
#include "platform/input/memorydevice.h"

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

bool MemoryDevice::Open(int Width, int Height) {
  if (Refuses) return false;
  Opened = true;
  Changed = false;
  Width_px = Width;
  Height_px = Height;
  return true;
}

void MemoryDevice::Close() { Opened = false; }

void MemoryDevice::SetTitle(std::string_view Title) { TitleText = Title; }

void MemoryDevice::Update(const uint8_t*, int, int) { Changed = true; }

void MemoryDevice::Present() {
  if (!Changed) return;
  Changed = false;
  ++PresentCount;
}

bool MemoryDevice::WaitEvent(DeviceEvent& Event, int) {
  if (Events.empty()) {
    Event = {DeviceEventKind::Quit, 0, 0};
    return true;
  }
  Event = Events.front();
  // A quit stays at the front, so each later wait reports it again and events queued behind it are
  // not reached.
  if (Event.Kind != DeviceEventKind::Quit) Events.pop_front();
  return true;
}

}  // namespace platform
