// The page cache: which page is in which RAM slot, moving pages between the slots and the swap file,
// and the least-recently-used choice of the slot to reuse.
//
// Invariants kept for every array:
//  - SlotOfPage[p] == s (s != NoSlot) exactly when slot s is in use and holds page p, so a page is in
//    at most one slot;
//  - a dirty slot is in use;
//  - an in-use slot's Stamp is the UseClock of its last access, except that all stamps become 0 when
//    the clock wraps.
#ifndef QUILBY_VARRAY_PAGE_CACHE_H_
#define QUILBY_VARRAY_PAGE_CACHE_H_

#include <cstdint>

#include "varray/varray.h"

namespace varray {

// SlotOfPage's entry for a page that is in no slot; also LoadPage's failure.
constexpr uint16_t NoSlot = 0xFFFF;

// Brings Page into a slot and returns the slot: the lowest-numbered free slot, else the in-use slot
// with the smallest Stamp (the lowest-numbered among equals), whose page is written back first when
// dirty. A page never written is not read: the slot keeps the bytes it held.
// Returns NoSlot after reporting FileWriteError (the victim keeps its page, dirty and mapped) or
// FileReadError (the victim is left free and the page unmapped).
uint16_t LoadPage(VArray* A, uint16_t Page);

// Writes slot Slot's Data as the record of Page (the slot's own page), placing the page at NextFree
// on its first write; with WriteThrough on the header is rewritten before a placed page's record and
// the file is committed after it. False after reporting FileWriteError; the slot then stays dirty.
bool WritePage(VArray* A, uint16_t Slot, uint16_t Page);

// Sets every slot's Stamp to 0.
void ClearStamps(VArray* A);

// Drops anything the cache remembers about A, before A's memory is given back.
void ForgetArray(const VArray* A);

}  // namespace varray

#endif  // QUILBY_VARRAY_PAGE_CACHE_H_
