#include "varray/page_cache.h"

#include <cstring>

#include "platform/os/bytecopy.h"
#include "platform/os/file.h"
#include "platform/os/status.h"
#include "varray/prefault.h"
#include "varray/report.h"
#include "varray/swap_file.h"

namespace varray {

bool RangeChecks = false;
detail::HotPage detail::Hot;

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

using detail::Hot;

// The range test against the padded extent, rows first.
bool CheckIndexes(const VArray* A, uint16_t Row, uint16_t Col) {
  const VArrayHeader& H = A->Header;
  if (uint32_t{Row} >= uint32_t{H.RowsPerPage} * H.PagesDown) {
    ReportError(RowOutOfRange);
    return false;
  }
  if (uint32_t{Col} >= uint32_t{H.ColsPerPage} * H.PagesAcross) {
    ReportError(ColumnOutOfRange);
    return false;
  }
  return true;
}

// Moves the clock for an access to Slot and stamps the slot (marking it dirty when Changes).
inline void Touch(VArray* A, PageSlot* Slot, bool Changes) {
  if (++A->UseClock == 0) ClearStamps(A);
  if (Changes) Slot->Dirty = true;
  Slot->Stamp = A->UseClock;
}

// Where the element (Row, Col) lies in the hot page's slot.
inline uint8_t* HotElement(const VArray* A, uint16_t Row, uint16_t Col) {
  const uint32_t RowInPage = static_cast<uint16_t>(Row - Hot.FirstRow);
  const uint32_t ColInPage = static_cast<uint16_t>(Col - Hot.FirstCol);
  return Hot.Slot->Data + (ColInPage * A->Header.RowsPerPage + RowInPage) * A->Header.ElementSize;
}

// An access the hot page does not serve: the range test, then the element's page found by its
// number and loaded if need be, which makes it the hot page; the clock moved and the slot stamped
// (and marked dirty when Changes). The element's bytes, or null when the access failed.
uint8_t* ColdAccess(VArray* A, uint16_t Row, uint16_t Col, bool Changes) {
  const VArrayHeader& H = A->Header;
  if (RangeChecks && !CheckIndexes(A, Row, Col)) return nullptr;
  const uint16_t Page = static_cast<uint16_t>(Row / H.RowsPerPage + (Col / H.ColsPerPage) * H.PagesDown);
  uint16_t S = A->SlotOfPage[Page];
  if (S == NoSlot) S = LoadPage(A, Page);
  if (S == NoSlot) return nullptr;
  Hot.Array = A;
  Hot.FirstRow = static_cast<uint16_t>(Row - Row % H.RowsPerPage);
  Hot.FirstCol = static_cast<uint16_t>(Col - Col % H.ColsPerPage);
  Hot.Slot = A->Slots[S];
  Touch(A, Hot.Slot, Changes);
  return HotElement(A, Row, Col);
}

// True when the hot page serves an access to (Row, Col) of A: not when the clock is about to wrap
// (which touches every slot). The range checks need no test of their own here: an element of the hot
// page lies inside the padded extent, so they would pass.
inline bool IsHot(const VArray* A, uint16_t Row, uint16_t Col) {
  return A == Hot.Array && static_cast<uint16_t>(Row - Hot.FirstRow) < A->Header.RowsPerPage &&
         static_cast<uint16_t>(Col - Hot.FirstCol) < A->Header.ColsPerPage && A->UseClock != 0xFFFF;
}

// The accesses the hot page does not serve. GetElement and PutElement hand them over as tail calls,
// so that their hot path needs no stack frame and calls nothing but the copy.
[[gnu::noinline]] void ColdGet(VArray* A, uint16_t Row, uint16_t Col, void* Buffer) {
  if (const uint8_t* Element = ColdAccess(A, Row, Col, false))
    std::memcpy(Buffer, Element, A->Header.ElementSize);
}

[[gnu::noinline]] void ColdPut(VArray* A, uint16_t Row, uint16_t Col, const void* Buffer) {
  if (uint8_t* Element = ColdAccess(A, Row, Col, true)) {
    std::memcpy(Element, Buffer, A->Header.ElementSize);
    Hot.Slot->ZeroFrom = A->Header.ElementSize;
  }
}

}  // namespace

void ClearStamps(VArray* A) {
  for (uint16_t S = 0; S < A->SlotCount; ++S) A->Slots[S]->Stamp = 0;
}

void ForgetArray(const VArray* A) {
  if (Hot.Array == A) Hot = detail::HotPage{};
}

bool WritePage(VArray* A, uint16_t Slot, uint16_t Page) {
  if (A->PageOffset[Page] == 0) {
    A->PageOffset[Page] = A->Header.NextFree;
    A->Header.NextFree += A->Header.PageBytes;
    if (WriteThrough && !WriteHeader(A)) {
      // WriteHeader says nothing about a closed file; the page write that needed it has failed.
      if (!A->FileOpen) ReportError(FileWriteError);
      return false;
    }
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
  ForgetArray(A);
  const uint16_t Victim = ChooseVictim(A);
  PageSlot* Slot = A->Slots[Victim];
  if (!Slot->InUse) NoteSlotTaken(A, Victim);
  if (Slot->InUse) {
    if (Slot->Dirty && !WritePage(A, Victim, Slot->Page)) return NoSlot;
    A->SlotOfPage[Slot->Page] = NoSlot;
  }
  if (A->PageOffset[Page] != 0) {
    Slot->ZeroFrom = A->Header.ElementSize;  // the record's bytes, or a part of them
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
  if (!IsHot(A, Row, Col)) return ColdGet(A, Row, Col, Buffer);
  Touch(A, Hot.Slot, false);
  platform::CopyInPieces(static_cast<uint8_t*>(Buffer), HotElement(A, Row, Col), A->Header.ElementSize);
}

void PutElement(VArray* A, uint16_t Row, uint16_t Col, const void* Buffer) {
  if (!IsHot(A, Row, Col)) return ColdPut(A, Row, Col, Buffer);
  Touch(A, Hot.Slot, true);
  platform::CopyInPieces(HotElement(A, Row, Col), static_cast<const uint8_t*>(Buffer), A->Header.ElementSize);
  Hot.Slot->ZeroFrom = A->Header.ElementSize;
}

uint8_t* BeginPutInPlace(VArray* A, uint16_t Row, uint16_t Col, uint16_t& Following) {
  Following = 0;
  uint8_t* Element;
  if (IsHot(A, Row, Col)) {
    Touch(A, Hot.Slot, true);
    Element = HotElement(A, Row, Col);
  } else {
    Element = ColdAccess(A, Row, Col, true);
  }
  if (Element != nullptr) Following = static_cast<uint16_t>(A->Header.RowsPerPage - 1 - (Row - Hot.FirstRow));
  return Element;
}

}  // namespace varray
