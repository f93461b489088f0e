// A fixed ring of device events, for a device that queues the events it makes without allocating.
// A full ring drops the event it is given: a runaway source must not eat memory, and the input layer
// keeps far fewer events than the ring holds. Not thread-safe: a device that fills it from another
// thread guards it with its own lock.
#ifndef QUILBY_PLATFORM_INPUT_EVENTRING_H_
#define QUILBY_PLATFORM_INPUT_EVENTRING_H_

#include <cstddef>

#include "platform/input/device.h"

namespace platform {

struct EventRing {
  static constexpr size_t Slots = 1024;
  DeviceEvent Events[Slots];
  size_t First = 0;  // the oldest event
  size_t Count = 0;
};

inline void ClearEvents(EventRing& Ring) { Ring.First = Ring.Count = 0; }

// How many more events the ring takes.
inline size_t EventRoom(const EventRing& Ring) { return EventRing::Slots - Ring.Count; }

inline void AddEvent(EventRing& Ring, const DeviceEvent& Event) {
  if (Ring.Count == EventRing::Slots) return;
  Ring.Events[(Ring.First + Ring.Count) % EventRing::Slots] = Event;
  ++Ring.Count;
}

// The oldest event, taken out of the ring; false when it is empty.
inline bool TakeEvent(EventRing& Ring, DeviceEvent& Event) {
  if (Ring.Count == 0) return false;
  Event = Ring.Events[Ring.First];
  Ring.First = (Ring.First + 1) % EventRing::Slots;
  --Ring.Count;
  return true;
}

}  // namespace platform

#endif  // QUILBY_PLATFORM_INPUT_EVENTRING_H_
