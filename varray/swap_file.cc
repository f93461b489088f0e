#include "varray/swap_file.h"

#include <cstddef>
#include <cstdint>

#include "platform/os/file.h"
#include "platform/os/status.h"
#include "varray/report.h"
#include "varray/swap_format.h"

namespace varray {

bool WriteThrough = false;

namespace {

// Writes Count bytes of Data; reports FileWriteError on an error or a short write. The file
// services' own code is taken (and cleared) with the failure it belongs to.
bool WriteAll(VArray* A, const uint8_t* Data, size_t Count) {
  if (platform::WriteFile(A->SwapFile, Data, Count) != Count) {
    platform::IoResult();
    ReportError(FileWriteError);
    return false;
  }
  return true;
}

}  // namespace

bool WriteHeader(VArray* A) {
  if (!A->FileOpen) return false;
  // The position goes back to 0 on the open descriptor; reopening by name could open another file.
  if (!platform::SeekFile(A->SwapFile, 0)) {
    platform::IoResult();
    ReportError(FileWriteError);
    return false;
  }
  // The table is encoded a piece at a time into a buffer on the stack: writing the header happens
  // during element access, which never allocates.
  uint8_t Buffer[4096];
  EncodeHeader(A->Header, Buffer);
  size_t Filled = HeaderBytes;
  for (uint16_t Page = 0; Page < A->Header.PageCount; ++Page) {
    if (Filled + OffsetEntryBytes > sizeof Buffer) {
      if (!WriteAll(A, Buffer, Filled)) return false;
      Filled = 0;
    }
    EncodeOffset(A->PageOffset[Page], Buffer + Filled);
    Filled += OffsetEntryBytes;
  }
  return WriteAll(A, Buffer, Filled);
}

void CommitFile(VArray* A) { platform::SyncFile(A->SwapFile); }

}  // namespace varray
