// Flushing, closing and disposing of an array.

#include "platform/os/file.h"
#include "platform/os/status.h"
#include "varray/create.h"
#include "varray/page_cache.h"
#include "varray/report.h"
#include "varray/swap_file.h"
#include "varray/varray.h"

namespace varray {
namespace {

// Writes every dirty slot's page in slot order, stopping at the first failure (the slots after it
// stay dirty). True when at least one page was written, even if a later one failed.
bool WriteDirtyPages(VArray* A) {
  bool Written = false;
  for (uint16_t S = 0; S < A->SlotCount; ++S) {
    PageSlot* Slot = A->Slots[S];
    if (!Slot->Dirty) continue;
    if (!WritePage(A, S, Slot->Page)) break;
    Written = true;
  }
  return Written;
}

}  // namespace

void FlushVArray(VArray* A) {
  if (!A->FileOpen) return;
  const bool Written = WriteDirtyPages(A);
  // With WriteThrough on, every placement already rewrote the header and table.
  if (!WriteThrough && !WriteHeader(A)) return;
  if (Written || !WriteThrough) CommitFile(A);
}

void CloseVArray(VArray* A) {
  if (!A->FileOpen) return;
  FlushVArray(A);
  if (PendingResult() != 0) return;
  A->FileOpen = false;
  if (!platform::CloseFile(A->SwapFile)) {
    platform::IoResult();
    ReportError(FileCloseError);
  }
}

void DisposeVArray(VArray*& A, bool Erase) {
  if (A->FileOpen) {
    if (Erase) {
      // Changed pages and the header in RAM are discarded with the file. The name is removed while
      // the file is still open, and only if it still names this store's file: another program may
      // have put its own file there meanwhile. A name that could not be removed is not reported.
      A->FileOpen = false;
      if (!platform::DeleteFile(A->SwapFile)) platform::IoResult();
      if (!platform::CloseFile(A->SwapFile)) {
        platform::IoResult();
        ReportError(FileCloseError);
      }
    } else {
      CloseVArray(A);
    }
  }
  ReleaseVArrayParts(A, ReleaseSlotBlocks, A->SlotCount);
}

}  // namespace varray
