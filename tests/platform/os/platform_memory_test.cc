// Allocation and the free-memory figure.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>

#include "platform/os/memory.h"
#include "tests/support/child.h"

#if defined(__SANITIZE_ADDRESS__)
// A refused allocation must come back as null here too, not as a sanitizer report.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#endif

namespace {

using testsupport::ChildOutcome;
using testsupport::RunChild;

// A figure in kB from /proc/self/status, in bytes.
int64_t StatusBytes(const std::string& Key) {
  std::ifstream In("/proc/self/status");
  std::string Name;
  int64_t Kilobytes = 0;
  while (In >> Name) {
    if (Name == Key + ":" && In >> Kilobytes) return Kilobytes * 1024;
  }
  return -1;
}

TEST(MemoryTest, AllocationFailsWithNull) {
  void* Block = platform::Allocate(SIZE_MAX / 2);
  EXPECT_EQ(Block, nullptr);
  char* Small = static_cast<char*>(platform::Allocate(100));
  ASSERT_NE(Small, nullptr);
  Small[99] = 1;
  platform::Release(Small, 100);
  EXPECT_EQ(Small, nullptr);
  platform::Release(Small, 100);  // null does nothing
}

// A zeroed block, in small pages or large, holds zeros in every byte, small or many pages long,
// and can be written; one that cannot exist is null, as is one that the data limit does not leave
// room for, while a smaller one still fits.
TEST(MemoryTest, ZeroedBlocksAreZeroAndFailWithNull) {
  for (const auto& [Name, Zeroed] :
       {std::pair{"small", &platform::AllocateZeroed}, std::pair{"large", &platform::AllocateZeroedLarge}}) {
    SCOPED_TRACE(Name);
    for (size_t Size : {size_t{0}, size_t{1}, size_t{4097}, size_t{127} * 65032, (size_t{5} << 20) + 12345}) {
      uint8_t* Block = static_cast<uint8_t*>(Zeroed(Size));
      ASSERT_NE(Block, nullptr) << Size;
      size_t NonZero = 0;
      for (size_t I = 0; I < Size; ++I) NonZero += Block[I] != 0;
      EXPECT_EQ(NonZero, 0u) << Size;
      if (Size != 0) Block[0] = Block[Size - 1] = 1;
      platform::ReleaseZeroed(Block, Size);
    }
    EXPECT_EQ(Zeroed(SIZE_MAX), nullptr);
    EXPECT_EQ(Zeroed(SIZE_MAX / 2), nullptr);

    ChildOutcome Outcome = RunChild([Zeroed = Zeroed] {
      constexpr int64_t Room = 4 << 20;
      rlimit Limit{static_cast<rlim_t>(StatusBytes("VmData") + Room), RLIM_INFINITY};
      if (setrlimit(RLIMIT_DATA, &Limit) != 0) return 2;
      void* Large = Zeroed(2 * Room);
      void* Small = Zeroed(Room / 4);
      std::printf("large %d small %d\n", Large != nullptr, Small != nullptr);
      return 0;
    });
    EXPECT_EQ(Outcome.Output, "large 0 small 1\n");
  }
  platform::ReleaseZeroed(nullptr, 100);  // null does nothing
}

// Where the system gives large pages to a program that asks, a large block's memory, once prepared,
// is in them: the mapping that holds it shows large pages in /proc/self/smaps. (On a machine whose
// memory is too broken up to have 2 MB free as it is, the block is rightly in small pages.)
TEST(MemoryTest, ALargeBlockIsInLargePagesWhereTheSystemHasThem) {
  std::ifstream Mode("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string Modes;
  std::getline(Mode, Modes);
  if (Modes.find("[never]") != std::string::npos || Modes.empty()) GTEST_SKIP() << "no large pages here";
  constexpr size_t Size = size_t{8} << 20;
  uint8_t* Block = static_cast<uint8_t*>(platform::AllocateZeroedLarge(Size));
  ASSERT_NE(Block, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(Block) % (size_t{2} << 20), 0u);
  const bool Prepared = platform::PrepareForWriting(Block, Size);
  if (!Prepared) std::memset(Block, 0, Size);
  // The smaps entry of the mapping that starts at the block: its AnonHugePages line.
  std::ifstream Maps("/proc/self/smaps");
  char Start[32];
  std::snprintf(Start, sizeof Start, "%lx-", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(Block)));
  int64_t HugeKilobytes = -1;
  bool InBlock = false;
  for (std::string Line; std::getline(Maps, Line);) {
    if (Line.rfind(Start, 0) == 0) InBlock = true;
    if (InBlock && Line.rfind("AnonHugePages:", 0) == 0) {
      HugeKilobytes = std::stoll(Line.substr(14));
      break;
    }
  }
  EXPECT_EQ(HugeKilobytes, int64_t{8} << 10);
  platform::ReleaseZeroed(Block, Size);
}

TEST(MemoryTest, FreeMemoryIsPositive) { EXPECT_GT(platform::FreeMemory(), 0); }

// The process's own limits cap the figure: what is left under each, never more.
TEST(MemoryTest, ResourceLimitsCapFreeMemory) {
  struct Case {
    int Resource;
    const char* Usage;
  };
  for (const Case& C : {Case{RLIMIT_AS, "VmSize"}, Case{RLIMIT_DATA, "VmData"}}) {
#if defined(__SANITIZE_ADDRESS__)
    if (C.Resource == RLIMIT_AS) continue;  // the sanitizer reserves more address space than any limit
#endif
    ChildOutcome Outcome = RunChild([&C] {
      constexpr int64_t Room = 64 << 20;
      rlimit Limit{static_cast<rlim_t>(StatusBytes(C.Usage) + Room), RLIM_INFINITY};
      if (setrlimit(C.Resource, &Limit) != 0) return 2;
      int64_t Free = platform::FreeMemory();
      std::printf("%d\n", Free > 0 && Free <= Room);
      return 0;
    });
    EXPECT_EQ(Outcome.Output, "1\n") << C.Usage;
  }
}

}  // namespace
