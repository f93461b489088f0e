// Element access through the RAM slots: placement of pages in the swap file, the least-recently-
// used choice, the clock, the range checks, and real write and read failures.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "tests/varray/varray_fixture.h"
#include "varray/report.h"
#include "varray/varray.h"

namespace varray_test {
namespace {

using namespace varray;

using PageCacheTest = StoreTest;

// The first page written goes right after the table whatever its number; the next new one after it.
TEST_F(PageCacheTest, FirstWritesArePlacedInOrderOfWriting) {
  CreateListerArray(2);
  Put(5 * ListerPage + 3, 55);  // page 5, slot 0
  Put(0, 100);                  // page 0, slot 1
  Get(1 * ListerPage);          // page 1 evicts slot 0: page 5 is written
  EXPECT_EQ(A->PageOffset[5], FirstRecord);
  EXPECT_EQ(A->PageOffset[0], 0);
  Get(2 * ListerPage);  // page 2 evicts slot 1: page 0 is written
  EXPECT_EQ(A->PageOffset[0], FirstRecord + PageBytes);
  EXPECT_EQ(A->PageOffset[0], 65549);
  EXPECT_EQ(A->Header.NextFree, FirstRecord + 2 * PageBytes);
  ASSERT_EQ(VArrayResult(), 0);

  EXPECT_EQ(FileSize(SwapPath), FirstRecord + 2 * PageBytes);
  EXPECT_EQ(LineInFile(FirstRecord + 3 * LineBytes), MakeLine(55));
  EXPECT_EQ(LineInFile(65549), MakeLine(100));
  // Without WriteThrough the file's own header and table wait for a flush.
  EXPECT_EQ(FileHeader().NextFree, FirstRecord);
  EXPECT_EQ(FileOffset(5), 0);
}

// Rows put in order from 0 with 3 slots: three pages fill the slots, then each new page evicts the
// oldest and writes it at the end of the file.
TEST_F(PageCacheTest, RowOrderEvictsTheOldestSlot) {
  CreateListerArray(3);
  for (uint16_t Row = 0; Row < 1512; ++Row) Put(Row, Row);
  EXPECT_EQ(FileSize(SwapPath), FirstRecord);
  for (uint16_t S = 0; S < 3; ++S) {
    EXPECT_TRUE(A->Slots[S]->InUse);
    EXPECT_EQ(A->Slots[S]->Page, S);
    EXPECT_EQ(A->SlotOfPage[S], S);
  }
  Put(1512, 1512);
  EXPECT_EQ(A->SlotOfPage[0], 0xFFFF);
  EXPECT_EQ(A->SlotOfPage[3], 0);
  EXPECT_EQ(A->PageOffset[0], 533);
  EXPECT_EQ(FileSize(SwapPath), FirstRecord + PageBytes);
  for (uint16_t Row = 1513; Row < 2017; ++Row) Put(Row, Row);
  EXPECT_EQ(A->SlotOfPage[1], 0xFFFF);
  EXPECT_EQ(A->SlotOfPage[4], 1);
  EXPECT_EQ(A->PageOffset[1], 65549);
  EXPECT_EQ(LineInFile(65549 + 503 * LineBytes), MakeLine(1007));
  EXPECT_EQ(VArrayResult(), 0);
}

// Random puts and gets on a small two-dimensional array with 3 slots for 28 pages: every get returns
// what was last put there, through thousands of evictions, and the records in the file hold their
// elements column by column.
TEST_F(PageCacheTest, PutThenGetThroughManyEvictions) {
  constexpr uint16_t RowsPerPage = 10, ColsPerPage = 3, PagesDown = 7, PagesAcross = 4, Size = 5;
  CreateShapedVArray(A, RowsPerPage, ColsPerPage, PagesDown, PagesAcross, Size, SwapPath, 3 * (150 + 10));
  ASSERT_EQ(VArrayResult(), 0);
  ASSERT_EQ(A->SlotCount, 3);
  std::map<std::pair<uint16_t, uint16_t>, uint32_t> Model;
  std::mt19937 Random(42);
  auto Bytes = [](uint32_t Value) {
    std::vector<uint8_t> B(Size);
    for (size_t I = 0; I < Size; ++I) B[I] = static_cast<uint8_t>(Value >> (I * 6));
    return B;
  };
  for (uint32_t Step = 0; Step < 20000; ++Step) {
    const uint16_t Row = Random() % (RowsPerPage * PagesDown);
    const uint16_t Col = Random() % (ColsPerPage * PagesAcross);
    if (Random() % 2 == 0 || !Model.count({Row, Col})) {
      std::vector<uint8_t> In = Bytes(Step);
      PutElement(A, Row, Col, In.data());
      Model[{Row, Col}] = Step;
    } else {
      std::vector<uint8_t> Out(Size);
      GetElement(A, Row, Col, Out.data());
      ASSERT_EQ(Out, Bytes(Model[{Row, Col}])) << "step " << Step << " at " << Row << "," << Col;
    }
  }
  ASSERT_EQ(VArrayResult(), 0);

  FlushVArray(A);
  ASSERT_EQ(VArrayResult(), 0);
  std::vector<uint8_t> File = FileBytes(SwapPath);
  for (const auto& [Where, Value] : Model) {
    const auto [Row, Col] = Where;
    const uint16_t Page = Row / RowsPerPage + (Col / ColsPerPage) * PagesDown;
    const int32_t Record = FileOffset(Page);
    ASSERT_GT(Record, 0);
    const size_t At = Record + ((Col % ColsPerPage) * RowsPerPage + Row % RowsPerPage) * Size;
    EXPECT_EQ(std::vector<uint8_t>(File.begin() + At, File.begin() + At + Size), Bytes(Value));
  }
}

// A page that was only read leaves its slot without being written; never written, it is never read.
TEST_F(PageCacheTest, CleanPagesAreNotWrittenAndUnwrittenPagesNotRead) {
  CreateListerArray(1);
  Put(0, 9);
  Get(ListerPage);  // page 0 is written, page 1 is read from nowhere
  ASSERT_EQ(A->PageOffset[0], FirstRecord);
  // A never written element holds whatever the slot held: here page 0's bytes at the same place.
  EXPECT_EQ(Get(ListerPage), MakeLine(9));
  Get(0);  // page 1 was only read: nothing is written for it
  EXPECT_EQ(A->PageOffset[1], 0);
  EXPECT_EQ(A->Header.NextFree, FirstRecord + PageBytes);
  EXPECT_EQ(FileSize(SwapPath), FirstRecord + PageBytes);
  EXPECT_EQ(Get(0), MakeLine(9));
  EXPECT_EQ(VArrayResult(), 0);
}

// A prefix put stores its bytes followed by zeros, whatever the element held before: in a new
// slot, over a line put whole, in a slot whose earlier page left its bytes there, and in a page read
// back from the file. The elements around it keep what they held, and the record that reaches the
// file holds the same bytes.
TEST_F(PageCacheTest, APrefixPutStoresZerosBehindThePrefix) {
  const auto Prefixed = [](const char* Text) {
    Line Expected{};
    std::memcpy(Expected.data(), Text, std::strlen(Text));
    return Expected;
  };
  const auto PutPrefix = [this](uint16_t Row, const char* Text) {
    Line Buffer = MakeLine(Row);  // bytes behind the prefix that must not be stored
    std::memcpy(Buffer.data(), Text, std::strlen(Text));
    StoreTest::PutPrefix(Row, Buffer.data(), static_cast<uint16_t>(std::strlen(Text)));
  };
  CreateListerArray(1);
  PutPrefix(0,
            "\x03"
            "abc");  // a new slot
  Put(1, 1);
  PutPrefix(1, "\x01z");  // over a whole line
  PutPrefix(2, "\x05hello");
  PutPrefix(3, "");  // nothing but zeros
  Put(4, 4);
  PutPrefix(4, "\x02ok");
  EXPECT_EQ(Get(0), Prefixed("\x03"
                             "abc"));
  EXPECT_EQ(Get(1), Prefixed("\x01z"));
  EXPECT_EQ(Get(2), Prefixed("\x05hello"));
  EXPECT_EQ(Get(3), Line{});
  EXPECT_EQ(Get(4), Prefixed("\x02ok"));

  Put(10, 10);
  PutPrefix(ListerPage + 10, "\x02xy");  // page 1 takes the slot that held page 0's lines
  EXPECT_EQ(Get(ListerPage + 10), Prefixed("\x02xy"));
  EXPECT_EQ(Get(ListerPage + 1), Prefixed("\x01z"));  // never put here: what the slot held
  PutPrefix(2, "\x01q");                              // page 0 comes back from the file
  EXPECT_EQ(Get(2), Prefixed("\x01q"));
  EXPECT_EQ(Get(0), Prefixed("\x03"
                             "abc"));
  EXPECT_EQ(Get(10), MakeLine(10));
  ASSERT_EQ(VArrayResult(), 0);

  FlushVArray(A);
  ASSERT_EQ(VArrayResult(), 0);
  EXPECT_EQ(LineInFile(A->PageOffset[0] + 2 * LineBytes), Prefixed("\x01q"));
  EXPECT_EQ(LineInFile(A->PageOffset[1] + 10 * LineBytes), Prefixed("\x02xy"));
}

// An in-place put stores what a prefix put of the same bytes would: the caller's bytes, then zeros,
// in a new slot, over a line put whole and in a slot whose earlier page left its bytes there; the
// rows after the first in the same page are written through the same access, and the record that
// reaches the file holds the same bytes. A row outside the padded extent is refused.
TEST_F(PageCacheTest, AnInPlacePutStoresWhatAPrefixPutWould) {
  const auto Prefixed = [](const char* Text) {
    Line Expected{};
    std::memcpy(Expected.data(), Text, std::strlen(Text));
    return Expected;
  };
  CreateListerArray(1);
  // Writes Texts into the elements from Row on, all through one access.
  const auto PutInPlace = [this](uint16_t Row, std::vector<const char*> Texts) {
    uint16_t Following = 0;
    uint8_t* const First = BeginPutInPlace(A, Row, 0, Following);
    ASSERT_NE(First, nullptr);
    EXPECT_EQ(Following, ListerPage - 1 - Row % ListerPage);
    ASSERT_LE(Texts.size(), Following + 1u);
    for (size_t I = 0; I < Texts.size(); ++I) {
      uint8_t* const Element = First + I * LineBytes;
      std::memcpy(Element, Texts[I], std::strlen(Texts[I]));
      EndPutInPlace(A, Element, static_cast<uint16_t>(std::strlen(Texts[I])));
    }
  };
  PutInPlace(0, {"\x05hello", "\x01z"});  // a new slot
  Put(2, 2);
  Put(3, 3);
  PutInPlace(2, {"\x02"
                 "ab"});  // over a whole line
  EXPECT_EQ(Get(0), Prefixed("\x05hello"));
  EXPECT_EQ(Get(1), Prefixed("\x01z"));
  EXPECT_EQ(Get(2), Prefixed("\x02"
                             "ab"));
  EXPECT_EQ(Get(3), MakeLine(3));

  PutInPlace(2 * ListerPage - 1, {"\x01q"});  // page 1 takes the slot that held page 0's lines
  EXPECT_EQ(Get(2 * ListerPage - 1), Prefixed("\x01q"));
  PutInPlace(ListerPage + 3, {"\x01r"});
  EXPECT_EQ(Get(ListerPage + 3), Prefixed("\x01r"));  // not the whole line page 0 left there
  EXPECT_EQ(Get(0), Prefixed("\x05hello"));           // page 0 back from the file
  EXPECT_EQ(Get(3), MakeLine(3));
  ASSERT_EQ(VArrayResult(), 0);
  FlushVArray(A);
  ASSERT_EQ(VArrayResult(), 0);
  EXPECT_EQ(LineInFile(A->PageOffset[1] + 3 * LineBytes), Prefixed("\x01r"));

  RangeChecks = true;
  uint16_t Following = 7;
  EXPECT_EQ(BeginPutInPlace(A, 64008, 0, Following), nullptr);
  EXPECT_EQ(VArrayResult(), RowOutOfRange);
  EXPECT_EQ(Following, 0);
}

// The access after UseClock 65,535 wraps the clock to 0 and clears every stamp; the next eviction
// takes the lowest-numbered slot, although it was the one used last.
TEST_F(PageCacheTest, ClockWrapClearsStamps) {
  CreateListerArray(3);
  Get(ListerPage);      // page 1, slot 0, clock 1
  Get(2 * ListerPage);  // page 2, slot 1, clock 2
  Get(3 * ListerPage);  // page 3, slot 2, clock 3
  while (A->UseClock != 65535) Get(2 * ListerPage);
  EXPECT_EQ(A->Slots[0]->Stamp, 1);
  EXPECT_EQ(A->Slots[2]->Stamp, 3);
  Get(ListerPage);  // slot 0 again: the clock wraps
  EXPECT_EQ(A->UseClock, 0);
  for (uint16_t S = 0; S < 3; ++S) EXPECT_EQ(A->Slots[S]->Stamp, 0) << S;
  Get(4 * ListerPage);
  EXPECT_EQ(A->SlotOfPage[4], 0);
  EXPECT_EQ(A->SlotOfPage[1], 0xFFFF);
  EXPECT_EQ(A->Slots[0]->Stamp, 1);
  EXPECT_EQ(VArrayResult(), 0);
}

// The range checks test the padded extent, rows first; a refused access copies nothing and leaves
// the clock alone.
TEST_F(PageCacheTest, RangeChecksUseThePaddedExtent) {
  CreateListerArray(2);
  RangeChecks = true;
  struct Case {
    uint16_t Row, Col, Code;
  };
  for (const Case& C : {Case{64007, 0, 0}, Case{64008, 0, RowOutOfRange}, Case{0, 1, ColumnOutOfRange},
                        Case{64008, 1, RowOutOfRange}, Case{65535, 65535, RowOutOfRange}}) {
    const uint16_t Clock = A->UseClock;
    Line Out = MakeLine(1), In = MakeLine(2);
    GetElement(A, C.Row, C.Col, Out.data());
    EXPECT_EQ(VArrayResult(), C.Code) << C.Row << "," << C.Col;
    PutElement(A, C.Row, C.Col, In.data());
    EXPECT_EQ(VArrayResult(), C.Code) << C.Row << "," << C.Col;
    if (C.Code != 0) {
      EXPECT_EQ(Out, MakeLine(1));
      EXPECT_EQ(A->UseClock, Clock);
    } else {
      EXPECT_EQ(A->UseClock, Clock + 2);
    }
  }
}

// With WriteThrough the file's header and table point at a page before its record is written.
TEST_F(PageCacheTest, WriteThroughRewritesTheHeaderOnPlacement) {
  CreateListerArray(1);
  WriteThrough = true;
  Put(7, 70);
  Get(ListerPage);  // page 0 placed and written
  EXPECT_EQ(FileHeader().NextFree, FirstRecord + PageBytes);
  EXPECT_EQ(FileOffset(0), FirstRecord);
  EXPECT_EQ(LineInFile(FirstRecord + 7 * LineBytes), MakeLine(70));
  Put(ListerPage, 72);
  Put(0, 71);  // page 1 placed and written, page 0 read back
  EXPECT_EQ(FileOffset(1), FirstRecord + PageBytes);
  EXPECT_EQ(FileHeader().NextFree, FirstRecord + 2 * PageBytes);
  Get(ListerPage);  // page 0 rewritten in place: no placement, the file does not grow
  EXPECT_EQ(LineInFile(FirstRecord), MakeLine(71));
  EXPECT_EQ(LineInFile(FirstRecord + 7 * LineBytes), MakeLine(70));
  EXPECT_EQ(FileSize(SwapPath), FirstRecord + 2 * PageBytes);
  EXPECT_EQ(VArrayResult(), 0);
}

// A changed page that must leave its slot after the file was closed cannot be written: with
// WriteThrough on, as without it, that is a write error, and the get that needed the slot copies
// nothing.
TEST_F(PageCacheTest, WriteThroughOnAClosedFileReportsTheFailedWrite) {
  CreateListerArray(1);
  WriteThrough = true;
  Put(7, 70);
  CloseVArray(A);
  ASSERT_EQ(VArrayResult(), 0);
  Put(ListerPage, 72);  // page 1 was never written: it takes the slot without the file
  ASSERT_EQ(VArrayResult(), 0);
  Line Buffer = MakeLine(99);
  GetElement(A, 7, 0, Buffer.data());  // page 0 is needed again: page 1 must be written first
  EXPECT_EQ(VArrayResult(), FileWriteError);
  EXPECT_EQ(Buffer, MakeLine(99));
  EXPECT_TRUE(A->Slots[0]->Dirty);
  EXPECT_EQ(A->Slots[0]->Page, 1);
}

// Two arrays at once, accessed in turns, each keep their own elements; so does a new array created
// where a disposed one was.
TEST_F(PageCacheTest, ArraysAccessedInTurnsKeepTheirOwnElements) {
  CreateListerArray(2);
  VArray* B = nullptr;
  CreateShapedVArray(B, 504, 1, 127, 1, LineBytes, Dir + "/second.swp", 2 * (65016 + 10));
  ASSERT_EQ(VArrayResult(), 0);
  for (uint16_t Row = 0; Row < 2000; ++Row) {
    Put(Row, Row);
    Line L = MakeLine(100000 + Row);
    PutElement(B, Row, 0, L.data());
  }
  for (uint16_t Row = 0; Row < 2000; Row += 3) {
    ASSERT_EQ(Get(Row), MakeLine(Row)) << Row;
    Line L{};
    GetElement(B, Row, 0, L.data());
    ASSERT_EQ(L, MakeLine(100000 + Row)) << Row;
  }
  DisposeVArray(B, true);
  CreateShapedVArray(B, 504, 1, 127, 1, LineBytes, Dir + "/third.swp", 2 * (65016 + 10));
  ASSERT_EQ(VArrayResult(), 0);
  Line L = MakeLine(7);
  PutElement(B, 1, 0, L.data());
  Line Out{};
  GetElement(B, 1, 0, Out.data());
  EXPECT_EQ(Out, MakeLine(7));
  EXPECT_EQ(Get(1), MakeLine(1));
  DisposeVArray(B, true);
  EXPECT_EQ(VArrayResult(), 0);
}

// A changed victim cannot be written because the file may not grow: code 9, nothing read or copied,
// the victim keeps its page, dirty and mapped, and the placement stands.
TEST_F(PageCacheTest, FailedWriteBackKeepsTheVictim) {
  ChildOutcome Outcome = RunChild([&] {
    CreateListerArray(2);
    Put(0, 1);           // page 0, slot 0
    Put(ListerPage, 2);  // page 1, slot 1
    LimitFileSize(FirstRecord);
    const uint16_t Clock = A->UseClock;
    Line Out = MakeLine(77);
    GetElement(A, 2 * ListerPage, 0, Out.data());
    const PageSlot* Slot = A->Slots[0];
    std::printf("code %u copied %d clock %d\n", VArrayResult(), Out != MakeLine(77), A->UseClock != Clock);
    std::printf("slot page %u use %d dirty %d mapped %u wanted %u\n", Slot->Page, Slot->InUse, Slot->Dirty,
                A->SlotOfPage[0], A->SlotOfPage[2]);
    std::printf("offset %d next %d size %lld\n", A->PageOffset[0], A->Header.NextFree,
                static_cast<long long>(FileSize(SwapPath)));
    return 0;
  });
  EXPECT_EQ(Outcome.ExitCode, 0);
  EXPECT_EQ(Outcome.Output,
            "code 9 copied 0 clock 0\n"
            "slot page 0 use 1 dirty 1 mapped 0 wanted 65535\n"
            "offset 533 next 65549 size 533\n");
}

// The swap file is cut short behind the store's back: the next read of a page beyond the cut gives
// code 12, copies nothing and leaves the victim slot free; pages before the cut still read back.
TEST_F(PageCacheTest, FileCutShortGivesReadError) {
  ChildOutcome Outcome = RunChild([&] {
    CreateListerArray(1);
    Put(0, 10);           // page 0
    Put(ListerPage, 11);  // page 1; page 0 written at 533
    Get(2 * ListerPage);  // page 2; page 1 written at 65,549
    if (VArrayResult() != 0 || truncate(SwapPath.c_str(), 65549 + 100) != 0) return 2;
    Line Out = MakeLine(77);
    GetElement(A, ListerPage, 0, Out.data());
    const PageSlot* Slot = A->Slots[0];
    std::printf("code %u copied %d\n", VArrayResult(), Out != MakeLine(77));
    std::printf("slot use %d dirty %d page1 %u page2 %u\n", Slot->InUse, Slot->Dirty, A->SlotOfPage[1],
                A->SlotOfPage[2]);
    GetElement(A, 0, 0, Out.data());
    std::printf("page0 %d code %u\n", Out == MakeLine(10), VArrayResult());
    return 0;
  });
  EXPECT_EQ(Outcome.ExitCode, 0);
  EXPECT_EQ(Outcome.Output,
            "code 12 copied 0\n"
            "slot use 0 dirty 0 page1 65535 page2 65535\n"
            "page0 1 code 0\n");
}

}  // namespace
}  // namespace varray_test
