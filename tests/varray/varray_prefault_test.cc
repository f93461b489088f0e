// The helper threads that make a store's slot memory ready: puts made while they run read back as
// put, the elements never put stay zero, and none of the helpers outlives the store's disposal,
// however early it comes, also in a child process that holds a copy of the store.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/os/thread.h"
#include "tests/varray/varray_fixture.h"
#include "varray/varray.h"

namespace varray_test {
namespace {

using namespace varray;

// With the helpers on, in every build.
class PrefaultTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    Saved = PrepareAhead;
    PrepareAhead = true;
  }
  void TearDown() override {
    StoreTest::TearDown();
    PrepareAhead = Saved;
  }
  bool Saved = true;
};

// The threads of this process.
int ThreadCount() {
  int Count = 0;
  if (DIR* Tasks = opendir("/proc/self/task")) {
    while (const dirent* Entry = readdir(Tasks)) Count += Entry->d_name[0] != '.';
    closedir(Tasks);
  }
  return Count;
}

// A joined thread leaves the process's list a moment after its join; one that was never stopped
// stays in it.
bool ThreadCountComesBackTo(int Count) {
  const int64_t Deadline_us = platform::MonotonicNow_us() + 2000000;
  while (ThreadCount() != Count) {
    if (platform::MonotonicNow_us() > Deadline_us) return false;
    usleep(1000);
  }
  return true;
}

// The lister's store, every one of its 127 pages in a slot, filled at once after its creation
// while the helpers are at its memory: every line put reads back exactly, in-place puts and prefix
// puts too, and every element never put holds zeros (the helpers wrote nothing).
TEST_F(PrefaultTest, PutsWhileTheHelpersRunReadBackAndTheRestStaysZero) {
  constexpr uint16_t Filled = 6000;  // 12 pages, in the first two regions the helpers prepare
  for (int Round = 0; Round < 4; ++Round) {
    SCOPED_TRACE(Round);
    CreateListerArray(127);
    for (uint16_t Row = 0; Row < Filled; ++Row) {
      const Line L = MakeLine(Row + 1000u * Round);
      if (Row % 3 == 0) {
        PutElement(A, Row, 0, L.data());
      } else if (Row % 3 == 1) {
        PutPrefix(Row, L.data(), static_cast<uint16_t>(Row % LineBytes));
      } else {
        uint16_t Following;
        uint8_t* Element = BeginPutInPlace(A, Row, 0, Following);
        ASSERT_NE(Element, nullptr);
        std::memcpy(Element, L.data(), LineBytes);
        EndPutInPlace(A, Element, LineBytes);
      }
    }
    ASSERT_EQ(VArrayResult(), 0);
    size_t Wrong = 0;
    for (uint16_t Row = 0; Row < Filled; ++Row) {
      Line Expected = MakeLine(Row + 1000u * Round);
      if (Row % 3 == 1) std::fill(Expected.begin() + Row % LineBytes, Expected.end(), 0);
      Wrong += Get(Row) != Expected;
    }
    EXPECT_EQ(Wrong, 0u);
    const Line Zeros{};
    size_t NotZero = 0;
    for (uint32_t Row = Filled; Row < 127u * ListerPage; ++Row)
      NotZero += Get(static_cast<uint16_t>(Row)) != Zeros;
    EXPECT_EQ(NotZero, 0u);
    DisposeVArray(A, true);
    ASSERT_EQ(VArrayResult(), 0);
    EXPECT_FALSE(Exists(SwapPath));
  }
}

// Disposal right after creation, with the helpers starting or at work, and later, with them waiting
// for puts: it ends them all.
TEST_F(PrefaultTest, DisposalAtOnceEndsEveryHelper) {
  const int Before = ThreadCount();
  struct Case {
    uint16_t RowsPerPage, PagesDown, ElementSize;
  };
  // The lister's store (8.3 MB) and one of 30 MB.
  for (const Case& C : {Case{ListerPage, 127, LineBytes}, Case{120, 500, 500}}) {
    SCOPED_TRACE(C.PagesDown);
    const int32_t Budget = C.PagesDown * (C.RowsPerPage * C.ElementSize + 10);
    for (int Round = 0; Round < 10; ++Round) {
      CreateShapedVArray(A, C.RowsPerPage, 1, C.PagesDown, 1, C.ElementSize, SwapPath, Budget);
      ASSERT_EQ(VArrayResult(), 0);
      ASSERT_EQ(A->SlotCount, C.PagesDown);
      if (Round == 0 && platform::AvailableProcessors() > 1) {
        EXPECT_NE(A->Prefault, nullptr);
        // The lister's store's helpers may be done already; the larger one's wait at its lead.
        if (C.PagesDown == 500) {
          EXPECT_GT(ThreadCount(), Before);
        }
      }
      // Last, the helpers are given time to do all they may: those of the larger store then wait
      // for puts that never come.
      if (Round == 9) usleep(100000);
      if (Round % 2 == 1) {
        const std::vector<uint8_t> Element(C.ElementSize, 7);
        PutElement(A, 0, 0, Element.data());
      }
      DisposeVArray(A, true);
      ASSERT_EQ(VArrayResult(), 0);
      EXPECT_EQ(A, nullptr);
      EXPECT_FALSE(Exists(SwapPath));
    }
    EXPECT_TRUE(ThreadCountComesBackTo(Before));
  }
}

// A child forked while the helpers run has none of them: it fills and disposes of its copy of the
// store without waiting for them, and the parent's store goes on as before.
TEST_F(PrefaultTest, AChildDisposesOfItsCopyWithoutTheHelpers) {
  CreateListerArray(127);
  Put(0, 1);
  ChildOutcome Outcome = RunChild([&] {
    alarm(20);  // a child that waited for the parent's helpers would never end
    for (uint16_t Page = 0; Page < 127; ++Page) Put(static_cast<uint16_t>(Page * ListerPage), Page + 100u);
    const bool Same = Get(0) == MakeLine(100) && Get(126 * ListerPage) == MakeLine(226);
    DisposeVArray(A, false);
    std::printf("same %d code %u\n", Same, VArrayResult());
    return 0;
  });
  EXPECT_EQ(Outcome.ExitCode, 0);
  EXPECT_EQ(Outcome.Output, "same 1 code 0\n");
  Put(1, 2);
  EXPECT_EQ(Get(0), MakeLine(1));
  EXPECT_EQ(Get(1), MakeLine(2));
  EXPECT_EQ(VArrayResult(), 0);
}

}  // namespace
}  // namespace varray_test
