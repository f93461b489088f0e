/*
 * Converts the header and page-offset entries between memory and the swap file's bytes, field by
 * field, so that neither the processor's byte order nor struct padding reaches the file. Encoder
 * and decoder share the position constants and must change together. No function checks buffer
 * lengths, and DecodeHeader accepts any bytes; HasSignature is the separate test of what it read.
 */
#include "varray/swap_format.h"

#include <cstring>

namespace varray {
namespace {

void Put16(uint16_t Value, uint8_t* Out) {
  Out[0] = static_cast<uint8_t>(Value);
  Out[1] = static_cast<uint8_t>(Value >> 8);
}

uint16_t Get16(const uint8_t* In) { return static_cast<uint16_t>(In[0] | In[1] << 8); }

}  // namespace

void EncodeOffset(int32_t Offset, uint8_t* Out) {
  // Shifting the unsigned form keeps the bytes well defined for negative values too; 300 becomes
  // 2C 01 00 00.
  uint32_t Bits = static_cast<uint32_t>(Offset);
  for (size_t I = 0; I < OffsetEntryBytes; ++I) Out[I] = static_cast<uint8_t>(Bits >> (8 * I));
}

int32_t DecodeOffset(const uint8_t* In) {
  uint32_t Bits = 0;
  // Widened before the shift: a top byte of 80h or more, moved up 24 bits as a plain int, would
  // run into the sign bit.
  for (size_t I = 0; I < OffsetEntryBytes; ++I) Bits |= uint32_t{In[I]} << (8 * I);
  return static_cast<int32_t>(Bits);
}

void EncodeHeader(const VArrayHeader& Header, uint8_t* Out) {
  Put16(Header.RowsPerPage, Out + RowsPerPageAt);
  Put16(Header.ColsPerPage, Out + ColsPerPageAt);
  Put16(Header.PagesDown, Out + PagesDownAt);
  Put16(Header.PagesAcross, Out + PagesAcrossAt);
  Put16(Header.ElementSize, Out + ElementSizeAt);
  Put16(Header.PageBytes, Out + PageBytesAt);
  Put16(Header.PageCount, Out + PageCountAt);
  EncodeOffset(Header.NextFree, Out + NextFreeAt);
  std::memcpy(Out + SignatureAt, Header.Signature, SignatureBytes);
}

void DecodeHeader(const uint8_t* In, VArrayHeader& Header) {
  Header.RowsPerPage = Get16(In + RowsPerPageAt);
  Header.ColsPerPage = Get16(In + ColsPerPageAt);
  Header.PagesDown = Get16(In + PagesDownAt);
  Header.PagesAcross = Get16(In + PagesAcrossAt);
  Header.ElementSize = Get16(In + ElementSizeAt);
  Header.PageBytes = Get16(In + PageBytesAt);
  Header.PageCount = Get16(In + PageCountAt);
  Header.NextFree = DecodeOffset(In + NextFreeAt);
  std::memcpy(Header.Signature, In + SignatureAt, SignatureBytes);
}

bool HasSignature(const VArrayHeader& Header) {
  // Compares the length byte along with the text; neither array has a terminating zero, so string
  // functions would not do.
  return std::memcmp(Header.Signature, Signature, SignatureBytes) == 0;
}

}  // namespace varray
