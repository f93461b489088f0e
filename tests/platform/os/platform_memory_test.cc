// Allocation and the free-memory figure.
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "platform/os/memory.h"
#include "tests/varray/varray_fixture.h"

#if defined(__SANITIZE_ADDRESS__)
// A refused allocation must come back as null here too, not as a sanitizer report.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#endif

namespace varray_test {
namespace {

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

TEST(MemoryTest, FreeMemoryIsPositive) {
  EXPECT_GT(platform::FreeMemory(), 0);
  EXPECT_GT(platform::LargestFreeBlock(), 0);
}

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
}  // namespace varray_test
