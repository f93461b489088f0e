#include "varray/planner.h"

#include "varray/report.h"

namespace varray {

uint64_t CeilDiv(uint64_t A, uint64_t B) { return A / B + (A % B != 0 ? 1 : 0); }

uint16_t PlanShape(uint16_t Rows, uint16_t Cols, uint16_t ElementSize, int32_t& RamBudget, int64_t FreeBytes,
                   PageShape& Shape) {
  if (Rows == 0 || Cols == 0) return InvalidLimit;
  if (ElementSize == 0) return InvalidElementSize;
  const uint64_t Total = uint64_t{Rows} * Cols * ElementSize;

  const int64_t Cap = (FreeBytes > 0 ? FreeBytes : 0) * 9 / 10;
  if (Cap < RamBudget) RamBudget = static_cast<int32_t>(Cap);

  uint64_t MaxBlock = MaxSlotBlock;
  if (RamBudget >= 0 && static_cast<uint64_t>(RamBudget / 2) < MaxBlock) MaxBlock = RamBudget / 2;

  if (Total + SlotHeaderBytes <= MaxBlock) {
    Shape = {Rows, Cols, 1, 1};
    return 0;
  }
  // The thinnest page the search can reach is one band of a single row or column, whichever axis
  // is shorter: once K reaches the longer axis every further K gives that same page. If even that
  // block does not fit (or there is no block at all), no K ever does, and the search must not start.
  const uint64_t Shorter = Rows < Cols ? Rows : Cols;
  const uint64_t Longer = Rows < Cols ? Cols : Rows;
  if (MaxBlock == 0 || Shorter * ElementSize + SlotHeaderBytes > MaxBlock) return InvalidPageIndexSize;
  // Bands are tried from the fewest that could hold the array until the first whose slot block
  // fits. The shape found may need more pages or a larger extent than a store allows; creation
  // tests those limits. K never passes the longer axis, which is the guard that ends the loop.
  for (uint64_t K = CeilDiv(Total, MaxBlock); K <= Longer; ++K) {
    const uint64_t R = CeilDiv(Rows, K);
    const uint64_t C = CeilDiv(Cols, K);
    const uint64_t WasteDown = (R * K - Rows) * Cols;
    const uint64_t WasteAcross = (C * K - Cols) * Rows;
    PageShape Candidate;
    if (WasteDown <= WasteAcross) {
      Candidate = {static_cast<uint16_t>(R), Cols, static_cast<uint16_t>(K), 1};
    } else {
      Candidate = {Rows, static_cast<uint16_t>(C), 1, static_cast<uint16_t>(K)};
    }
    if (uint64_t{Candidate.RowsPerPage} * Candidate.ColsPerPage * ElementSize + SlotHeaderBytes <= MaxBlock) {
      Shape = Candidate;
      return 0;
    }
  }
  return InvalidPageIndexSize;
}

uint16_t CheckShape(const PageShape& Shape, uint16_t ElementSize) {
  if (ElementSize < 1) return InvalidElementSize;
  if (Shape.RowsPerPage < 1 || Shape.ColsPerPage < 1 || Shape.PagesDown < 1 || Shape.PagesAcross < 1) {
    return InvalidLimit;
  }
  if (uint64_t{Shape.RowsPerPage} * Shape.PagesDown > MaxExtent) return InvalidLimit;
  if (uint64_t{Shape.ColsPerPage} * Shape.PagesAcross > MaxExtent) return InvalidLimit;
  if (uint64_t{Shape.RowsPerPage} * Shape.ColsPerPage * ElementSize > MaxPageBytes) return InvalidPageSize;
  if (uint64_t{Shape.PagesDown} * Shape.PagesAcross > MaxPageCount) return InvalidPageIndexSize;
  return 0;
}

int32_t SlotsFor(int32_t RamBudget, uint16_t PageBytes, uint16_t PageCount) {
  int32_t Slots = RamBudget / (int32_t{PageBytes} + SlotCost);
  return Slots > PageCount ? PageCount : Slots;
}

}  // namespace varray
