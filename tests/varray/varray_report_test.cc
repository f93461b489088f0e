// The result code and the two reporting switches, seen from the public interface.
#include <string>

#include "tests/varray/varray_fixture.h"
#include "varray/report.h"
#include "varray/varray.h"

namespace varray_test {
namespace {

using namespace varray;

// Read before any test changes anything: the values the program starts with.
const bool StartReportErrors = ReportErrors;
const bool StartHaltOnError = HaltOnError;
const bool StartRangeChecks = RangeChecks;
const bool StartWriteThrough = WriteThrough;
const uint16_t StartResult = VArrayResult();

TEST(ReportTest, ProgramStartsWithNoCodeAndReportingOn) {
  EXPECT_EQ(StartResult, 0);
  EXPECT_TRUE(StartReportErrors);
  EXPECT_TRUE(StartHaltOnError);
  EXPECT_FALSE(StartRangeChecks);
  EXPECT_FALSE(StartWriteThrough);
}

struct MessageCase {
  uint16_t Code;
  const char* Output;
};

// Every code, reported with ReportErrors on and HaltOnError off, writes exactly its message line;
// codes without a message write nothing, and the code still waits to be read.
TEST(ReportTest, EachCodeWritesItsMessageAndWaits) {
  const MessageCase Cases[] = {
      {1, "Row index out of range\n"},
      {2, "Column index out of range\n"},
      {3, "Invalid element size\n"},
      {4, "Invalid row or column limit\n"},
      {5, "Invalid page size\n"},
      {6, "Invalid page index size\n"},
      {7, "Insufficient memory to allocate array\n"},
      {8, "File creation error\n"},
      {9, "File write error\n"},
      {10, "Error while closing file\n"},
      {11, "File not found\n"},
      {12, "File read error\n"},
      {13, "Number of in-RAM pages less than 1\n"},
      {14, ""},
      {15, ""},
      {16, ""},
      {17, "Invalid file format\n"},
      {18, ""},
      {65535, ""},
  };
  for (const MessageCase& Case : Cases) {
    ChildOutcome Outcome = RunChild([&Case] {
      ReportErrors = true;
      HaltOnError = false;
      ReportError(Case.Code);
      return VArrayResult() == Case.Code && VArrayResult() == 0 ? 0 : 2;
    });
    EXPECT_EQ(Outcome.ExitCode, 0) << "code " << Case.Code;
    EXPECT_EQ(Outcome.Output, Case.Output) << "code " << Case.Code;
  }
}

class ReportSwitchTest : public StoreTest {};

// The switches as a caller sets them, with a real failure (a row count of 0 at creation).
TEST_F(ReportSwitchTest, HaltEndsWithExitCodeOneWithOrWithoutMessage) {
  struct Case {
    bool Report;
    const char* Output;
  };
  for (const Case& C : {Case{true, "Invalid row or column limit\n"}, Case{false, ""}}) {
    ChildOutcome Outcome = RunChild([&] {
      ReportErrors = C.Report;
      HaltOnError = true;
      CreateVArray(A, 0, 1, 129, SwapPath, 100000);
      return 0;  // not reached when the failure halts
    });
    EXPECT_EQ(Outcome.ExitCode, 1);
    EXPECT_EQ(Outcome.Output, C.Output);
  }
}

TEST_F(ReportSwitchTest, HaltLeavesTheSwapFileOnDisk) {
  ChildOutcome Outcome = RunChild([&] {
    CreateListerArray(2);
    HaltOnError = true;
    RangeChecks = true;
    Line L = MakeLine(1);
    GetElement(A, 64008, 0, L.data());
    return 0;
  });
  EXPECT_EQ(Outcome.ExitCode, 1);
  EXPECT_EQ(Outcome.Output, "");
  EXPECT_EQ(FileSize(SwapPath), 533);
}

TEST_F(ReportSwitchTest, UnreadCodeSurvivesSuccessAndLastFailureWins) {
  CreateListerArray(2);
  RangeChecks = true;
  Line In = MakeLine(7), Out{};
  GetElement(A, 0, 1, Out.data());      // code 2
  GetElement(A, 64008, 0, Out.data());  // code 1 replaces it
  PutElement(A, 3, 0, In.data());
  GetElement(A, 3, 0, Out.data());
  EXPECT_EQ(Out, In);
  EXPECT_EQ(VArrayResult(), 1);
  EXPECT_EQ(VArrayResult(), 0);
}

}  // namespace
}  // namespace varray_test
