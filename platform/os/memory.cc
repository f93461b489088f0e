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

}  // namespace

void* Allocate(size_t Size) { return std::malloc(Size != 0 ? Size : 1); }

void Release(void* Block, size_t) { std::free(Block); }

void* AllocateZeroed(size_t Size) {
  const size_t Length = RoundUp(Size != 0 ? Size : 1, SmallPage());
  if (Length < Size) return nullptr;  // a size that does not fit in the address space
  void* Block = mmap(nullptr, Length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return Block == MAP_FAILED ? nullptr : Block;
}

void ReleaseZeroed(void* Block, size_t Size) {
  if (Block != nullptr) munmap(Block, RoundUp(Size != 0 ? Size : 1, SmallPage()));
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
