// Flushing, closing and disposing of an array, and what each leaves in the swap file.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "tests/varray/varray_fixture.h"
#include "varray/report.h"
#include "varray/varray.h"

namespace varray_test {
namespace {

using namespace varray;

class FlushTest : public StoreTest {
 protected:
  // Overwrites the file's first Count bytes with 0xAA, behind the store's back.
  void Scribble(size_t Count) {
    int Fd = open(SwapPath.c_str(), O_WRONLY);
    ASSERT_GE(Fd, 0);
    std::vector<uint8_t> Junk(Count, 0xAA);
    ASSERT_EQ(write(Fd, Junk.data(), Count), static_cast<ssize_t>(Count));
    close(Fd);
  }
};

TEST_F(FlushTest, DisposeWithEraseWritesNothingMore) {
  CreateListerArray(2);
  for (uint16_t Row = 0; Row < 3000; Row += 7) Put(Row, Row);
  ASSERT_EQ(VArrayResult(), 0);
  DisposeVArray(A, true);
  EXPECT_EQ(A, nullptr);
  EXPECT_FALSE(Exists(SwapPath));
  EXPECT_EQ(VArrayResult(), 0);
}

// Another program (a second lister in the same directory) replaced the swap file's name with its
// own file while the array was open: erasing closes the array's file and leaves the other alone.
TEST_F(FlushTest, EraseLeavesAFileThatTookTheSwapFilesName) {
  CreateListerArray(2);
  ASSERT_EQ(unlink(SwapPath.c_str()), 0);
  {
    FILE* Other = std::fopen(SwapPath.c_str(), "w");
    ASSERT_NE(Other, nullptr);
    std::fputs("another program's file\n", Other);
    std::fclose(Other);
  }
  for (uint16_t Row = 0; Row < 3000; Row += 7) Put(Row, Row);
  EXPECT_EQ(Get(7), MakeLine(7)) << "the array keeps its own file";
  DisposeVArray(A, true);
  EXPECT_EQ(A, nullptr);
  EXPECT_EQ(VArrayResult(), 0);
  const std::vector<uint8_t> Left = FileBytes(SwapPath);
  EXPECT_EQ(std::string(Left.begin(), Left.end()), "another program's file\n");
}

// Disposing without erasing writes the dirty pages in slot order after those already evicted, then
// the header and a table that finds every page ever written.
TEST_F(FlushTest, DisposeWithoutEraseKeepsACompleteFile) {
  CreateListerArray(3);
  Put(0, 1);               // page 0, slot 0
  Put(4 * ListerPage, 2);  // page 4, slot 1
  Put(2 * ListerPage, 3);  // page 2, slot 2
  Put(6 * ListerPage, 4);  // page 6 evicts slot 0: page 0 at 533
  Get(4 * ListerPage);
  Get(2 * ListerPage);
  DisposeVArray(A, false);
  EXPECT_EQ(A, nullptr);
  EXPECT_EQ(VArrayResult(), 0);

  ASSERT_EQ(FileSize(SwapPath), FirstRecord + 4 * PageBytes);
  VArrayHeader Header = FileHeader();
  EXPECT_EQ(Header.NextFree, FirstRecord + 4 * PageBytes);
  EXPECT_EQ(Header.PageCount, 127);
  // Page 0 first, then the dirty slots 0, 1 and 2: pages 6, 4 and 2.
  const int32_t Expected[] = {FirstRecord,
                              0,
                              FirstRecord + 3 * PageBytes,
                              0,
                              FirstRecord + 2 * PageBytes,
                              0,
                              FirstRecord + PageBytes};
  for (uint16_t Page = 0; Page < 7; ++Page) EXPECT_EQ(FileOffset(Page), Expected[Page]) << Page;
  for (uint16_t Page = 7; Page < 127; ++Page) ASSERT_EQ(FileOffset(Page), 0) << Page;
  EXPECT_EQ(LineInFile(Expected[0]), MakeLine(1));
  EXPECT_EQ(LineInFile(Expected[4]), MakeLine(2));
  EXPECT_EQ(LineInFile(Expected[2]), MakeLine(3));
  EXPECT_EQ(LineInFile(Expected[6]), MakeLine(4));
}

TEST_F(FlushTest, EraseAfterCloseLeavesTheFile) {
  CreateListerArray(2);
  Put(0, 5);
  CloseVArray(A);
  ASSERT_EQ(VArrayResult(), 0);
  EXPECT_FALSE(A->FileOpen);
  EXPECT_EQ(Get(0), MakeLine(5));  // the pages in RAM stay usable
  CloseVArray(A);                  // already closed: nothing happens
  FlushVArray(A);
  EXPECT_EQ(VArrayResult(), 0);
  DisposeVArray(A, true);
  EXPECT_EQ(VArrayResult(), 0);
  EXPECT_EQ(A, nullptr);
  EXPECT_EQ(FileSize(SwapPath), FirstRecord + PageBytes);
  EXPECT_EQ(FileOffset(0), FirstRecord);
}

// A closed array fails every access that needs its file: a write back with 9, a read with 12.
TEST_F(FlushTest, ClosedArrayFailsAccessThatNeedsTheFile) {
  CreateListerArray(1);
  Put(0, 5);
  Get(ListerPage);  // page 0 written, page 1 in the slot
  CloseVArray(A);
  ASSERT_EQ(VArrayResult(), 0);
  Put(ListerPage, 6);
  Line Out = MakeLine(99);
  GetElement(A, 0, 0, Out.data());  // page 1 is dirty and cannot leave
  EXPECT_EQ(VArrayResult(), FileWriteError);
  EXPECT_EQ(Out, MakeLine(99));
  EXPECT_EQ(Get(ListerPage), MakeLine(6));
  DisposeVArray(A, true);
  CreateListerArray(1);
  Put(0, 5);
  Get(ListerPage);
  CloseVArray(A);
  GetElement(A, 0, 0, Out.data());  // page 1 is clean, page 0 must be read
  EXPECT_EQ(VArrayResult(), FileReadError);
  EXPECT_EQ(Out, MakeLine(99));
}

// With WriteThrough off a flush rewrites the header and table even when nothing is dirty; with it on
// a flush that writes no page writes nothing.
TEST_F(FlushTest, CleanFlushRewritesTheHeaderOnlyWithoutWriteThrough) {
  CreateListerArray(2);
  Scribble(30);
  WriteThrough = true;
  FlushVArray(A);
  EXPECT_EQ(FileBytes(SwapPath)[0], 0xAA);
  WriteThrough = false;
  FlushVArray(A);
  EXPECT_EQ(VArrayResult(), 0);
  VArrayHeader Header = FileHeader();
  EXPECT_EQ(Header.RowsPerPage, 504);
  EXPECT_EQ(Header.NextFree, FirstRecord);
  EXPECT_EQ(FileOffset(0), 0);
  EXPECT_EQ(FileSize(SwapPath), FirstRecord);
}

// Three dirty slots, the middle one's page new and the file unable to grow: the first is written,
// the scan stops, the third stays dirty, the header still goes out (placement included), code 9.
TEST_F(FlushTest, FailedPageWriteStopsTheScanButNotTheHeader) {
  ChildOutcome Outcome = RunChild([&] {
    CreateListerArray(3);
    Put(0, 1);               // page 0, slot 0
    Put(ListerPage, 2);      // page 1, slot 1
    Put(2 * ListerPage, 3);  // page 2, slot 2
    FlushVArray(A);          // pages 0, 1, 2 at 533, 65,549, 130,565
    Put(0, 4);
    Put(2 * ListerPage, 5);
    Put(3 * ListerPage, 6);  // page 3 evicts the clean slot 1
    if (VArrayResult() != 0 || A->SlotOfPage[3] != 1) return 2;
    LimitFileSize(FirstRecord + 3 * PageBytes);
    FlushVArray(A);
    std::printf("code %u dirty %d%d%d\n", VArrayResult(), A->Slots[0]->Dirty, A->Slots[1]->Dirty,
                A->Slots[2]->Dirty);
    std::printf("next %d page3 %d\n", FileHeader().NextFree, FileOffset(3));
    std::printf("page0 %d\n", LineInFile(FirstRecord) == MakeLine(4));
    std::printf("page2 %d\n", LineInFile(FirstRecord + 2 * PageBytes) == MakeLine(3));
    return 0;
  });
  EXPECT_EQ(Outcome.ExitCode, 0);
  EXPECT_EQ(Outcome.Output,
            "code 9 dirty 011\n"
            "next 260597 page3 195581\n"
            "page0 1\n"
            "page2 1\n");
}

// An unread earlier code stops the close after its flush: the file stays open and the code read
// afterwards is the latest failure's.
TEST_F(FlushTest, UnreadCodeStopsTheClose) {
  CreateListerArray(2);
  RangeChecks = true;
  Put(0, 1);
  Line Out{};
  GetElement(A, 64008, 0, Out.data());  // code 1, left unread
  CloseVArray(A);
  EXPECT_TRUE(A->FileOpen);
  EXPECT_FALSE(A->Slots[0]->Dirty);  // the flush ran
  EXPECT_EQ(FileOffset(0), FirstRecord);
  GetElement(A, 0, 1, Out.data());  // code 2
  CloseVArray(A);
  EXPECT_EQ(VArrayResult(), ColumnOutOfRange);
  EXPECT_TRUE(A->FileOpen);
  CloseVArray(A);
  EXPECT_EQ(VArrayResult(), 0);
  EXPECT_FALSE(A->FileOpen);
}

}  // namespace
}  // namespace varray_test
