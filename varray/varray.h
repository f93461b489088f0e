// The virtual array store: a two-dimensional array of fixed-size elements, far larger than the RAM
// it may use, cut into equal rectangular pages. A few pages live in RAM slots; the others live in a
// swap file, and the least recently used slot makes room when a page is needed.
//
// Failures never come back as return values: each one sets the store's single result code, which
// the caller reads (and clears) with VArrayResult right after the call. Two switches decide what
// else a failure does: ReportErrors writes its message on standard output, HaltOnError ends the
// program with exit code 1 on the spot (after the message, if any). Both start true.
//
// Result codes and messages:
//    1 "Row index out of range"          8 "File creation error"
//    2 "Column index out of range"       9 "File write error"
//    3 "Invalid element size"           10 "Error while closing file"
//    4 "Invalid row or column limit"    11 "File not found"
//    5 "Invalid page size"              12 "File read error"
//    6 "Invalid page index size"        13 "Number of in-RAM pages less than 1"
//    7 "Insufficient memory to allocate array"
//                                       17 "Invalid file format"
//
// All of an array's memory is taken when it is created; no access allocates. The store is not
// thread-safe and is not re-entered. Its own helper threads, from creation to disposal, touch none
// of its elements or state.
#ifndef QUILBY_VARRAY_VARRAY_H_
#define QUILBY_VARRAY_VARRAY_H_

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/os/bytecopy.h"
#include "platform/os/file.h"

namespace varray {

// The page shape and the file's bookkeeping. Its image, field by field with no gaps, is the first
// 25 bytes of the swap file (varray/swap_format.h has the byte layout).
struct VArrayHeader {
  uint16_t RowsPerPage;
  uint16_t ColsPerPage;
  uint16_t PagesDown;    // page bands along the rows
  uint16_t PagesAcross;  // page bands along the columns
  uint16_t ElementSize;  // bytes per element
  uint16_t PageBytes;    // RowsPerPage * ColsPerPage * ElementSize
  uint16_t PageCount;    // PagesDown * PagesAcross
  int32_t NextFree;      // file position of the next newly placed page record
  uint8_t Signature[7];  // a length byte and its text: always 6, "VARRAY"
};

// One RAM slot. Data points at its PageBytes bytes, in the same piece of memory as the record.
struct PageSlot {
  uint16_t Page;   // the page held
  uint16_t Stamp;  // UseClock at the slot's last access
  bool InUse;      // the slot holds a page
  bool Dirty;      // Data has changes not yet in the swap file
  // Every element in Data holds zeros from this byte of the element on; ElementSize when nothing is
  // known, 0 while the slot has held no page (its memory comes zeroed). It lets a prefix or in-place
  // put leave out the zeros that are already there.
  uint16_t ZeroFrom;
  uint8_t* Data;  // the page's elements, column by column: (c * RowsPerPage + r) * ElementSize
};

struct SlotPrefault;

// The descriptor of one array. The caller owns a pointer variable to it; everything it points to
// belongs to the store. Pages are numbered along the rows first: the element at row r and column c
// is in page r / RowsPerPage + (c / ColsPerPage) * PagesDown.
struct VArray {
  PageSlot** Slots;      // SlotCount slots
  uint16_t* SlotOfPage;  // PageCount entries: the slot holding each page, FFFFh when none
  int32_t* PageOffset;   // PageCount entries: each page's record in the file, 0 = never written
  uint16_t SlotCount;    // 1 to PageCount
  VArrayHeader Header;
  platform::File SwapFile;
  bool FileOpen;
  uint16_t UseClock;  // access counter for the least-recently-used choice
  // The threads that make the slots' memory ready ahead of the puts (varray/prefault.h), or null.
  SlotPrefault* Prefault;
};

// Write each failure's message on standard output. Initially true.
extern bool ReportErrors;
// End the program with exit code 1 at the first failure; nothing is flushed, closed or erased.
// Initially true.
extern bool HaltOnError;
// Test every Row and Col against the padded extent (codes 1 and 2). Initially false; with it off,
// callers must stay within RowsPerPage * PagesDown rows and ColsPerPage * PagesAcross columns.
extern bool RangeChecks;
// Rewrite the file's header and page table whenever a page is first placed, and commit the file
// after every page write. Initially false: the file's own header and table are then brought up to
// date only by flushes.
extern bool WriteThrough;

// Give each array created from here on helper threads that make its slots' memory ready ahead of
// the puts (varray/prefault.h). Initially true, but false in a build with AddressSanitizer: its leak
// check, at the exit of a child forked while they run, reports them as threads it cannot stop.
extern bool PrepareAhead;

// The code of the last failure since the previous call, or 0; it then becomes 0.
uint16_t VArrayResult();

// Creates an array of Rows x Cols elements of ElementSize bytes whose RAM use (slots and tables)
// stays within RamBudget bytes, lowered to nine tenths of the free memory when that is less. The page
// shape is planned from the budget; the padded extent may be larger than Rows x Cols. The swap file
// SwapName is created empty (replacing a regular file of that name) and gets its header.
// On success A is the new array, all pages absent and never written, all slots free.
// On failure: codes 3, 4, 5, 6 and 13 leave A as it was (6 also when no page shape fits the budget
// at all); codes 7 and 8 leave A null; code 9 (the header could not be written) leaves A allocated
// with its file open and every page absent, to be disposed of with Erase.
void CreateVArray(VArray*& A, uint16_t Rows, uint16_t Cols, uint16_t ElementSize, const std::string& SwapName,
                  int32_t RamBudget);

// The same with the page shape given: PagesDown bands of RowsPerPage rows by PagesAcross bands of
// ColsPerPage columns. SlotCount is RamBudget / (PageBytes + 10), at most the page count.
void CreateShapedVArray(VArray*& A, uint16_t RowsPerPage, uint16_t ColsPerPage, uint16_t PagesDown,
                        uint16_t PagesAcross, uint16_t ElementSize, const std::string& SwapName,
                        int32_t RamBudget);

// Copies the element at (Row, Col), counted from 0, into Buffer (ElementSize bytes). An element
// never put holds whatever bytes its slot held. On a failure nothing is copied.
void GetElement(VArray* A, uint16_t Row, uint16_t Col, void* Buffer);

// Copies ElementSize bytes from Buffer into the element at (Row, Col). On a failure nothing is
// copied.
void PutElement(VArray* A, uint16_t Row, uint16_t Col, const void* Buffer);

namespace detail {

// The page that the last access found, remembered so that the next access to the same page needs
// neither a division nor a table lookup: the array, the first row and column of the page's bands,
// and the slot holding it. Anything that can change which slot holds which page (loading a page,
// freeing the array) forgets it.
struct HotPage {
  const VArray* Array = nullptr;
  uint16_t FirstRow = 0;
  uint16_t FirstCol = 0;
  PageSlot* Slot = nullptr;
};
extern HotPage Hot;

}  // namespace detail

// Puts whose bytes the caller writes into the elements themselves, for a caller that makes them in
// one pass from somewhere else. BeginPutInPlace gives the ElementSize bytes of the element at
// (Row, Col), or null on a failure (the result code set); Following is then how many of the rows
// after Row lie in the same page, their elements in the same column each ElementSize bytes after the
// one before, so that they may be written in place as part of the same access. Each element written
// gets its EndPutInPlace: then its first Count bytes (Count at most ElementSize) are the element's,
// and zeros follow, the bytes that PutElement of a buffer whose bytes from Count on are zero stores;
// so for elements mostly unused at their end, such as a length byte and a short text, only the bytes
// that mean something are moved, and the zeros are written only where the slot may not hold them
// yet. Until the last EndPutInPlace the caller calls no other
// function of the store, and writes nothing in an element from the Count it gives it on.
uint8_t* BeginPutInPlace(VArray* A, uint16_t Row, uint16_t Col, uint16_t& Following);

// Inline: it comes once for every element.
inline void EndPutInPlace(VArray* A, uint8_t* Element, uint16_t Count) {
  PageSlot* const Slot = detail::Hot.Slot;
  if (Count > A->Header.ElementSize) Count = A->Header.ElementSize;
  if (Count < Slot->ZeroFrom) {
    std::memset(Element + Count, 0, Slot->ZeroFrom - Count);
  } else {
    Slot->ZeroFrom = Count;
  }
}

// Writes every changed page to the swap file, in slot order, and (WriteThrough off) rewrites the
// header and page table; then commits the file. Does nothing once the file is closed.
void FlushVArray(VArray* A);

// Flushes and closes the swap file; the array and its pages in RAM stay. Gives up, leaving the file
// open, when the result code is not 0 after the flush (an unread earlier code counts too).
void CloseVArray(VArray* A);

// Ends the array and frees all its memory; A becomes null. With Erase the open swap file is closed
// without a flush and its name deleted, but only while the name still names the file this store
// created (another program may have replaced it); without Erase it is flushed and closed, and
// stays on disk.
// REQUIRES: A refers to a created array.
void DisposeVArray(VArray*& A, bool Erase);

}  // namespace varray

#endif  // QUILBY_VARRAY_VARRAY_H_
