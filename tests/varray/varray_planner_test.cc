// The page-shape planner and the shape limits: pure arithmetic, checked against worked figures, and
// the same figures once through the public creation call.
#include <cstdint>

#include "tests/varray/varray_fixture.h"
#include "varray/planner.h"
#include "varray/report.h"
#include "varray/varray.h"

namespace varray_test {
namespace {

using namespace varray;

constexpr int64_t Plenty = int64_t{1} << 40;  // free memory that lowers no budget

struct PlanCase {
  uint16_t Rows, Cols, ElementSize;
  int32_t RamBudget;
  int64_t FreeBytes;
  // expected
  int32_t Budget;
  PageShape Shape;
  int32_t Slots;
};

// The lister's 64,000 x 1 x 129 array at five budgets, and the planner's edge cases.
const PlanCase PlanCases[] = {
    {64000, 1, 129, 300000, Plenty, 300000, {504, 1, 127, 1}, 4},
    {64000, 1, 129, 200000, Plenty, 200000, {504, 1, 127, 1}, 3},
    {64000, 1, 129, 150000, Plenty, 150000, {504, 1, 127, 1}, 2},
    {64000, 1, 129, 100000, Plenty, 100000, {386, 1, 166, 1}, 2},
    {64000, 1, 129, 50000, Plenty, 50000, {193, 1, 332, 1}, 2},
    // One page of 1,000 bytes; 9 slots fit the budget, lowered to the page count.
    {10, 10, 10, 10000, Plenty, 10000, {10, 10, 1, 1}, 1},
    // K = 2 and K = 3 both tie and take the row cut; K = 2's block of 506 is over 500.
    {10, 10, 10, 1000, Plenty, 1000, {4, 10, 3, 1}, 2},
    // A column cut: K = 20 gives a block of 50,006, K = 21 fits.
    {10, 1000, 100, 100000, Plenty, 100000, {10, 48, 1, 21}, 2},
    // Two bands of 32,768 rows: a padded extent of 65,536, which creation refuses.
    {65535, 1, 1, 100000, Plenty, 100000, {32768, 1, 2, 1}, 2},
    // The budget lowered to nine tenths of the free memory sizes the slots too.
    {64000, 1, 129, 200000, 150000, 135000, {504, 1, 127, 1}, 2},
    // A negative budget plans with the largest block and leaves no slot.
    {64000, 1, 129, -1, Plenty, -1, {504, 1, 127, 1}, 0},
    // The whole array in one block of exactly half the budget.
    {100, 1, 10, 2012, Plenty, 2012, {100, 1, 1, 1}, 1},
    // The search goes on past 16,379 bands to the first block that fits: four rows at K = 16,384
    // (an extent of 65,536, refused by creation), and one line a page at K = 64,000 (too many
    // pages for creation).
    {65535, 1, 1, 20, Plenty, 20, {4, 1, 16384, 1}, 1},
    {64000, 1, 129, 300, Plenty, 300, {1, 1, 64000, 1}, 2},
};

TEST(PlannerTest, WorkedShapesAndSlotCounts) {
  for (const PlanCase& C : PlanCases) {
    SCOPED_TRACE(testing::Message() << C.Rows << "x" << C.Cols << "x" << C.ElementSize << " budget "
                                    << C.RamBudget << " free " << C.FreeBytes);
    int32_t Budget = C.RamBudget;
    PageShape Shape{};
    ASSERT_EQ(PlanShape(C.Rows, C.Cols, C.ElementSize, Budget, C.FreeBytes, Shape), 0);
    EXPECT_EQ(Budget, C.Budget);
    EXPECT_EQ(Shape.RowsPerPage, C.Shape.RowsPerPage);
    EXPECT_EQ(Shape.ColsPerPage, C.Shape.ColsPerPage);
    EXPECT_EQ(Shape.PagesDown, C.Shape.PagesDown);
    EXPECT_EQ(Shape.PagesAcross, C.Shape.PagesAcross);
    const uint16_t PageBytes = static_cast<uint16_t>(Shape.RowsPerPage * Shape.ColsPerPage * C.ElementSize);
    const uint16_t PageCount = static_cast<uint16_t>(Shape.PagesDown * Shape.PagesAcross);
    EXPECT_EQ(SlotsFor(Budget, PageBytes, PageCount) < 1 ? 0 : SlotsFor(Budget, PageBytes, PageCount),
              C.Slots);
  }
}

// Half the budget bounds a slot block at 65,519 from a budget of 131,038 on: one byte less leaves a
// block that cannot hold 65,513 bytes and a slot header.
TEST(PlannerTest, LargestBlockStartsAtBudget131038) {
  for (int32_t Budget : {131038, 131037}) {
    int32_t Lowered = Budget;
    PageShape Shape{};
    ASSERT_EQ(PlanShape(65513, 1, 1, Lowered, Plenty, Shape), 0);
    EXPECT_EQ(Shape.PagesDown, Budget == 131038 ? 1 : 2) << Budget;
  }
}

// Requests for which no page fits, not even one a single row or column thick, end with a code
// instead of searching for ever.
TEST(PlannerTest, NoShapeFitsEndsWithPageIndexCode) {
  struct Case {
    uint16_t Rows, Cols, ElementSize;
    int32_t Budget;
  };
  const Case Cases[] = {
      {64000, 1, 129, 0},         // no block at all
      {64000, 1, 129, 1},         // the same
      {64000, 1, 129, 13},        // a block of 6 cannot hold a header and one byte
      {1000, 1000, 100, 100000},  // the thinnest page, 100,006 bytes, is above 50,000
      {64000, 1, 129, 200},       // one line and a header, 135 bytes, are above 100
      {1, 65535, 1, 2},           // a block of 1 holds no header
  };
  for (const Case& C : Cases) {
    int32_t Budget = C.Budget;
    PageShape Shape{};
    EXPECT_EQ(PlanShape(C.Rows, C.Cols, C.ElementSize, Budget, Plenty, Shape), InvalidPageIndexSize)
        << C.Rows << "x" << C.Cols << "x" << C.ElementSize << " budget " << C.Budget;
  }
}

TEST(PlannerTest, ZeroDimensionsBeforeElementSize) {
  int32_t Budget = 100000;
  PageShape Shape{};
  EXPECT_EQ(PlanShape(0, 1, 0, Budget, Plenty, Shape), InvalidLimit);
  EXPECT_EQ(PlanShape(1, 0, 1, Budget, Plenty, Shape), InvalidLimit);
  EXPECT_EQ(PlanShape(1, 1, 0, Budget, Plenty, Shape), InvalidElementSize);
}

TEST(PlannerTest, ShapeLimitsInTheirOrder) {
  struct Case {
    PageShape Shape;
    uint16_t ElementSize;
    uint16_t Code;
  };
  const Case Cases[] = {
      {{0, 0, 0, 0}, 0, InvalidElementSize},
      {{0, 1, 1, 1}, 1, InvalidLimit},
      {{1, 0, 1, 1}, 1, InvalidLimit},
      {{1, 1, 0, 1}, 1, InvalidLimit},
      {{1, 1, 1, 0}, 1, InvalidLimit},
      {{32768, 1, 2, 1}, 1, InvalidLimit},     // 65,536 rows
      {{65535, 1, 1, 1}, 1, InvalidPageSize},  // 65,535 rows are allowed, not as one page
      {{1, 32768, 1, 2}, 1, InvalidLimit},     // 65,536 columns
      {{65513, 1, 1, 1}, 1, 0},                // the largest page
      {{65514, 1, 1, 1}, 1, InvalidPageSize},
      {{256, 256, 1, 1}, 65535, InvalidPageSize},  // a product far beyond 32 bits
      {{1, 1, 16379, 1}, 1, 0},                    // the largest page count
      {{1, 1, 16380, 1}, 1, InvalidPageIndexSize},
      {{1, 1, 128, 128}, 1, InvalidPageIndexSize},  // 16,384 pages
      {{40000, 1, 2, 1}, 65535, InvalidLimit},      // the extent is tested before the page size
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(CheckShape(C.Shape, C.ElementSize), C.Code)
        << C.Shape.RowsPerPage << "," << C.Shape.ColsPerPage << "," << C.Shape.PagesDown << ","
        << C.Shape.PagesAcross << " x " << C.ElementSize;
  }
}

TEST(PlannerTest, CeilDiv) {
  EXPECT_EQ(CeilDiv(8256000, 65519), 127u);
  EXPECT_EQ(CeilDiv(10, 5), 2u);
  EXPECT_EQ(CeilDiv(11, 5), 3u);
  EXPECT_EQ(CeilDiv(1, 5), 1u);
}

class CreatePlannedTest : public StoreTest {};

// The worked budgets through CreateVArray: the descriptor and the fresh file agree with the plan.
TEST_F(CreatePlannedTest, ListerArrayAtEachBudget) {
  struct Case {
    int32_t Budget;
    uint16_t RowsPerPage, PagesDown, PageBytes, SlotCount;
    int32_t NextFree;
  };
  const Case Cases[] = {
      {300000, 504, 127, 65016, 4, 533}, {200000, 504, 127, 65016, 3, 533}, {150000, 504, 127, 65016, 2, 533},
      {100000, 386, 166, 49794, 2, 689}, {50000, 193, 332, 24897, 2, 1353},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Budget);
    CreateVArray(A, 64000, 1, 129, SwapPath, C.Budget);
    ASSERT_EQ(VArrayResult(), 0);
    ASSERT_NE(A, nullptr);
    EXPECT_EQ(A->Header.RowsPerPage, C.RowsPerPage);
    EXPECT_EQ(A->Header.ColsPerPage, 1);
    EXPECT_EQ(A->Header.PagesDown, C.PagesDown);
    EXPECT_EQ(A->Header.PagesAcross, 1);
    EXPECT_EQ(A->Header.PageBytes, C.PageBytes);
    EXPECT_EQ(A->Header.PageCount, C.PagesDown);
    EXPECT_EQ(A->SlotCount, C.SlotCount);
    EXPECT_EQ(A->Header.NextFree, C.NextFree);
    EXPECT_EQ(FileSize(SwapPath), C.NextFree);
    DisposeVArray(A, true);
    EXPECT_EQ(A, nullptr);
    EXPECT_FALSE(Exists(SwapPath));
  }
}

// Failures of planning and of the shape limits: no memory, no file, the variable untouched.
TEST_F(CreatePlannedTest, RefusedRequestsTouchNothing) {
  struct Case {
    uint16_t Rows, Cols, ElementSize;
    int32_t Budget;
    uint16_t Code;
  };
  const Case Cases[] = {
      {0, 1, 0, 100000, InvalidLimit},
      {1, 1, 0, 100000, InvalidElementSize},
      {65535, 1, 1, 100000, InvalidLimit},
      {64000, 1, 129, -5, NoRamPages},
      {64000, 1, 129, 100, InvalidPageIndexSize},
      {1000, 1000, 100, 100000, InvalidPageIndexSize},
      // Planned, then refused by the limits: an extent of 65,536 rows at K = 16,384, and 64,000
      // pages of one line.
      {65535, 1, 1, 20, InvalidLimit},
      {64000, 1, 129, 300, InvalidPageIndexSize},
  };
  VArray* const Sentinel = reinterpret_cast<VArray*>(0x1234);
  for (const Case& C : Cases) {
    A = Sentinel;
    CreateVArray(A, C.Rows, C.Cols, C.ElementSize, SwapPath, C.Budget);
    EXPECT_EQ(VArrayResult(), C.Code) << C.Rows << "x" << C.Cols << "x" << C.ElementSize;
    EXPECT_EQ(A, Sentinel);
    EXPECT_FALSE(Exists(SwapPath));
  }
  // The same for shapes given whole: the limits, then a budget too small for one slot.
  struct ShapeCase {
    PageShape Shape;
    uint16_t ElementSize;
    int32_t Budget;
    uint16_t Code;
  };
  const ShapeCase ShapeCases[] = {
      {{504, 1, 127, 1}, 0, 300000, InvalidElementSize}, {{504, 1, 131, 1}, 129, 300000, InvalidLimit},
      {{65514, 1, 1, 1}, 1, 300000, InvalidPageSize},    {{1, 1, 16380, 1}, 1, 300000, InvalidPageIndexSize},
      {{504, 1, 127, 1}, 129, 65025, NoRamPages},
  };
  for (const ShapeCase& C : ShapeCases) {
    A = Sentinel;
    CreateShapedVArray(A, C.Shape.RowsPerPage, C.Shape.ColsPerPage, C.Shape.PagesDown, C.Shape.PagesAcross,
                       C.ElementSize, SwapPath, C.Budget);
    EXPECT_EQ(VArrayResult(), C.Code) << "code " << C.Code;
    EXPECT_EQ(A, Sentinel);
    EXPECT_FALSE(Exists(SwapPath));
  }
  A = nullptr;
}

}  // namespace
}  // namespace varray_test
