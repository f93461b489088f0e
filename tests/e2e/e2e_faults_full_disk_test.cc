// Fault tests: a swap file whose disk fills up while the file is loaded.
//
// With memory to spare every page stays in RAM and loading writes nothing, so the program is given
// a data limit that leaves room for a few pages only: the store then writes pages out while it
// loads, and the second page write meets the full disk. The limit is found from the program's own
// size, measured while it waits on an empty file with every page of the store allocated, and then
// raised a step at a time from well below, since what start-up takes varies from run to run: too
// low, and the window or the store cannot be made; once the store is made it pages.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/os/memory.h"
#include "tests/e2e/faults.h"
#include "varray/varray.h"

namespace faults_test {
namespace {

// The lister's store: 64,000 lines of 129 bytes; the swap file's header and page table come first.
constexpr uint16_t StoreRows = 64000;
constexpr uint16_t ElementSize = 129;

// The Width-byte little-endian number at At.
uint32_t Le(const std::string& Bytes, size_t At, int Width) {
  uint32_t Value = 0;
  for (int I = Width - 1; I >= 0; --I) Value = Value << 8 | static_cast<uint8_t>(Bytes[At + I]);
  return Value;
}

class FullDiskTest : public FaultTest {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's own mappings make a data limit meaningless";
#endif
    FaultTest::SetUp();
  }

  // The store as the program makes it with memory to spare (one slot per page), made here.
  void ProbeStore() {
    varray::VArray* A = nullptr;
    varray::ReportErrors = varray::HaltOnError = false;
    const int64_t Half = platform::FreeMemory() / 2;
    varray::CreateVArray(A, StoreRows, 1, ElementSize, In("probe.swp"),
                         static_cast<int32_t>(std::min<int64_t>(Half, INT32_MAX)));
    ASSERT_EQ(varray::VArrayResult(), 0);
    ASSERT_NE(A, nullptr);
    PageBytes = A->Header.PageBytes;
    FirstRecord = 25 + 4 * A->Header.PageCount;
    StoreBytes = A->SlotCount * (PageBytes + 64) + A->Header.PageCount * 6;
    varray::DisposeVArray(A, true);
  }

  int64_t ProgramDataSize() {
    const std::string Empty = In("empty.txt");
    WriteBytes(Empty, "");
    Start({{Empty}});
    std::string Seen;
    if (!WaitForScreen("", "", &Seen)) {
      ADD_FAILURE() << "no window: " << Seen;
      return -1;
    }
    const int64_t Size = DataSize();
    ExpectNormalEnd(In("QUILBY.SWP"));
    WindowId.clear();
    return Size;
  }

  // Loads a 64,000-line file under ever larger data limits until the disk fills up while loading.
  Outcome LoadUnder(const std::string& SwapDir, int64_t FileSizeLimit) {
    if (PageBytes == 0) ProbeStore();
    const std::string File = In("long.txt");
    WriteBytes(File, NumberedLines(StoreRows));
    constexpr int64_t Step = 1 << 20;
    const int64_t Size = ProgramDataSize();
    Outcome Result;
    if (Size < 0) return Result;
    // Well below: without the store, and without the stack of the thread that starts later.
    // Never below one step: a limit of 0 or less would mean no limit at all.
    for (int64_t Limit = std::max<int64_t>(Step, Size - StoreBytes - 16 * Step); Limit < Size;
         Limit += Step) {
      Launch L;
      L.Args = {File, SwapDir + "/"};
      L.DataLimit = Limit;
      L.FileSizeLimit = FileSizeLimit;
      Start(L);
      if (!Wait(&Result)) {
        ADD_FAILURE() << "the program still runs: the limit let every page stay in RAM";
        return Result;
      }
      if (EndsWith(Result.Errors, "Error while writing to swap file\n")) break;
      unlink((SwapDir + "/QUILBY.SWP").c_str());
    }
    return Result;
  }

  // The swap file as it was left: the header of its creation, and the first page written whole.
  void ExpectHeaderAndFirstPage(const std::string& SwapPath) {
    const std::string Swap = ReadBytes(SwapPath);
    ASSERT_GE(Swap.size(), static_cast<size_t>(FirstRecord + PageBytes));
    EXPECT_EQ(Swap.compare(18, 7, "\x06VARRAY"), 0);
    EXPECT_EQ(Le(Swap, 8, 2), ElementSize);
    EXPECT_EQ(Le(Swap, 14, 4), static_cast<uint32_t>(FirstRecord));  // never flushed since
    // The page that went out first is a page of the file's lines, whole: its elements are lines
    // K + 1, K + 2, ... of the file, K a multiple of the page's rows. (Which page goes first
    // depends on when the first screen read its lines beside the load.)
    const int64_t PageRows = PageBytes / ElementSize;
    const auto Element = [&](int64_t Row) {
      const size_t At = static_cast<size_t>(FirstRecord + Row * ElementSize);
      return Swap.substr(At + 1, static_cast<uint8_t>(Swap[At]));
    };
    const std::string First = Element(0);
    ASSERT_EQ(First.rfind("line ", 0), 0u) << First;
    const int64_t Line = std::stoll(First.substr(5));
    EXPECT_EQ((Line - 1) % PageRows, 0) << First;
    for (int64_t Row = 1; Row < PageRows && Line + Row <= StoreRows; ++Row) {
      ASSERT_EQ(Element(Row), "line " + std::to_string(Line + Row));
    }
  }

  int64_t PageBytes = 0;
  int64_t FirstRecord = 0;
  int64_t StoreBytes = 0;  // what the store takes with every page in RAM
};

TEST_F(FullDiskTest, AFileSizeLimitReachedWhileLoading) {
  ProbeStore();
  const int64_t Room = FirstRecord + PageBytes;  // the header and one page
  const Outcome Result = LoadUnder(Dir, Room);
  EXPECT_EQ(Result.ExitCode, 1) << Result.Errors;
  EXPECT_EQ(Result.Output, "");
  // The reason names the swap file and the system's words for the write's failure.
  EXPECT_EQ(Result.Errors,
            "quilby: " + In("QUILBY.SWP") + ": File too large\nError while writing to swap file\n");
  ASSERT_TRUE(Exists(In("QUILBY.SWP")));
  EXPECT_EQ(static_cast<int64_t>(ReadBytes(In("QUILBY.SWP")).size()), Room);
  ExpectHeaderAndFirstPage(In("QUILBY.SWP"));
}

TEST_F(FullDiskTest, ASmallFileSystemFillsUpWhileLoading) {
  const std::string Small = In("small");
  ASSERT_EQ(mkdir(Small.c_str(), 0755), 0);
  if (mount("tmpfs", Small.c_str(), "tmpfs", 0, "size=100k,mode=0777") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
  }
  Mounted = Small;
  const Outcome Result = LoadUnder(Small, -1);
  EXPECT_EQ(Result.ExitCode, 1) << Result.Errors;
  EXPECT_EQ(Result.Output, "");
  EXPECT_EQ(Result.Errors,
            "quilby: " + Small + "/QUILBY.SWP: No space left on device\nError while writing to swap file\n");
  ASSERT_TRUE(Exists(Small + "/QUILBY.SWP"));
  ExpectHeaderAndFirstPage(Small + "/QUILBY.SWP");
}

}  // namespace
}  // namespace faults_test
