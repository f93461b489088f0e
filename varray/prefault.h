// Making the slots' memory ready before the puts that fill it. The slots' memory is fresh pages, and
// the first write to each costs a page fault; one thread takes them one after another, one for
// every page (4 KB, or 2 MB where the memory is in large pages) of all the slots, which is most of
// what filling a new store costs beyond copying the elements in. Helper threads take those faults
// beside the store's own thread, ahead of it and in the order the store hands out its slots,
// without writing a byte: the memory stays the store's alone.
//
// A store has its helpers from its creation to its disposal. Where no thread can be had, or the
// system cannot prepare memory without writing it, there are none and the store works as without.
#ifndef QUILBY_VARRAY_PREFAULT_H_
#define QUILBY_VARRAY_PREFAULT_H_

#include <cstddef>
#include <cstdint>

#include "varray/varray.h"

namespace varray {

// Starts the helpers for A's slots, whose memory is the Bytes at Memory, slot S's page bytes at
// DataStart + S * DataStride. A->Prefault stays null when the memory is too small to gain from them
// or no thread or record can be had.
void StartPrefault(VArray* A, uint8_t* Memory, size_t Bytes, size_t DataStart, size_t DataStride);

// The store takes slot Slot for a page: the helpers skip the slots before it and may go further.
void NoteSlotTaken(VArray* A, uint16_t Slot);

// Stops the helpers at once, waits for them to end and frees their record; A->Prefault becomes
// null. Nothing when A has none. In a child forked from the process that started them (where they
// do not run) the record is only freed.
void StopPrefault(VArray* A);

}  // namespace varray

#endif  // QUILBY_VARRAY_PREFAULT_H_
