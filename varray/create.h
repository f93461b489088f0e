// Giving back an array's memory, as far as it was allocated.
#ifndef QUILBY_VARRAY_CREATE_H_
#define QUILBY_VARRAY_CREATE_H_

#include <cstdint>

#include "varray/varray.h"

namespace varray {

// How far an array's allocation got; each level includes the ones below it.
enum ReleaseLevel : int {
  ReleaseNothing = 0,
  ReleaseDescriptor = 1,  // the descriptor
  ReleaseSlotOfPage = 2,  // and SlotOfPage
  ReleasePageOffset = 3,  // and PageOffset
  ReleaseSlotTable = 4,   // and the Slots table
  ReleaseSlotBlocks = 5,  // and the slots' memory, when BlockCount is not 0
};

// Stops the array's helper threads, if any, then frees, in this order, the one piece that holds every slot's
// record and page bytes when BlockCount is not 0 (Level 5; BlockCount is the number of slots it holds), the
// Slots table (4), PageOffset (3), SlotOfPage (2) and the descriptor (1), setting each pointer freed to null;
// A becomes null from level 1 on. Closes nothing: the swap file must be dealt with first. Reads only the
// descriptor's shape and Prefault, never the page tables.
void ReleaseVArrayParts(VArray*& A, int Level, uint16_t BlockCount);

}  // namespace varray

#endif  // QUILBY_VARRAY_CREATE_H_
