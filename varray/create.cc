#include "varray/create.h"

#include <cstring>
#include <new>

#include "platform/os/file.h"
#include "platform/os/memory.h"
#include "platform/os/status.h"
#include "varray/page_cache.h"
#include "varray/planner.h"
#include "varray/prefault.h"
#include "varray/report.h"
#include "varray/swap_file.h"
#include "varray/swap_format.h"

namespace varray {
namespace {

// The slots' memory is one piece: every slot's record first, packed, then the slots' page bytes,
// each slot's starting on a cache line.
constexpr size_t DataAlignment = 64;

size_t RecordBytes(const VArray* A) {
  return (sizeof(PageSlot) * A->SlotCount + DataAlignment - 1) / DataAlignment * DataAlignment;
}

size_t DataStride(const VArray* A) {
  return (size_t{A->Header.PageBytes} + DataAlignment - 1) / DataAlignment * DataAlignment;
}

size_t SlotMemoryBytes(const VArray* A) { return RecordBytes(A) + DataStride(A) * A->SlotCount; }

// Marks every page absent and every slot free.
void ResetPageTables(VArray* A) {
  for (uint16_t Page = 0; Page < A->Header.PageCount; ++Page) A->SlotOfPage[Page] = NoSlot;
  for (uint16_t S = 0; S < A->SlotCount; ++S) {
    PageSlot* Slot = A->Slots[S];
    Slot->Page = 0;
    Slot->Stamp = 0;
    Slot->InUse = false;
    Slot->Dirty = false;
  }
}

}  // namespace

void ReleaseVArrayParts(VArray*& A, int Level, uint16_t BlockCount) {
  if (A == nullptr) return;
  ForgetArray(A);
  StopPrefault(A);
  if (Level >= ReleaseSlotBlocks && BlockCount != 0) platform::ReleaseZeroed(A->Slots[0], SlotMemoryBytes(A));
  if (Level >= ReleaseSlotTable) platform::Release(A->Slots, sizeof(PageSlot*) * A->SlotCount);
  if (Level >= ReleasePageOffset) platform::Release(A->PageOffset, sizeof(int32_t) * A->Header.PageCount);
  if (Level >= ReleaseSlotOfPage) platform::Release(A->SlotOfPage, sizeof(uint16_t) * A->Header.PageCount);
  if (Level >= ReleaseDescriptor) platform::Release(A, sizeof(VArray));
}

void CreateVArray(VArray*& A, uint16_t Rows, uint16_t Cols, uint16_t ElementSize, const std::string& SwapName,
                  int32_t RamBudget) {
  PageShape Shape;
  uint16_t Code = PlanShape(Rows, Cols, ElementSize, RamBudget, platform::FreeMemory(), Shape);
  if (Code != 0) {
    ReportError(Code);
    return;
  }
  CreateShapedVArray(A, Shape.RowsPerPage, Shape.ColsPerPage, Shape.PagesDown, Shape.PagesAcross, ElementSize,
                     SwapName, RamBudget);
}

void CreateShapedVArray(VArray*& A, uint16_t RowsPerPage, uint16_t ColsPerPage, uint16_t PagesDown,
                        uint16_t PagesAcross, uint16_t ElementSize, const std::string& SwapName,
                        int32_t RamBudget) {
  const PageShape Shape = {RowsPerPage, ColsPerPage, PagesDown, PagesAcross};
  if (uint16_t Code = CheckShape(Shape, ElementSize); Code != 0) {
    ReportError(Code);
    return;
  }
  const uint16_t PageBytes = static_cast<uint16_t>(RowsPerPage * ColsPerPage * ElementSize);
  const uint16_t PageCount = static_cast<uint16_t>(PagesDown * PagesAcross);
  const int32_t Slots = SlotsFor(RamBudget, PageBytes, PageCount);
  if (Slots < 1) {
    ReportError(NoRamPages);
    return;
  }

  void* Block = platform::Allocate(sizeof(VArray));
  if (Block == nullptr) {
    A = nullptr;
    ReportError(OutOfMemory);
    return;
  }
  A = new (Block) VArray{};
  A->SlotCount = static_cast<uint16_t>(Slots);
  A->UseClock = 0;
  A->Header.RowsPerPage = RowsPerPage;
  A->Header.ColsPerPage = ColsPerPage;
  A->Header.PagesDown = PagesDown;
  A->Header.PagesAcross = PagesAcross;
  A->Header.ElementSize = ElementSize;
  A->Header.PageBytes = PageBytes;
  A->Header.PageCount = PageCount;
  std::memcpy(A->Header.Signature, Signature, SignatureBytes);

  auto Fail = [&A](int Level, uint16_t BlockCount) {
    ReleaseVArrayParts(A, Level, BlockCount);
    ReportError(OutOfMemory);
  };
  A->SlotOfPage = static_cast<uint16_t*>(platform::Allocate(sizeof(uint16_t) * PageCount));
  if (A->SlotOfPage == nullptr) return Fail(ReleaseDescriptor, 0);
  A->PageOffset = static_cast<int32_t*>(platform::Allocate(sizeof(int32_t) * PageCount));
  if (A->PageOffset == nullptr) return Fail(ReleaseSlotOfPage, 0);
  A->Slots = static_cast<PageSlot**>(platform::Allocate(sizeof(PageSlot*) * A->SlotCount));
  if (A->Slots == nullptr) return Fail(ReleasePageOffset, 0);
  // The slots' memory is fresh pages, which hold zeros already: a slot's page bytes need no clearing
  // when it takes its first page. With the records packed together, creation touches one or two
  // pages of it, not one for every slot: each first touch of a page costs a fault, and they would
  // all come before the first screen. The pages are large where the system has them: a 2 MB span
  // then costs one fault, the store's thread's or a helper's, instead of 512.
  uint8_t* SlotMemory = static_cast<uint8_t*>(platform::AllocateZeroedLarge(SlotMemoryBytes(A)));
  if (SlotMemory == nullptr) return Fail(ReleaseSlotTable, 0);
  for (uint16_t S = 0; S < A->SlotCount; ++S) {
    PageSlot* Slot = new (SlotMemory + sizeof(PageSlot) * S) PageSlot;
    Slot->Data = SlotMemory + RecordBytes(A) + DataStride(A) * S;
    Slot->ZeroFrom = 0;
    A->Slots[S] = Slot;
  }
  // From here on, beside the file's creation and then the caller's puts.
  StartPrefault(A, SlotMemory, SlotMemoryBytes(A), RecordBytes(A), DataStride(A));

  A->FileOpen = false;
  if (!platform::CreateFile(A->SwapFile, SwapName)) {
    platform::IoResult();
    ReleaseVArrayParts(A, ReleaseSlotBlocks, A->SlotCount);
    ReportError(FileCreationError);
    return;
  }
  A->FileOpen = true;
  A->Header.NextFree = FirstRecordAt(PageCount);
  for (uint16_t Page = 0; Page < PageCount; ++Page) A->PageOffset[Page] = 0;
  // The tables are made consistent before the header is written, so that an array whose header
  // write failed still has every page absent and every slot free.
  ResetPageTables(A);
  WriteHeader(A);
}

}  // namespace varray
