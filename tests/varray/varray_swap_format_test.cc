// The swap file's header and table entries, byte by byte.
#include <cstdint>
#include <vector>

#include "tests/varray/varray_fixture.h"
#include "varray/planner.h"
#include "varray/swap_format.h"

namespace varray_test {
namespace {

using namespace varray;

TEST(SwapFormatTest, HeaderBytesAreLittleEndianWithoutGaps) {
  // The seven 16-bit fields hold the bytes 1 to 14, each once, so swapped bytes or exchanged
  // fields change the result.
  VArrayHeader Header{0x0102, 0x0304, 0x0506, 0x0708, 0x090A, 0x0B0C, 0x0D0E, -2, {}};
  std::copy(std::begin(Signature), std::end(Signature), Header.Signature);
  // The 0xEE filling exposes a byte that EncodeHeader leaves unwritten.
  std::vector<uint8_t> Bytes(HeaderBytes, 0xEE);
  EncodeHeader(Header, Bytes.data());
  const std::vector<uint8_t> Expected = {0x02, 0x01, 0x04, 0x03, 0x06, 0x05, 0x08, 0x07, 0x0A,
                                         0x09, 0x0C, 0x0B, 0x0E, 0x0D, 0xFE, 0xFF, 0xFF, 0xFF,
                                         6,    'V',  'A',  'R',  'R',  'A',  'Y'};
  EXPECT_EQ(Bytes, Expected);

  VArrayHeader Back{};
  DecodeHeader(Bytes.data(), Back);
  EXPECT_EQ(Back.RowsPerPage, 0x0102);
  EXPECT_EQ(Back.PageCount, 0x0D0E);
  EXPECT_EQ(Back.NextFree, -2);
  EXPECT_TRUE(HasSignature(Back));
  // Index 0 holds the length 6, so index 3 is the first R of the name.
  Back.Signature[3] = 'X';
  EXPECT_FALSE(HasSignature(Back));
}

TEST(SwapFormatTest, OffsetsRoundTripAtTheirExtremes) {
  for (int32_t Offset : {0, 1, 533, 65549, 0x7FFFFFFF, -1, INT32_MIN}) {
    uint8_t Bytes[OffsetEntryBytes];
    EncodeOffset(Offset, Bytes);
    // A round trip alone would also pass if encoder and decoder shared a wrong byte order.
    EXPECT_EQ(I32At(std::vector<uint8_t>(Bytes, Bytes + 4), 0), Offset);
    EXPECT_EQ(DecodeOffset(Bytes), Offset);
  }
}

// The largest file the shape limits allow ends below 2^31, so every position fits its signed field.
TEST(SwapFormatTest, LargestFileFitsSignedPositions) {
  // 25 header bytes plus 127 table entries of 4 bytes give 533.
  EXPECT_EQ(FirstRecordAt(127), 533);
  EXPECT_EQ(FirstRecordAt(MaxPageCount), 65541);
  // The sum is taken in 64 bits because 2^31 itself does not fit a signed 32-bit integer.
  EXPECT_LT(int64_t{FirstRecordAt(MaxPageCount)} + int64_t{MaxPageCount} * MaxPageBytes, int64_t{1} << 31);
}

}  // namespace
}  // namespace varray_test
