// Fault tests: a burst of 10,000 keys, typed into the window and queued at once on the memory
// device; both must be handled, every one and in order.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lister/startup.h"
#include "platform/graph/graph.h"
#include "platform/memorydevice/memorydevice.h"
#include "platform/os/console.h"
#include "tests/e2e/faults.h"

namespace faults_test {
namespace {

// 10,000 moves whose net effect tells whether every one was handled, and in order: the Ups at the
// top do nothing only if they come first. Top line: 1 + 5,900 - 2,000 + 500 * (Rows - 1) - 500 *
// (Rows + 1) + 1,000, in a file long enough that no page stops at its end.
struct Burst {
  int Count;
  platform::KeyCode Code;
  const char* XKey;
};
const Burst KeyBurst[] = {
    {100, 0x4800, "Up"},   {5900, 0x5000, "Down"}, {2000, 0x4800, "Up"},
    {500, 0x5100, "Next"}, {500, 0x4900, "Prior"}, {1000, 0x5000, "Down"},
};
constexpr int BurstTopLine = 3901;
constexpr int BurstFileLines = 40000;

TEST_F(FaultTest, TenThousandKeysThroughTheWindow) {
  WriteBytes(In("burst.txt"), NumberedLines(BurstFileLines));
  Start({{In("burst.txt")}});
  std::string Seen;
  ASSERT_TRUE(WaitForScreen("line 1", "line 58", &Seen)) << Seen;
  std::vector<std::string> Keys;
  for (const Burst& B : KeyBurst) Keys.insert(Keys.end(), B.Count, B.XKey);
  ASSERT_EQ(Keys.size(), 10000u);
  PressKeys(Keys);
  ASSERT_TRUE(WaitForScreen("line " + std::to_string(BurstTopLine),
                            "line " + std::to_string(BurstTopLine + Rows - 1), &Seen, 60000))
      << Seen;
  ExpectNormalEnd(In("QUILBY.SWP"));
}

// The same burst queued at once on the memory device, through the whole main sequence in a child;
// at its end the child reports the screen's first and last rows, which name the top line.
class InProcessBurstTest : public testing::Test {};

TEST_F(InProcessBurstTest, TenThousandQueuedKeysAreHandledInOrder) {
  const testsupport::ScratchDir Scratch;
  const std::string Dir = Scratch.Path();
  const std::string File = Dir + "/burst.txt", Report = Dir + "/report", Output = Dir + "/output";
  WriteBytes(File, NumberedLines(BurstFileLines));

  std::fflush(nullptr);
  const pid_t Child = fork();
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    // No terminal, as in CI and as for the window.
    setsid();
    const int Null = open("/dev/null", O_RDWR);
    const int Out = open(Output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(Null, 0);
    dup2(Out, 1);
    dup2(Out, 2);
    static platform::MemoryDevice Device;
    for (const Burst& B : KeyBurst) {
      for (int N = 0; N < B.Count; ++N) Device.QueueKey(B.Code);
    }
    Device.QueueKey(0x011B);  // Esc
    static std::string ReportPath = Report;
    static const platform::MemoryDevice* Seen = &Device;
    std::atexit([] {
      testsupport::Screen S;
      // The framebuffer stays readable after the end left graphics mode; the library's other
      // calls would stop the program there.
      S.Width = Seen->Width();
      S.Height = Seen->Height();
      S.Pixels.assign(graph::FrameBuffer(), graph::FrameBuffer() + S.Width * S.Height);
      std::ofstream Out(ReportPath);
      Out << Seen->Pending() << "\n"
          << testsupport::TextAt(S, 0, 0) << "\n"
          << testsupport::TextAt(S, 1, 8 * (Rows - 1)) << "\n";
    });
    graph::UseDevice(&Device);
    platform::SetStartupTextRows(0);
    const std::string SwapArg = Dir + "/";
    char* Argv[] = {const_cast<char*>("quilby"), const_cast<char*>(File.c_str()),
                    const_cast<char*>(SwapArg.c_str()), nullptr};
    lister::QuilbyMain(3, Argv);
  }
  int Status = 0;
  ASSERT_EQ(waitpid(Child, &Status, 0), Child);
  ASSERT_TRUE(WIFEXITED(Status));
  EXPECT_EQ(WEXITSTATUS(Status), 0) << ReadBytes(Output);
  std::istringstream Lines(ReadBytes(Report));
  std::string Pending, First, Last;
  std::getline(Lines, Pending);
  std::getline(Lines, First);
  std::getline(Lines, Last);
  EXPECT_EQ(Pending, "0");                                   // Esc, queued last, was the last key read
  EXPECT_EQ(First, "line " + std::to_string(BurstTopLine));  // the top line
  EXPECT_EQ(Last, "line " + std::to_string(BurstTopLine + Rows - 1));
  EXPECT_FALSE(Exists(Dir + "/QUILBY.SWP"));
}

}  // namespace
}  // namespace faults_test
