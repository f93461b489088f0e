#include "platform/os/memory.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

constexpr int64_t Unknown = -1;

// The value in kB of the line "Key:" of a /proc file, in bytes, or Unknown.
int64_t ProcKilobytes(const char* Path, const char* Key) {
  std::FILE* In = std::fopen(Path, "re");
  if (In == nullptr) return Unknown;
  int64_t Bytes = Unknown;
  size_t KeyLength = std::strlen(Key);
  char Line[256];
  while (std::fgets(Line, sizeof Line, In) != nullptr) {
    if (std::strncmp(Line, Key, KeyLength) == 0 && Line[KeyLength] == ':') {
      long long Kilobytes = 0;
      if (std::sscanf(Line + KeyLength + 1, "%lld", &Kilobytes) == 1) Bytes = Kilobytes * 1024;
      break;
    }
  }
  std::fclose(In);
  return Bytes;
}

// What the limit Resource still leaves of what the line UsageKey of /proc/self/status counts, or
// Unknown when there is no limit or the usage is unknown. The usage is read only under a limit:
// the file is slow to make, and most runs have none.
int64_t Headroom(int Resource, const char* UsageKey) {
  rlimit Limit{};
  if (getrlimit(Resource, &Limit) != 0 || Limit.rlim_cur == RLIM_INFINITY) return Unknown;
  const int64_t Used = ProcKilobytes("/proc/self/status", UsageKey);
  if (Used < 0) return Unknown;
  int64_t Left = static_cast<int64_t>(Limit.rlim_cur) - Used;
  return Left > 0 ? Left : 0;
}

int64_t Smaller(int64_t A, int64_t B) {
  if (A == Unknown) return B;
  if (B == Unknown) return A;
  return A < B ? A : B;
}

size_t RoundUp(size_t Size, size_t Unit) { return (Size + Unit - 1) / Unit * Unit; }

size_t SmallPage() {
  const long Size = sysconf(_SC_PAGESIZE);
  return Size > 0 ? static_cast<size_t>(Size) : 4096;
}

// Size's length in whole small pages, or 0 when that does not fit in the address space.
size_t ZeroedLength(size_t Size) {
  const size_t Length = RoundUp(Size != 0 ? Size : 1, SmallPage());
  return Length < Size ? 0 : Length;
}

// The size of the large pages that the system gives a mapping which asks for them, or 0 when it
// gives none (transparent huge pages "never", or not built in).
size_t LargePageBytes() {
  char Mode[64] = {};
  if (std::FILE* In = std::fopen("/sys/kernel/mm/transparent_hugepage/enabled", "re")) {
    if (std::fgets(Mode, sizeof Mode, In) == nullptr) Mode[0] = 0;
    std::fclose(In);
  }
  if (std::strstr(Mode, "[always]") == nullptr && std::strstr(Mode, "[madvise]") == nullptr) return 0;
  long long Bytes = 0;
  if (std::FILE* In = std::fopen("/sys/kernel/mm/transparent_hugepage/hpage_pmd_size", "re")) {
    if (std::fscanf(In, "%lld", &Bytes) != 1) Bytes = 0;
    std::fclose(In);
  }
  return Bytes > 0 ? static_cast<size_t>(Bytes) : 0;
}

// How many blocks of Bytes or more the system holds free as they are, over all its memory: the
// counts of /proc/buddyinfo, whose column K counts free blocks of 2^K small pages.
int64_t FreeBlocksOf(size_t Bytes) {
  std::FILE* In = std::fopen("/proc/buddyinfo", "re");
  if (In == nullptr) return 0;
  int Order = 0;
  while ((SmallPage() << Order) < Bytes) ++Order;
  int64_t Blocks = 0;
  char Line[512];
  while (std::fgets(Line, sizeof Line, In) != nullptr) {
    // "Node 0, zone   Normal   209 1647 ...": the counts follow the zone's name.
    const char* Counts = std::strstr(Line, "zone");
    if (Counts == nullptr) continue;
    Counts += 4;
    while (*Counts == ' ') ++Counts;
    while (*Counts != ' ' && *Counts != 0) ++Counts;
    char* Next = nullptr;
    for (int K = 0;; ++K) {
      const long long Count = std::strtoll(Counts, &Next, 10);
      if (Next == Counts) break;
      Counts = Next;
      if (K >= Order) Blocks += Count << (K - Order);
    }
  }
  std::fclose(In);
  return Blocks;
}

}  // namespace

void* Allocate(size_t Size) { return std::malloc(Size != 0 ? Size : 1); }

void Release(void* Block, size_t) { std::free(Block); }

void* AllocateZeroed(size_t Size) {
  const size_t Length = ZeroedLength(Size);
  if (Length == 0) return nullptr;
  void* Block = mmap(nullptr, Length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return Block == MAP_FAILED ? nullptr : Block;
}

void* AllocateZeroedLarge(size_t Size) {
  const size_t Length = ZeroedLength(Size), Large = LargePageBytes();
  if (Length == 0) return nullptr;
  // A block of less than one large page has none; and one whose large pages would have to be
  // gathered first is better off in small pages, taken at once.
  if (Large == 0 || Length < Large || Length > SIZE_MAX - Large ||
      FreeBlocksOf(Large) < static_cast<int64_t>(Length / Large))
    return AllocateZeroed(Size);
  // A large page must start on its own boundary: the mapping is made a large page longer and cut
  // down to the stretch that starts on one.
  void* Wider = mmap(nullptr, Length + Large, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (Wider == MAP_FAILED) return AllocateZeroed(Size);
  const uintptr_t From = reinterpret_cast<uintptr_t>(Wider);
  const uintptr_t Start = RoundUp(From, Large);
  if (Start > From) munmap(Wider, Start - From);
  munmap(reinterpret_cast<void*>(Start + Length), From + Large - Start);
  void* Block = reinterpret_cast<void*>(Start);
  (void)madvise(Block, Length, MADV_HUGEPAGE);  // small pages where the advice is refused
  return Block;
}

void ReleaseZeroed(void* Block, size_t Size) {
  if (Block != nullptr) munmap(Block, ZeroedLength(Size));
}

bool PrepareForWriting(void* Start, size_t Size) {
  if (Size == 0) return true;
  // The block's own pages: it starts on one, and its length was rounded up to whole ones.
  const uintptr_t Unit = SmallPage();
  const uintptr_t First = reinterpret_cast<uintptr_t>(Start) / Unit * Unit;
  const uintptr_t End = RoundUp(reinterpret_cast<uintptr_t>(Start) + Size, Unit);
  return madvise(reinterpret_cast<void*>(First), End - First, MADV_POPULATE_WRITE) == 0;
}

int64_t FreeMemory() {
  int64_t Available = ProcKilobytes("/proc/meminfo", "MemAvailable");
  if (Available == Unknown) {
    long Pages = sysconf(_SC_AVPHYS_PAGES);
    long PageSize = sysconf(_SC_PAGESIZE);
    if (Pages > 0 && PageSize > 0) Available = static_cast<int64_t>(Pages) * PageSize;
  }
  // The address-space limit counts every mapping of the process, the data limit its private
  // writable ones; an allocation has to fit under both.
  int64_t Free = Smaller(Available, AddressSpaceHeadroom());
  Free = Smaller(Free, DataHeadroom());
  return Free == Unknown ? 0 : Free;
}

int64_t AddressSpaceHeadroom() { return Headroom(RLIMIT_AS, "VmSize"); }

int64_t DataHeadroom() { return Headroom(RLIMIT_DATA, "VmData"); }

}  // namespace platform
