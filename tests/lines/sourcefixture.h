// What the tests of both sources of lines share: a scratch folder, the source under test and the
// writing end of the pipe or FIFO it reads, waits on its news, and the text of a find.
#ifndef QUILBY_TESTS_LINES_SOURCEFIXTURE_H_
#define QUILBY_TESTS_LINES_SOURCEFIXTURE_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

#include "lines/source.h"
#include "tests/support/scratch.h"
#include "tests/support/wait.h"

namespace lines_test {

using lines::Fault;
using lines::FindState;
using lines::LineSource;
using lines::SourceNews;
using testsupport::WaitUntil;
using testsupport::WriteBytes;

inline lines::FindText TextOf(const std::string& Text) {
  lines::FindText Find;
  Find.Length = static_cast<uint8_t>(Text.size());
  Text.copy(reinterpret_cast<char*>(Find.Chars), Text.size());
  return Find;
}

// The whole of what print gives, from its start; a fault of the print fails the test.
inline std::string Printed(LineSource& Source) {
  Source.RewindPrint();
  std::string All;
  size_t Count = 0;
  Fault Failure = Fault::None;
  while (const uint8_t* Block = Source.NextPrintBlock(Count, Failure))
    All.append(reinterpret_cast<const char*>(Block), Count);
  EXPECT_EQ(Failure, Fault::None);
  return All;
}

class SourceFixture : public testing::Test {
 protected:
  void TearDown() override {
    StopSource();
    if (Writer >= 0) EndInput();
  }

  void StopSource() {
    if (Source != nullptr) Source->Stop();
    Source.reset();
  }
  // Writes Bytes whole to Writer.
  void Send(const std::string& Bytes) {
    ASSERT_EQ(write(Writer, Bytes.data(), Bytes.size()), static_cast<ssize_t>(Bytes.size()));
  }
  void EndInput() {
    close(Writer);
    Writer = -1;
  }
  bool NewsUntil(const std::function<bool(const SourceNews&)>& Holds) {
    return WaitUntil([&] { return Holds(Source->Look()); }, testsupport::DefaultTimeoutMs, 2);
  }

  testsupport::ScratchDir Dir;
  std::unique_ptr<LineSource> Source;
  int Writer = -1;
};

}  // namespace lines_test

#endif  // QUILBY_TESTS_LINES_SOURCEFIXTURE_H_
