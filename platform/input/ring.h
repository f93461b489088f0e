// A fixed ring of Slots elements, for a queue that must not allocate: the input layer's codes and a
// device's events. A full ring drops the element it is given: a runaway source must not eat memory,
// and every reader takes far fewer than a ring holds. Not thread-safe: a ring filled from another
// thread is guarded by its owner's lock.
#ifndef QUILBY_PLATFORM_INPUT_RING_H_
#define QUILBY_PLATFORM_INPUT_RING_H_

#include <cstddef>

#include "platform/input/device.h"

namespace platform {

template <typename Element, size_t Slots>
struct Ring {
  static constexpr size_t Capacity = Slots;
  Element Elements[Slots] = {};
  size_t First = 0;  // the oldest element
  size_t Count = 0;
};

template <typename Element, size_t Slots>
void ClearRing(Ring<Element, Slots>& R) {
  R.First = R.Count = 0;
}

template <typename Element, size_t Slots>
bool RingEmpty(const Ring<Element, Slots>& R) {
  return R.Count == 0;
}

// How many more elements the ring takes.
template <typename Element, size_t Slots>
size_t RingRoom(const Ring<Element, Slots>& R) {
  return Slots - R.Count;
}

template <typename Element, size_t Slots>
void AddToRing(Ring<Element, Slots>& R, const Element& E) {
  if (R.Count == Slots) return;
  R.Elements[(R.First + R.Count) % Slots] = E;
  ++R.Count;
}

// The element Index places after the oldest, left in the ring (Index below the count).
template <typename Element, size_t Slots>
const Element& RingAt(const Ring<Element, Slots>& R, size_t Index) {
  return R.Elements[(R.First + Index) % Slots];
}

// The oldest element, taken out of the ring; false when it is empty.
template <typename Element, size_t Slots>
bool TakeFromRing(Ring<Element, Slots>& R, Element& E) {
  if (R.Count == 0) return false;
  E = R.Elements[R.First];
  R.First = (R.First + 1) % Slots;
  --R.Count;
  return true;
}

// A device's events as it made them and the input layer has not yet read them.
using EventRing = Ring<DeviceEvent, 1024>;

}  // namespace platform

#endif  // QUILBY_PLATFORM_INPUT_RING_H_
