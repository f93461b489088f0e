// The swap file's byte layout. Integers are little-endian and written byte by byte.
//
//   offset  size           contents
//   0       2              RowsPerPage        16-bit unsigned
//   2       2              ColsPerPage        16-bit unsigned
//   4       2              PagesDown          16-bit unsigned
//   6       2              PagesAcross        16-bit unsigned
//   8       2              ElementSize        16-bit unsigned
//   10      2              PageBytes          16-bit unsigned
//   12      2              PageCount          16-bit unsigned
//   14      4              NextFree           32-bit signed: where the next new page record goes
//   18      1              signature length   always 6
//   19      6              signature text     "VARRAY"
//   25      4 * PageCount  page-offset table  32-bit signed each: the page's record, 0 = never written
//   then    PageBytes      page records       one per page ever written, in order of first write
//
// A record holds its page's elements column by column, as a slot's Data does. Records never move
// and the file never shrinks; no record starts at 0, so 0 in the table always means "never written".
#ifndef QUILBY_VARRAY_SWAP_FORMAT_H_
#define QUILBY_VARRAY_SWAP_FORMAT_H_

#include <cstddef>
#include <cstdint>

#include "varray/varray.h"

namespace varray {

constexpr size_t RowsPerPageAt = 0;
constexpr size_t ColsPerPageAt = 2;
constexpr size_t PagesDownAt = 4;
constexpr size_t PagesAcrossAt = 6;
constexpr size_t ElementSizeAt = 8;
constexpr size_t PageBytesAt = 10;
constexpr size_t PageCountAt = 12;
constexpr size_t NextFreeAt = 14;
constexpr size_t SignatureAt = 18;
constexpr size_t SignatureBytes = 7;  // the length byte and 6 characters
constexpr size_t HeaderBytes = 25;
constexpr size_t OffsetEntryBytes = 4;

// The signature as stored: its length, then its text.
constexpr uint8_t Signature[SignatureBytes] = {6, 'V', 'A', 'R', 'R', 'A', 'Y'};

// Where the page-offset table ends and the first page record goes.
constexpr int32_t FirstRecordAt(uint16_t PageCount) {
  return static_cast<int32_t>(HeaderBytes + OffsetEntryBytes * PageCount);
}

void EncodeHeader(const VArrayHeader& Header, uint8_t* Out);  // HeaderBytes bytes
void DecodeHeader(const uint8_t* In, VArrayHeader& Header);   // HeaderBytes bytes

void EncodeOffset(int32_t Offset, uint8_t* Out);  // OffsetEntryBytes bytes
int32_t DecodeOffset(const uint8_t* In);

// True when the decoded header's signature is the store's own.
bool HasSignature(const VArrayHeader& Header);

}  // namespace varray

#endif  // QUILBY_VARRAY_SWAP_FORMAT_H_
