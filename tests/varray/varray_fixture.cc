/*
 * Makes seeded lines for the store's tests, wraps the store's calls on the array A, and decodes
 * the swap file straight from disk. A test can so compare what A returns with what has reached the
 * file, which is read afresh on each call. Set-up and tear-down reset state that the store keeps
 * globally.
 */
#include "tests/varray/varray_fixture.h"

#include <sys/stat.h>

#include "varray/swap_format.h"

namespace varray_test {

Line MakeLine(uint32_t Seed) {
  Line L;
  for (size_t I = 0; I < L.size(); ++I)
    L[I] = static_cast<uint8_t>(((Seed * 2654435761u) >> 24) ^ Seed ^ (I * 7));
  // The low 24 bits of Seed go in unmixed, so seeds below 2^24 cannot give equal lines: 0x010203
  // starts 3, 2, 1.
  L[0] = static_cast<uint8_t>(Seed);
  L[1] = static_cast<uint8_t>(Seed >> 8);
  L[2] = static_cast<uint8_t>(Seed >> 16);
  return L;
}

std::vector<uint8_t> FileBytes(const std::string& Path) {
  const std::string Bytes = testsupport::ReadBytes(Path);
  return {Bytes.begin(), Bytes.end()};
}

int64_t FileSize(const std::string& Path) {
  struct stat Info {};
  if (lstat(Path.c_str(), &Info) != 0) return -1;
  return Info.st_size;
}

uint16_t U16At(const std::vector<uint8_t>& Bytes, size_t Offset) {
  return static_cast<uint16_t>(Bytes.at(Offset) | Bytes.at(Offset + 1) << 8);
}

int32_t I32At(const std::vector<uint8_t>& Bytes, size_t Offset) {
  // Gathered unsigned, low byte first, so the top byte never shifts into a sign bit: 15 02 00 00
  // (hex) gives 533.
  uint32_t Bits = 0;
  for (size_t I = 0; I < 4; ++I) Bits |= uint32_t{Bytes.at(Offset + I)} << (8 * I);
  return static_cast<int32_t>(Bits);
}

void StoreTest::SetUp() {
  varray::ReportErrors = false;
  varray::HaltOnError = false;
  varray::RangeChecks = false;
  varray::WriteThrough = false;
  // Reading the code clears it, so a failure left by an earlier test is not taken for this one's.
  varray::VArrayResult();
}

void StoreTest::TearDown() {
  if (A != nullptr) varray::DisposeVArray(A, true);
  varray::VArrayResult();
}

varray::VArrayHeader StoreTest::FileHeader() {
  std::vector<uint8_t> Bytes = FileBytes(SwapPath);
  varray::VArrayHeader Header{};
  if (Bytes.size() >= varray::HeaderBytes) varray::DecodeHeader(Bytes.data(), Header);
  return Header;
}

int32_t StoreTest::FileOffset(uint16_t Page) {
  return I32At(FileBytes(SwapPath), varray::HeaderBytes + varray::OffsetEntryBytes * Page);
}

// The budget is exact: 2 slots ask for 2 * 65,026 = 130,052 bytes. A failed assertion leaves only
// this helper; the calling test runs on.
void StoreTest::CreateListerArray(uint16_t Slots) {
  varray::CreateShapedVArray(A, ListerPage, 1, 127, 1, LineBytes, SwapPath,
                             int32_t{Slots} * (PageBytes + 10));
  ASSERT_EQ(varray::VArrayResult(), 0);
  ASSERT_NE(A, nullptr);
  ASSERT_EQ(A->SlotCount, Slots);
}

void StoreTest::Put(uint16_t Row, uint32_t Seed) {
  const Line L = MakeLine(Seed);
  varray::PutElement(A, Row, 0, L.data());
}

void StoreTest::PutPrefix(uint16_t Row, const void* Buffer, uint16_t Count) {
  uint16_t Following;
  if (uint8_t* Element = varray::BeginPutInPlace(A, Row, 0, Following)) {
    std::memcpy(Element, Buffer, Count);
    varray::EndPutInPlace(A, Element, Count);
  }
}

Line StoreTest::Get(uint16_t Row) {
  // Zeroed first, as a failed read leaves the buffer untouched.
  Line L{};
  varray::GetElement(A, Row, 0, L.data());
  return L;
}

Line StoreTest::LineInFile(int64_t Offset) {
  const std::vector<uint8_t> Bytes = FileBytes(SwapPath);
  Line L{};
  for (size_t I = 0; I < L.size(); ++I) L[I] = Bytes.at(static_cast<size_t>(Offset) + I);
  return L;
}

}  // namespace varray_test
