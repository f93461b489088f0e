// The built program on compressed input in a real terminal: a gzip file shown as its text under
// its own name, a damaged one's notice, a zstd stream on a pipe, and a long line of a gigabyte from
// a small file, which Esc ends at once in both modes. A private tmux server per case runs the
// program in a detached 80x25 pane with no DISPLAY; the view is rows 1 to 23, the status row 24.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/e2e/livefixture.h"
#include "tests/support/command.h"
#include "tests/support/scratch.h"
#include "tests/support/wait.h"

namespace {

using namespace livetext;

using testsupport::RunTool;

const std::string Program = "'" QUILBY_PROGRAM "'";

class CompressedTerminalTest : public PaneTest {
 protected:
  CompressedTerminalTest() : PaneTest(20) {}
  void SetUp() override {
    for (const char* Tool : {"tmux", "gzip", "zstd"}) {
      if (!testsupport::OnPath(Tool)) GTEST_SKIP() << Tool << " is not installed";
    }
    ASSERT_EQ(mkdir((Dir + "/swap").c_str(), 0700), 0);
  }
  // Writes Text to Name compressed by the shell command Tool (reading standard input).
  void Compress(const std::string& Text, const std::string& Tool, const std::string& Name) {
    WriteBytes(Dir + "/plain", Text);
    ASSERT_TRUE(RunTool({"sh", "-c", "cd '" + Dir + "' && " + Tool + " < plain > " + Name}));
  }
};

TEST_F(CompressedTerminalTest, AGzipFileShowsItsTextUnderItsOwnName) {
  Compress(LinesFromTo(1, 100), "gzip -c", "app.log.2.gz");
  StartPane(Program + " app.log.2.gz swap/; " + Recorded());
  ASSERT_TRUE(ShowsNumbered(100, 1)) << Dump();
  EXPECT_EQ(Title(), "app.log.2.gz");
  Keys({"End"});
  ASSERT_TRUE(ShowsNumbered(100, 100 - ViewRows + 1)) << "the view's moves go over the text" << Dump();
  ExpectEndByEsc();
}

// A stream cut short: every line before the cut, and the notice in the status row, in both modes;
// the program goes on until Esc. Under a name too long for the row, the name's start gives way to
// the reason.
TEST_F(CompressedTerminalTest, ADamagedFileShowsItsLinesAndTheDamage) {
  Compress(LinesFromTo(1, 20), "gzip -c", "whole.gz");
  const std::string Whole = ReadBytes(Dir + "/whole.gz");
  const std::string Cut = Whole.substr(0, Whole.size() - 10);  // the trailer's check and size, and more
  const std::string Reason = ": the compressed stream is cut short";
  const std::string LongName = std::string(60, 'n') + "-cut.log.gz";
  for (const std::string& Name : {std::string("cut.log.gz"), LongName}) {
    WriteBytes(Dir + "/" + Name, Cut);
    const std::string Head = "Damaged at byte " + std::to_string(Cut.size()) + " of ";
    const auto NoticeShown = [&](const std::string& Row) {
      if (Name.size() < 20) return Row == Head + Name + Reason;
      return Row.size() <= 79 && Row.compare(0, Head.size() + 3, Head + "...") == 0 &&
             Row.size() > Reason.size() + 11 &&
             Row.compare(Row.size() - Reason.size() - 11, std::string::npos, "-cut.log.gz" + Reason) == 0;
    };
    for (const std::string Mode : {"", "--all "}) {
      SCOPED_TRACE(Mode + Name);
      StartPane(Program + " " + Mode + Name + " swap/; " + Recorded());
      std::vector<std::string> Shown;
      for (int N = 1; N <= 20; ++N) Shown.push_back(LineText(N));
      // The last line may be cut short with the stream.
      ASSERT_TRUE(testsupport::WaitUntil(
          [&] {
            const std::vector<std::string> Rows = Screen();
            for (int N = 1; N <= 19; ++N) {
              if (Rows[N - 1] != Shown[N - 1]) return false;
            }
            return NoticeShown(Rows[StatusRow]);
          },
          WaitMs, 20))
          << Dump();
      Keys({"Down"});
      EXPECT_FALSE(HasEnded()) << "the program goes on";
      ExpectEndByEsc();
    }
  }
}

TEST_F(CompressedTerminalTest, AZstdStreamOnAPipeShowsItsText) {
  Compress(LinesFromTo(1, 40), "zstd -q -c", "x.zst");
  for (const std::string Mode : {"", "--all "}) {
    SCOPED_TRACE(Mode);
    StartPane("cat x.zst | " + Program + " " + Mode + "- swap/; " + Recorded());
    ASSERT_TRUE(ShowsNumbered(40, 1, AnyStatus)) << Dump();
    EXPECT_EQ(Title(), "standard input");
    ExpectEndByEsc();
  }
}

// A gigabyte of one line from a file of about a megabyte (gzip members of a megabyte each): the
// default mode shows its first characters, --all its first row as it indexes, and Esc ends either
// at once, wherever the reading has got to.
TEST_F(CompressedTerminalTest, AGigabyteLineFromAMegabyteEndsAtEsc) {
  Compress(std::string(size_t{1} << 20, 'x'), "gzip -c", "member.gz");
  const std::string Member = ReadBytes(Dir + "/member.gz");
  std::string Bomb;
  for (int I = 0; I < 1024; ++I) Bomb += Member;
  WriteBytes(Dir + "/bomb.gz", Bomb);
  ASSERT_LT(Bomb.size(), size_t{2} << 20);
  for (const std::string Mode : {"", "--all "}) {
    SCOPED_TRACE(Mode);
    StartPane(Program + " " + Mode + "bomb.gz swap/; " + Recorded());
    ASSERT_TRUE(Shows({std::string(80, 'x')}, 1, AnyStatus)) << Dump();
    Keys({"Escape"});
    ASSERT_TRUE(Ended(EndsWithinMs)) << Dump();
    ExpectCleanEnd();
  }
}

}  // namespace
