// Shared helpers for the store's tests: a scratch directory with a swap file name in it, the bytes
// of a file, and running a piece of a test in a child process (for exits, resource limits and
// anything written on standard output).
#ifndef QUILBY_TESTS_VARRAY_VARRAY_FIXTURE_H_
#define QUILBY_TESTS_VARRAY_VARRAY_FIXTURE_H_

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/child.h"
#include "tests/support/scratch.h"
#include "varray/varray.h"

namespace varray_test {

// The lister's element: a length byte and up to 128 characters.
constexpr uint16_t LineBytes = 129;
using Line = std::array<uint8_t, LineBytes>;

// The lister's array at a budget of whole pages: rows per page, where the first page record goes,
// and the bytes of one record.
constexpr uint16_t ListerPage = 504;
constexpr int32_t FirstRecord = 533;
constexpr int32_t PageBytes = 65016;

// A line whose every byte is derived from Seed, so that lines of different seeds always differ.
Line MakeLine(uint32_t Seed);

// The whole file; empty when it cannot be read.
std::vector<uint8_t> FileBytes(const std::string& Path);
int64_t FileSize(const std::string& Path);  // -1 when there is no such file
uint16_t U16At(const std::vector<uint8_t>& Bytes, size_t Offset);
int32_t I32At(const std::vector<uint8_t>& Bytes, size_t Offset);

// Whether a file is there, and pieces of a test in a child process, from the test support.
using testsupport::ChildOutcome;
using testsupport::Exists;
using testsupport::LimitFileSize;
using testsupport::RunChild;

// Every switch of the store at the value a caller that handles failures itself would use, a scratch
// directory with SwapPath in it, and the array A, disposed of with erasing at the end.
class StoreTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The header as the swap file holds it now.
  varray::VArrayHeader FileHeader();
  // Entry Page of the file's page-offset table.
  int32_t FileOffset(uint16_t Page);

  // The lister's own shape: 127 pages of 504 lines of 129 bytes; Slots slots.
  void CreateListerArray(uint16_t Slots);

  // Puts MakeLine(Seed) as the line at Row of A.
  void Put(uint16_t Row, uint32_t Seed);
  // Puts the first Count bytes of Buffer, followed by zeros, as the line at Row of A, written in
  // place.
  void PutPrefix(uint16_t Row, const void* Buffer, uint16_t Count);
  // The line at Row of A.
  Line Get(uint16_t Row);
  // The 129 bytes at Offset in the swap file.
  Line LineInFile(int64_t Offset);

  varray::VArray* A = nullptr;
  testsupport::ScratchDir Scratch;
  const std::string Dir = Scratch.Path();
  const std::string SwapPath = Scratch / "QUILBY.SWP";
};

}  // namespace varray_test

#endif  // QUILBY_TESTS_VARRAY_VARRAY_FIXTURE_H_
