#include "varray/page_cache.h"

#include <cstring>

#include "platform/file.h"
#include "platform/status.h"
#include "varray/report.h"
#include "varray/swap_file.h"

namespace varray {

bool RangeChecks = false;

namespace {

// The victim for a new page: the first free slot, else the least recently used one.
uint16_t ChooseVictim(const VArray* A) {
  uint16_t Candidate = 0;
  uint16_t Bound = 0xFFFF;
  for (uint16_t S = 0; S < A->SlotCount; ++S) {
    const PageSlot* Slot = A->Slots[S];
    if (!Slot->InUse) return S;
    if (Slot->Stamp < Bound) {
      Candidate = S;
      Bound = Slot->Stamp;
    }
  }
  return Candidate;
}

// The slot holding the page of (Row, Col), loaded if need be, and the element's offset in it; NoSlot
// when the indexes are out of range (with RangeChecks on) or the page cannot be loaded.
uint16_t Locate(VArray* A, uint16_t Row, uint16_t Col, uint32_t& Offset) {
  const VArrayHeader& H = A->Header;
  if (RangeChecks) {
    if (uint32_t{Row} >= uint32_t{H.RowsPerPage} * H.PagesDown) {
      ReportError(RowOutOfRange);
      return NoSlot;
    }
    if (uint32_t{Col} >= uint32_t{H.ColsPerPage} * H.PagesAcross) {
      ReportError(ColumnOutOfRange);
      return NoSlot;
    }
  }
  const uint16_t Page = static_cast<uint16_t>(Row / H.RowsPerPage + (Col / H.ColsPerPage) * H.PagesDown);
  Offset = (static_cast<uint32_t>(Col % H.ColsPerPage) * H.RowsPerPage + Row % H.RowsPerPage) * H.ElementSize;
  uint16_t S = A->SlotOfPage[Page];
  if (S == NoSlot) S = LoadPage(A, Page);
  return S;
}

// Moves the clock for an access to slot S and stamps the slot with it.
void Touch(VArray* A, uint16_t S) {
  if (++A->UseClock == 0) ClearStamps(A);
  A->Slots[S]->Stamp = A->UseClock;
}

}  // namespace

void ClearStamps(VArray* A) {
  for (uint16_t S = 0; S < A->SlotCount; ++S) A->Slots[S]->Stamp = 0;
}

void ForgetArray(const VArray*) {}

bool WritePage(VArray* A, uint16_t Slot, uint16_t Page) {
  if (A->PageOffset[Page] == 0) {
    A->PageOffset[Page] = A->Header.NextFree;
    A->Header.NextFree += A->Header.PageBytes;
    if (WriteThrough && !WriteHeader(A)) return false;
  }
  PageSlot* S = A->Slots[Slot];
  if (!platform::SeekFile(A->SwapFile, A->PageOffset[Page]) ||
      platform::WriteFile(A->SwapFile, S->Data, A->Header.PageBytes) != A->Header.PageBytes) {
    platform::IoResult();
    ReportError(FileWriteError);
    return false;
  }
  S->Dirty = false;
  if (WriteThrough) CommitFile(A);
  return true;
}

uint16_t LoadPage(VArray* A, uint16_t Page) {
  const uint16_t Victim = ChooseVictim(A);
  PageSlot* Slot = A->Slots[Victim];
  if (Slot->InUse) {
    if (Slot->Dirty && !WritePage(A, Victim, Slot->Page)) return NoSlot;
    A->SlotOfPage[Slot->Page] = NoSlot;
  }
  if (A->PageOffset[Page] != 0) {
    if (!platform::SeekFile(A->SwapFile, A->PageOffset[Page]) ||
        platform::ReadFile(A->SwapFile, Slot->Data, A->Header.PageBytes) != A->Header.PageBytes) {
      platform::IoResult();
      // The slot's old page is already unmapped and its Data may be half overwritten: the slot
      // becomes free, so that no two slots can ever claim one page.
      Slot->InUse = false;
      Slot->Dirty = false;
      ReportError(FileReadError);
      return NoSlot;
    }
  }
  A->SlotOfPage[Page] = Victim;
  Slot->InUse = true;
  Slot->Dirty = false;
  Slot->Page = Page;
  return Victim;
}

void GetElement(VArray* A, uint16_t Row, uint16_t Col, void* Buffer) {
  uint32_t Offset = 0;
  const uint16_t S = Locate(A, Row, Col, Offset);
  if (S == NoSlot) return;
  Touch(A, S);
  std::memcpy(Buffer, A->Slots[S]->Data + Offset, A->Header.ElementSize);
}

void PutElement(VArray* A, uint16_t Row, uint16_t Col, const void* Buffer) {
  uint32_t Offset = 0;
  const uint16_t S = Locate(A, Row, Col, Offset);
  if (S == NoSlot) return;
  Touch(A, S);
  A->Slots[S]->Dirty = true;
  std::memcpy(A->Slots[S]->Data + Offset, Buffer, A->Header.ElementSize);
}

}  // namespace varray
