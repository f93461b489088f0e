// Fault tests: odd but valid files (every byte value, a 10 MB line, 200,000 lines), shown, paged
// and ended normally.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/faults.h"

namespace faults_test {
namespace {

TEST_F(FaultTest, EveryByteValueNulAndCtrlZ) {
  std::string Bytes = "first\r\n";
  for (int B = 0; B < 256; ++B) Bytes += static_cast<char>(B);
  Bytes += "\r\nnever shown\r\n";
  WriteBytes(In("bytes.bin"), Bytes);
  Start({{In("bytes.bin")}});
  // The bytes up to the first LF, with the tab at 09h expanded; then 0Bh 0Ch up to the CR; then
  // 0Eh..19h, ended by the Ctrl-Z, which ends the file. A NUL shows as a blank.
  std::string Second = " ";
  for (int B = 1; B <= 8; ++B) Second += static_cast<char>(B);
  std::string Fourth;
  for (int B = 0x0E; B <= 0x19; ++B) Fourth += static_cast<char>(B);
  std::string Seen;
  ASSERT_TRUE(WaitForScreen("first", "", &Seen)) << Seen;
  testsupport::Screen S;
  std::string Error;
  ASSERT_TRUE(ReadScreen(&S, &Error)) << Error;
  EXPECT_EQ(testsupport::Printable(RowText(S, 2)), testsupport::Printable(Second));
  EXPECT_EQ(testsupport::Printable(RowText(S, 3)), testsupport::Printable("\x0B\x0C"));
  EXPECT_EQ(testsupport::Printable(RowText(S, 4)), testsupport::Printable(Fourth));
  EXPECT_EQ(RowText(S, 5), "");
  ExpectNormalEnd(In("QUILBY.SWP"));
}

TEST_F(FaultTest, OneLineOfTenMegabytes) {
  WriteBytes(In("wide.txt"), std::string(10 * 1024 * 1024, 'w') + "\nsecond line\n");
  Start({{In("wide.txt")}});
  std::string Seen;
  // Row 1 is cut at the screen's edge: 80 of the 128 stored characters.
  ASSERT_TRUE(WaitForScreen(std::string(80, 'w'), "", &Seen)) << Seen;
  testsupport::Screen S;
  std::string Error;
  ASSERT_TRUE(ReadScreen(&S, &Error)) << Error;
  EXPECT_EQ(RowText(S, 2), "second line");
  ExpectNormalEnd(In("QUILBY.SWP"));
}

TEST_F(FaultTest, TwoHundredThousandLinesStopAtTheLineLimit) {
  WriteBytes(In("many.txt"), NumberedLines(200000));
  Start({{In("many.txt")}});
  std::string Seen;
  ASSERT_TRUE(WaitForScreen("line 1", "line 58", &Seen)) << Seen;
  PressKeys({"End"});
  ASSERT_TRUE(WaitForScreen("line 63943", "line 64000", &Seen)) << Seen;
  ExpectNormalEnd(In("QUILBY.SWP"));
}

}  // namespace
}  // namespace faults_test
