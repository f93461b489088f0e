// Creating an array: the descriptor's first state, the fresh swap file's bytes, and every way the
// creation can fail with a real file system and real limits.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "tests/varray/varray_fixture.h"
#include "varray/planner.h"
#include "varray/report.h"
#include "varray/varray.h"

namespace varray_test {
namespace {

using namespace varray;

class CreateTest : public StoreTest {};

TEST_F(CreateTest, FreshListerArrayAndItsFile) {
  CreateVArray(A, 64000, 1, 129, SwapPath, 131038);
  ASSERT_EQ(VArrayResult(), 0);
  ASSERT_NE(A, nullptr);

  std::vector<uint8_t> Bytes = FileBytes(SwapPath);
  ASSERT_EQ(Bytes.size(), 533u);
  const uint16_t Words[] = {504, 1, 127, 1, 129, 65016, 127};
  for (size_t I = 0; I < 7; ++I) EXPECT_EQ(U16At(Bytes, 2 * I), Words[I]) << "word " << I;
  EXPECT_EQ(I32At(Bytes, 14), 533);
  EXPECT_EQ(std::string(Bytes.begin() + 18, Bytes.begin() + 25), std::string("\6VARRAY"));
  for (size_t I = 25; I < 533; ++I) ASSERT_EQ(Bytes[I], 0) << "table byte " << I;

  struct stat Info {};
  ASSERT_EQ(stat(SwapPath.c_str(), &Info), 0);
  EXPECT_EQ(Info.st_mode & 0777, 0600u);

  EXPECT_TRUE(A->FileOpen);
  EXPECT_EQ(A->UseClock, 0);
  EXPECT_EQ(A->SlotCount, 2);
  EXPECT_EQ(A->Header.NextFree, 533);
  for (uint16_t Page = 0; Page < 127; ++Page) {
    EXPECT_EQ(A->SlotOfPage[Page], 0xFFFF);
    EXPECT_EQ(A->PageOffset[Page], 0);
  }
  for (uint16_t S = 0; S < A->SlotCount; ++S) {
    const PageSlot* Slot = A->Slots[S];
    EXPECT_EQ(Slot->Page, 0);
    EXPECT_EQ(Slot->Stamp, 0);
    EXPECT_FALSE(Slot->InUse);
    EXPECT_FALSE(Slot->Dirty);
  }
}

// Every slot of a fresh array holds its own page, apart from the others and from the slots'
// records: with every slot filled to its last byte, the records still say what they held and every
// element reads back as put. Shapes whose pages are no multiple of a cache line, one slot and many.
TEST_F(CreateTest, EverySlotsPageIsItsOwn) {
  struct Case {
    uint16_t RowsPerPage, PagesDown, ElementSize, Slots;
  };
  for (const Case& C : {Case{504, 127, 129, 3}, Case{7, 9, 1, 9}, Case{3, 5, 255, 1}, Case{1, 40, 3, 40}}) {
    SCOPED_TRACE(testing::Message() << C.RowsPerPage << " rows of " << C.ElementSize << " bytes");
    const int32_t Budget = (C.RowsPerPage * C.ElementSize + SlotCost) * C.Slots;
    CreateShapedVArray(A, C.RowsPerPage, 1, C.PagesDown, 1, C.ElementSize, SwapPath, Budget);
    ASSERT_EQ(VArrayResult(), 0);
    ASSERT_EQ(A->SlotCount, C.Slots);
    const uint16_t Rows = static_cast<uint16_t>(C.RowsPerPage * C.Slots);
    std::vector<uint8_t> Element(C.ElementSize);
    for (uint16_t Row = 0; Row < Rows; ++Row) {
      for (uint16_t B = 0; B < C.ElementSize; ++B) Element[B] = static_cast<uint8_t>(Row * 7 + B + 1);
      PutElement(A, Row, 0, Element.data());
    }
    ASSERT_EQ(VArrayResult(), 0);
    for (uint16_t S = 0; S < A->SlotCount; ++S) {
      EXPECT_TRUE(A->Slots[S]->InUse) << S;
      EXPECT_TRUE(A->Slots[S]->Dirty) << S;
      EXPECT_EQ(A->Slots[S]->Page, S);
    }
    EXPECT_EQ(FileSize(SwapPath), 25 + 4 * C.PagesDown);  // nothing was evicted
    size_t Wrong = 0;
    for (uint16_t Row = 0; Row < Rows; ++Row) {
      GetElement(A, Row, 0, Element.data());
      for (uint16_t B = 0; B < C.ElementSize; ++B)
        Wrong += Element[B] != static_cast<uint8_t>(Row * 7 + B + 1);
    }
    EXPECT_EQ(Wrong, 0u);
    DisposeVArray(A, true);
    ASSERT_EQ(VArrayResult(), 0);
  }
}

// An old swap file is replaced by a new, private one; another name for the old file keeps it.
TEST_F(CreateTest, ReplacesARegularFileWithoutTouchingItsLinks) {
  const std::string Other = Dir + "/other";
  {
    std::ofstream Out(SwapPath);
    Out << "the user's old text";
  }
  ASSERT_EQ(chmod(SwapPath.c_str(), 0644), 0);
  ASSERT_EQ(link(SwapPath.c_str(), Other.c_str()), 0);

  CreateVArray(A, 64000, 1, 129, SwapPath, 131038);
  ASSERT_EQ(VArrayResult(), 0);
  EXPECT_EQ(FileSize(SwapPath), 533);
  struct stat Info {};
  ASSERT_EQ(stat(SwapPath.c_str(), &Info), 0);
  EXPECT_EQ(Info.st_mode & 0777, 0600u);
  std::vector<uint8_t> Old = FileBytes(Other);
  EXPECT_EQ(std::string(Old.begin(), Old.end()), "the user's old text");
}

// Names that cannot be a new regular file: code 8, all memory released, the variable null, and
// nothing at or behind the name changed.
TEST_F(CreateTest, CreationErrorsReleaseEverything) {
  const std::string Target = Dir + "/target";
  {
    std::ofstream Out(Target);
    Out << "keep";
  }
  ASSERT_EQ(symlink(Target.c_str(), (Dir + "/link").c_str()), 0);
  ASSERT_EQ(symlink((Dir + "/nowhere").c_str(), (Dir + "/dangling").c_str()), 0);
  ASSERT_EQ(mkdir((Dir + "/sub").c_str(), 0700), 0);

  for (const std::string& Name :
       {Dir + "/link", Dir + "/dangling", Dir + "/sub", Dir + "/missing/x.swp", std::string()}) {
    SCOPED_TRACE(Name);
    A = reinterpret_cast<VArray*>(0x1234);
    CreateVArray(A, 64000, 1, 129, Name, 131038);
    EXPECT_EQ(VArrayResult(), FileCreationError);
    EXPECT_EQ(A, nullptr);
  }
  std::vector<uint8_t> Kept = FileBytes(Target);
  EXPECT_EQ(std::string(Kept.begin(), Kept.end()), "keep");
  EXPECT_FALSE(Exists(Dir + "/nowhere"));
  char Buffer[256] = {};
  EXPECT_GT(readlink((Dir + "/link").c_str(), Buffer, sizeof Buffer - 1), 0);
}

// The header cannot be written (a file-size limit below 533 bytes): code 9, the array stays with its
// file open, and disposing of it with erasing removes the file and frees everything.
TEST_F(CreateTest, HeaderWriteFailureKeepsTheArrayForDisposal) {
  ChildOutcome Outcome = RunChild([&] {
    LimitFileSize(100);
    CreateVArray(A, 64000, 1, 129, SwapPath, 131038);
    const uint16_t Code = VArrayResult();
    std::printf("code %u array %d open %d size %lld\n", Code, A != nullptr, A != nullptr && A->FileOpen,
                static_cast<long long>(FileSize(SwapPath)));
    if (A == nullptr) return 1;
    DisposeVArray(A, true);
    std::printf("after %u array %d exists %d\n", VArrayResult(), A != nullptr, Exists(SwapPath));
    return 0;
  });
  EXPECT_EQ(Outcome.ExitCode, 0);
  EXPECT_EQ(Outcome.Output, "code 9 array 1 open 1 size 100\nafter 0 array 0 exists 0\n");
}

// More memory than the address-space limit leaves: code 7 and nothing held. (The sanitizers reserve
// address space of their own and cannot run under such a limit.)
TEST_F(CreateTest, OutOfMemoryReleasesWhatWasAllocated) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "address-space limits do not work under AddressSanitizer";
#else
  ChildOutcome Outcome = RunChild([&] {
    long long VmKilobytes = 0;
    if (std::FILE* In = std::fopen("/proc/self/statm", "r")) {
      long long Pages = 0;
      if (std::fscanf(In, "%lld", &Pages) == 1) VmKilobytes = Pages * (sysconf(_SC_PAGESIZE) / 1024);
      std::fclose(In);
    }
    rlimit Limit{static_cast<rlim_t>((VmKilobytes + 16384) * 1024), RLIM_INFINITY};
    if (setrlimit(RLIMIT_AS, &Limit) != 0) return 3;
    // 16,191 pages of 65,280 bytes and a budget for all of them: about a gigabyte.
    A = reinterpret_cast<VArray*>(0x1234);
    CreateShapedVArray(A, 255, 1, 257, 63, 256, SwapPath, INT32_MAX);
    std::printf("code %u null %d exists %d\n", VArrayResult(), A == nullptr, Exists(SwapPath));
    return 0;
  });
  EXPECT_EQ(Outcome.ExitCode, 0);
  EXPECT_EQ(Outcome.Output, "code 7 null 1 exists 0\n");
#endif
}

}  // namespace
}  // namespace varray_test
