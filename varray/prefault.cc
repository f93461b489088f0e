#include "varray/prefault.h"

#include <new>

#include "platform/os/memory.h"
#include "platform/os/thread.h"

namespace varray {

#if defined(__SANITIZE_ADDRESS__)
bool PrepareAhead = false;
#else
bool PrepareAhead = true;
#endif

namespace {

// At most this many helpers for one store, and one for each whole MinBytesPerHelper of its slots'
// memory: a store of a few slots gains less than starting a thread costs. The lister's slots span
// four or five regions (below), and four helpers prepare them about as fast as it fills them.
constexpr int MaxHelpers = 4;
constexpr size_t MinBytesPerHelper = size_t{1} << 20;
// The faults in one 2 MiB span of addresses (what one page table maps) take one lock, so two
// threads faulting in the same span mostly wait for each other: each helper prepares a region of
// its own, such a span cut to the slots' memory, and they are handed out in address order.
constexpr uintptr_t RegionBytes = uintptr_t{2} << 20;
// A helper prepares its region from the top down, a piece at a time, so that where the store's
// thread comes into a region that is not ready yet the two meet, rather than one faulting the
// pages the other is about to; a stop waits for one piece at most, about 30 us. Where the memory
// is in large pages, a region is one page, which the first piece brings in whole.
constexpr size_t PieceBytes = size_t{64} << 10;
// How far past the start of the last slot taken a region may start. A larger store's pages beyond
// it are prepared only as the store's thread comes near, so that what a short file never fills
// stays out of the process's memory; but the lister's whole store (8.3 MB) is prepared from the
// start: helpers held back until the store's thread comes near come too late (with 4 MiB, a fresh
// load of 64,000 lines took a millisecond longer).
constexpr size_t LeadBytes = size_t{16} << 20;
// A helper only calls into the system.
constexpr size_t HelperStackBytes = size_t{64} << 10;

}  // namespace

// The helpers' own record. The store's thread alone uses Taken; the rest, once the helpers run, is
// used only under Guard or never changes.
struct SlotPrefault {
  platform::Lock Guard;
  platform::Condition Moved;  // Next, Allowed or Stop changed
  uint8_t* Memory = nullptr;
  size_t Bytes = 0;
  size_t DataStart = 0;
  size_t DataStride = 0;
  long Process = 0;  // the process the helpers run in
  // Under Guard:
  size_t Next = 0;     // the start of the next region to hand out
  size_t Allowed = 0;  // no region starting here or beyond is handed out for now
  bool Stop = false;
  int Running = 0;  // helpers that have come into HelperMain
  // The store's thread's own:
  uint32_t Taken = 0;  // slots the store has taken for a page: it takes them in order
  int HelperCount = 0;
  platform::Thread Helpers[MaxHelpers];
};

namespace {

size_t AllowedFor(const SlotPrefault& P) {
  // Nothing until the store's thread has filled its first slot: what comes first (a first screen)
  // must not wait for the helpers' faults, and they are still well ahead of it afterwards.
  if (P.Taken < 2) return 0;
  const size_t Last = P.DataStart + size_t{P.Taken - 1} * P.DataStride;
  return Last + LeadBytes < P.Bytes ? Last + LeadBytes : P.Bytes;
}

uintptr_t AddressOf(const SlotPrefault& P, size_t Offset) {
  return reinterpret_cast<uintptr_t>(P.Memory) + Offset;
}

// The end of the region that holds Offset.
size_t RegionEnd(const SlotPrefault& P, size_t Offset) {
  const size_t End = Offset + (RegionBytes - AddressOf(P, Offset) % RegionBytes);
  return End < P.Bytes ? End : P.Bytes;
}

// The start of the region that holds Offset.
size_t RegionStart(const SlotPrefault& P, size_t Offset) {
  const size_t Into = AddressOf(P, Offset) % RegionBytes;
  return Offset > Into ? Offset - Into : 0;
}

// Prepares [Start, End) from the top down, until a stop comes.
void PrepareRegion(SlotPrefault& P, size_t Start, size_t End) {
  for (size_t Top = End; Top > Start;) {
    const size_t Bottom = Top - Start > PieceBytes ? Top - PieceBytes : Start;
    if (!platform::PrepareForWriting(P.Memory + Bottom, Top - Bottom)) {
      platform::Held Guard(P.Guard);
      P.Next = P.Bytes;  // the system cannot: no helper tries again
      return;
    }
    Top = Bottom;
    platform::Held Guard(P.Guard);
    if (P.Stop) return;
  }
}

void* HelperMain(void* Argument) {
  SlotPrefault& P = *static_cast<SlotPrefault*>(Argument);
  {
    platform::Held Guard(P.Guard);
    ++P.Running;
    platform::WakeAll(P.Moved);
  }
  for (;;) {
    size_t Start, End;
    {
      platform::Held Guard(P.Guard);
      // With all done, a helper ends: a child forked later finds no thread of the store's running
      // (the sanitizers' leak check, at a child's exit, takes threads still running for a fault).
      while (!P.Stop && P.Next >= P.Allowed && P.Next < P.Bytes) platform::Wait(P.Moved, Guard);
      if (P.Stop || P.Next >= P.Bytes) return nullptr;
      Start = P.Next;
      End = RegionEnd(P, Start);
      P.Next = End;
    }
    PrepareRegion(P, Start, End);
  }
}

}  // namespace

void StartPrefault(VArray* A, uint8_t* Memory, size_t Bytes, size_t DataStart, size_t DataStride) {
  A->Prefault = nullptr;
  if (!PrepareAhead) return;
  int Wanted = platform::AvailableProcessors() - 1;  // one processor stays the store's own
  if (Wanted > MaxHelpers) Wanted = MaxHelpers;
  if (Bytes / MinBytesPerHelper < static_cast<size_t>(Wanted))
    Wanted = static_cast<int>(Bytes / MinBytesPerHelper);
  if (Wanted == 0) return;
  void* Block = platform::Allocate(sizeof(SlotPrefault));
  if (Block == nullptr) return;
  SlotPrefault* P = new (Block) SlotPrefault;
  P->Memory = Memory;
  P->Bytes = Bytes;
  P->DataStart = DataStart;
  P->DataStride = DataStride;
  P->Process = platform::ProcessId();
  P->Allowed = AllowedFor(*P);
  // The first region is the store's thread's alone: the first lines (a first screen) go there at
  // once, and a helper in the same region would only hold up their faults.
  P->Next = RegionEnd(*P, DataStart);
  // All from here. A thread's start gives it bookkeeping from the allocator, and a start that came
  // while the store's thread forks could leave the child the allocator's lock held for good: the C
  // library's allocator takes its locks around a fork, but the sanitizers' has no guard for it, so
  // in a sanitizer build creation waits until the helpers run.
  for (int H = 0; H < Wanted; ++H) {
    if (!platform::StartThread(P->Helpers[H], HelperMain, P, HelperStackBytes)) break;
    ++P->HelperCount;
  }
#if defined(__SANITIZE_ADDRESS__)
  {
    platform::Held Guard(P->Guard);
    while (P->Running < P->HelperCount) platform::Wait(P->Moved, Guard);
  }
#endif
  if (P->HelperCount == 0) {
    P->~SlotPrefault();
    platform::Release(P, sizeof(SlotPrefault));
    return;
  }
  A->Prefault = P;
}

void NoteSlotTaken(VArray* A, uint16_t Slot) {
  SlotPrefault* P = A->Prefault;
  if (P == nullptr || Slot < P->Taken) return;
  // A child's copy of the store has no helpers to move; the record is dropped.
  if (P->Process != platform::ProcessId()) return StopPrefault(A);
  P->Taken = uint32_t{Slot} + 1;
  platform::Held Guard(P->Guard);
  // The regions before this slot's are full already: preparing them now would only take time.
  const size_t Passed = RegionStart(*P, P->DataStart + size_t{Slot} * P->DataStride);
  if (P->Next < Passed) P->Next = Passed;
  P->Allowed = AllowedFor(*P);
  platform::WakeAll(P->Moved);
}

void StopPrefault(VArray* A) {
  SlotPrefault* P = A->Prefault;
  if (P == nullptr) return;
  A->Prefault = nullptr;
  if (P->Process == platform::ProcessId()) {
    {
      platform::Held Guard(P->Guard);
      P->Stop = true;
      platform::WakeAll(P->Moved);
    }
    for (int H = 0; H < P->HelperCount; ++H) platform::JoinThread(P->Helpers[H]);
  }
  P->~SlotPrefault();
  platform::Release(P, sizeof(SlotPrefault));
}

}  // namespace varray
