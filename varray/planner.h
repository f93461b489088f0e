// Planning an array's page shape from its size and a RAM budget, and the limits a shape must meet.
// Pure arithmetic: no memory, no file, no result code. Every size is computed exactly, in 64 bits.
#ifndef QUILBY_VARRAY_PLANNER_H_
#define QUILBY_VARRAY_PLANNER_H_

#include <cstdint>

namespace varray {

// Bytes of a slot's header, counted in every slot block by the planner (not the record's real size).
constexpr uint64_t SlotHeaderBytes = 6;
// Largest slot block: page bytes and slot header.
constexpr uint64_t MaxSlotBlock = 65519;
// Largest page: MaxSlotBlock less the slot header.
constexpr uint64_t MaxPageBytes = MaxSlotBlock - SlotHeaderBytes;
// Largest page count: a page-offset table of 4-byte entries may not exceed MaxSlotBlock either.
constexpr uint64_t MaxPageCount = MaxSlotBlock / 4;
// Largest padded extent along either axis.
constexpr uint64_t MaxExtent = 65535;
// Bytes each slot costs against the budget when slots are counted.
constexpr int32_t SlotCost = 10;

struct PageShape {
  uint16_t RowsPerPage;
  uint16_t ColsPerPage;
  uint16_t PagesDown;
  uint16_t PagesAcross;
};

// a div b, plus 1 when a mod b is not 0. REQUIRES: b > 0.
uint64_t CeilDiv(uint64_t A, uint64_t B);

// Lowers RamBudget to nine tenths of FreeBytes when that is smaller, then picks the page shape for
// Rows x Cols elements of ElementSize bytes: one page when the array and a slot header fit in half
// the budget (at most MaxSlotBlock), else the fewest equal bands along the rows or the columns,
// whichever wastes fewer places beyond the edge (ties to the rows), whose slot block fits.
// Returns 0 with Shape set, or the code: InvalidLimit for Rows or Cols 0, InvalidElementSize for
// ElementSize 0, InvalidPageIndexSize when no band count gives a block that fits (not even a band
// one row or one column thick). A shape returned may still break the limits of CheckShape: the
// search goes on past MaxPageCount bands and past an extent of MaxExtent until a block fits.
uint16_t PlanShape(uint16_t Rows, uint16_t Cols, uint16_t ElementSize, int32_t& RamBudget, int64_t FreeBytes,
                   PageShape& Shape);

// The first limit the shape breaks, in the order they are tested, or 0: InvalidElementSize,
// InvalidLimit (a zero dimension, then either padded extent above MaxExtent), InvalidPageSize
// (page above MaxPageBytes), InvalidPageIndexSize (page count above MaxPageCount).
uint16_t CheckShape(const PageShape& Shape, uint16_t ElementSize);

// RamBudget div (PageBytes + SlotCost), at most PageCount; 0 or less means no slot fits.
int32_t SlotsFor(int32_t RamBudget, uint16_t PageBytes, uint16_t PageCount);

}  // namespace varray

#endif  // QUILBY_VARRAY_PLANNER_H_
