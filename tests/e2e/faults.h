// The fault tests' shared set-up: the built program run as a child the way a user runs it, in a
// private X server, with no terminal, and its standard output, exit code and swap file looked at
// afterwards.
//
// Each fatal case must end with its one line on standard output and exit code 1, and leave the
// swap file as the program's ends promise: a fatal end after the store exists leaves it on disk, a
// store that could not be made leaves none, and the normal end erases it. Inputs that are merely
// odd (every byte value, a 10 MB line, 200,000 lines) must show, page and end normally.
#ifndef QUILBY_TESTS_E2E_FAULTS_H_
#define QUILBY_TESTS_E2E_FAULTS_H_

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/scratch.h"
#include "tests/support/screentext.h"
#include "tests/support/xsession.h"

namespace faults_test {

using testsupport::Exists;
using testsupport::ReadBytes;
using testsupport::WriteBytes;

constexpr int Rows = 58;  // with no terminal the window is the whole console: 60 rows minus 2

// "line 1\r\n" ... "line Count\r\n".
std::string NumberedLines(int Count);

inline bool EndsWith(const std::string& Text, const std::string& End) {
  return Text.size() >= End.size() && Text.compare(Text.size() - End.size(), End.size(), End) == 0;
}

// How the program is started: its arguments, and the limits and identity it runs under.
struct Launch {
  std::vector<std::string> Args;
  bool AsNobody = false;       // when the tests run as root, the program runs as nobody
  int64_t FileSizeLimit = -1;  // RLIMIT_FSIZE, with SIGXFSZ ignored
  int64_t DataLimit = -1;      // RLIMIT_DATA
  std::string Path = "/usr/bin:/bin";
};

struct Outcome {
  int ExitCode = -1;  // 128 + the signal when a signal ended it
  std::string Output;
  std::string Errors;
};

class FaultTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string In(const std::string& Name) const { return Scratch / Name; }

  // Starts the program in the scratch directory, in its own session with no terminal.
  void Start(const Launch& L);
  // Waits for the program to end; false when it still runs after TimeoutMs.
  bool Wait(Outcome* Result, int TimeoutMs = 30000);
  Outcome RunToEnd(const Launch& L);

  // The window's picture read back as colour indices.
  bool ReadScreen(testsupport::Screen* Out, std::string* Error);
  // Screen row Row (1-based) as drawn: row 1 from x 0, the others from x 1.
  static std::string RowText(const testsupport::Screen& S, int Row);
  // Waits until the window shows First in row 1 and Last in the last row; the screen seen last is
  // left in Seen for the failure message.
  bool WaitForScreen(const std::string& First, const std::string& Last, std::string* Seen,
                     int TimeoutMs = 20000);
  void PressKeys(const std::vector<std::string>& Keys);
  // Esc ends the program at once: exit code 0, nothing written, the swap file erased.
  void ExpectNormalEnd(const std::string& SwapPath);
  // The VmData of the running program, in bytes.
  int64_t DataSize() const;

  testsupport::ScratchDir Scratch;
  const std::string Dir = Scratch.Path();
  testsupport::XSession Session;
  std::string Mounted;
  std::string WindowId;
  pid_t Pid = -1;
};

}  // namespace faults_test

#endif  // QUILBY_TESTS_E2E_FAULTS_H_
