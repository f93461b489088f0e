// The built program in a real terminal while its input still comes: a pipe or a FIFO the test
// writes to itself, a file that grows or is cut or replaced on disk, and the keys that end the
// program at once whatever the load is doing. A private tmux server per case runs the program in a
// detached 80x25 pane with no DISPLAY; capture-pane reads the screen back. In 25 rows the view is
// rows 1 to 23 and the status row is row 24.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/livefixture.h"
#include "tests/e2e/livetext.h"
#include "tests/support/command.h"
#include "tests/support/scratch.h"
#include "tests/support/wait.h"

namespace {

using namespace livetext;

using testsupport::RunTool;

const std::string Program = "'" QUILBY_PROGRAM "'";

bool WaitFor(const std::function<bool()>& Done, int Limit_ms = WaitMs) {
  return testsupport::WaitUntil(Done, Limit_ms, 20);
}

class LiveTerminalTest : public PaneTest {
 protected:
  LiveTerminalTest() : PaneTest(20) {}
  void StartProgram(const std::string& Args) { StartPane(Program + " " + Args + " swap/; " + Recorded()); }
  // The program on a pipe from cat, which reads the FIFO "fifo" that the test writes.
  void StartOnPipe() {
    MakeFifo();
    StartPane("cat fifo | { " + Program + " - swap/; " + Recorded() + "; }");
    OpenWriter();
  }

  // The pane becomes Columns x Rows; the program's screen follows.
  void Resize(int Columns, int Rows) {
    ASSERT_TRUE(RunTool(
        {"tmux", "-S", Socket, "resize-window", "-x", std::to_string(Columns), "-y", std::to_string(Rows)}));
    PaneWidth = Columns;
    PaneHeight = Rows;
  }

  void SetUpSwapDir() { ASSERT_EQ(mkdir((Dir + "/swap").c_str(), 0700), 0); }

  void Launch(const std::string& Args) override {
    SetUpSwapDir();
    StartProgram(Args);
  }
};

TEST_F(LiveTerminalTest, APipeStillOpenShowsItsLinesAsTheyComeEndKeepsToTheEndAndFindWaits) {
  SetUpSwapDir();
  StartOnPipe();
  Put(LinesFromTo(1, 30));
  ASSERT_TRUE(ShowsNumbered(30, 1, Loading(30)))
      << "the first screen, and the load's row after a second" << Dump();
  EXPECT_FALSE(HasEnded());

  Keys({"PageDown"});
  ASSERT_TRUE(ShowsNumbered(30, 23, Loading(30))) << "PgDn on the lines so far" << Dump();
  Put(LinesFromTo(31, 50));
  ASSERT_TRUE(ShowsNumbered(50, 23, Loading(50))) << "new lines fill the view, which stays" << Dump();

  Keys({"End"});
  ASSERT_TRUE(ShowsNumbered(50, 28, Loading(50))) << Dump();
  for (int Last : {60, 75}) {
    Put(LinesFromTo(Last - (Last == 60 ? 9 : 14), Last));
    ASSERT_TRUE(ShowsNumbered(Last, Last - ViewRows + 1, Loading(Last))) << "End keeps to the end" << Dump();
  }

  // A text that no line holds yet: the find waits for it, and its line shows once it is written.
  Keys({"/", "n", "e", "e", "d", "l", "e", "Enter"});
  std::vector<std::string> Lines;
  for (int N = 1; N <= 80; ++N) Lines.push_back(LineText(N));
  Lines.push_back("line 81 needle");
  Put(LinesFromTo(76, 80) + Lines.back() + "\n");
  ASSERT_TRUE(Shows(Lines, 81 - ViewRows + 1, Loading(81)))
      << "the match's line, the view at its end" << Dump();
  std::string Coloured;
  ASSERT_TRUE(
      RunTool({"tmux", "-u", "-S", Socket, "capture-pane", "-p", "-e", "-S", "22", "-E", "22"}, &Coloured));
  EXPECT_NE(Coloured.find("\x1b[107mneedle"), std::string::npos) << "the match highlighted: " << Coloured;

  // Lines after the match do not move the view; the load's row goes with the writer.
  for (int N = 82; N <= 90; ++N) Lines.push_back(LineText(N));
  Put(LinesFromTo(82, 90));
  ASSERT_TRUE(Shows(Lines, 59, Loading(90))) << Dump();
  CloseWriter();
  ASSERT_TRUE(Shows(Lines, 59)) << "the load's row gone at the end" << Dump();
  ExpectEndByEsc();
}

// A find with no match waits for lines to come; a key stops it and is used up by it, and the load's
// end makes it say the text was not found.
// While lines still come, End keeps the view at the end through resizes: the rows and the status
// row follow each size at once, and new lines show at the end of the new view, in both modes.
TEST_F(LiveTerminalTest, ResizesWhileLinesComeKeepTheEndAndTheStatusRowFollows) {
  for (const char* Option : {"", "--all "}) {
    SCOPED_TRACE(Option);
    const bool All = Option[0] != 0;
    if (!Exists(Dir + "/swap")) SetUpSwapDir();
    MakeFifo();
    StartPane("cat fifo | { " + Program + " " + Option + "- swap/; " + Recorded() + "; }");
    OpenWriter();
    Put(LinesFromTo(1, 30));
    const auto Status = [&](int Lines) { return All ? AnyStatus : Loading(Lines); };
    ASSERT_TRUE(ShowsNumbered(30, 1, Status(30))) << Dump();
    Keys({"End"});
    ASSERT_TRUE(ShowsNumbered(30, 8, Status(30))) << Dump();
    Resize(70, 15);
    ASSERT_TRUE(ShowsNumbered(30, 18, Status(30))) << "13 rows, the last line on the last" << Dump();
    Put(LinesFromTo(31, 40));
    ASSERT_TRUE(ShowsNumbered(40, 28, Status(40))) << "kept to the end at the new size" << Dump();
    Resize(100, 40);
    ASSERT_TRUE(ShowsNumbered(40, 3, Status(40))) << "38 rows" << Dump();
    CloseWriter();
    Keys({"Escape"});
    ASSERT_TRUE(Ended()) << Dump();
    ExpectCleanEnd();
  }
}

TEST_F(LiveTerminalTest, AFindThatWaitsIsStoppedByAKeyOrTheLoadsEnd) {
  SetUpSwapDir();
  StartOnPipe();
  Put(LinesFromTo(1, 30));
  ASSERT_TRUE(ShowsNumbered(30, 1, AnyStatus)) << Dump();
  Keys({"/", "z", "z", "z", "Enter"});
  ASSERT_TRUE(WaitFor([&] { return Screen()[12].find("Find:") == std::string::npos; })) << Dump();
  Keys({"Down"});  // stops the find, and does not move the view
  Keys({"Down"});
  ASSERT_TRUE(ShowsNumbered(30, 2, AnyStatus)) << "only the second Down acts" << Dump();
  Keys({"n"});
  Put(LinesFromTo(31, 40));
  CloseWriter();
  ASSERT_TRUE(WaitFor([&] { return Screen()[12].find("\"zzz\" not found") != std::string::npos; })) << Dump();
  Keys({"Escape"});  // taken by the notice
  ASSERT_TRUE(ShowsNumbered(40, 2)) << Dump();
  ExpectEndByEsc();
}

TEST_F(LiveTerminalTest, EndAtOnceDuringTheLoadOfALargeFileShowsItsTrueEnd) {
  SetUpSwapDir();
  const struct Case {
    int Lines;
    bool Cut;
  } Cases[] = {{64000, false}, {200000, true}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(std::to_string(C.Lines) + " lines");
    std::vector<std::string> Lines;
    std::string Text;
    for (int N = 1; N <= C.Lines; ++N) {
      // Long lines, so that the load takes a while: the view shows their first 80 characters.
      const std::string Line = LineText(N) + " " + std::string(150, static_cast<char>('a' + N % 26));
      if (N <= 64000) Lines.push_back(Line.substr(0, 80));
      Text += Line + "\n";
    }
    WriteBytes(Dir + "/large.txt", Text);
    StartProgram("large.txt");
    // The swap file is made once the terminal is the program's, just before the load starts.
    ASSERT_TRUE(WaitFor([&] { return Exists(Dir + "/swap/QUILBY.SWP"); })) << Dump();
    Keys({"End"});
    ASSERT_TRUE(Shows(Lines, 64000 - ViewRows + 1)) << "the last lines, no status row" << Dump();
    EXPECT_EQ(Title().find("(first 64,000 lines; --all shows all)") != std::string::npos, C.Cut) << Title();
    ExpectEndByEsc();
  }
}

// Esc and Ctrl-\ (the terminal's Ctrl-Break) end the program at once whatever its input is doing,
// and leave the writer, the FIFO or the print command where they are.
TEST_F(LiveTerminalTest, EndingKeysEndTheProgramAtOnceOnInputThatNeverEnds) {
  SetUpSwapDir();
  WriteBytes(Dir + "/short.txt", LinesFromTo(1, 50));
  WriteHangingPrinter();
  MakeFifo();
  for (const Work& W : Works) {
    for (const char* Key : {"Escape", "C-\\"}) {
      const std::string Case = std::string(W.Name) + ", " + Key;
      SCOPED_TRACE(Case);
      std::remove((Dir + "/lp.pid").c_str());
      switch (W.What) {
        case Input::OpenPipe:
          StartPane("cat fifo | { " + Program + " - swap/; " + Recorded() + "; }");
          OpenWriter();
          Put(LinesFromTo(1, 5));
          ASSERT_TRUE(ShowsNumbered(5, 1, Loading(5))) << Dump();
          break;
        case Input::DevZero:
          StartProgram("/dev/zero");
          break;
        case Input::FifoWithNoWriter:
          StartProgram("fifo");
          break;
        case Input::HangingPrint:
          StartPane("PATH=\"$PWD:$PATH\" " + Program + " short.txt swap/; " + Recorded());
          ASSERT_TRUE(ShowsNumbered(50, 1)) << Dump();
          Keys({"M-p"});
          ASSERT_TRUE(WaitFor([&] { return ReadBytes(Dir + "/lp.pid").size() > 1; })) << Dump();
          break;
      }
      ASSERT_TRUE(WaitFor([&] { return Exists(Dir + "/swap/QUILBY.SWP"); })) << Dump();
      std::this_thread::sleep_for(std::chrono::milliseconds(300));  // well into the wait
      ASSERT_FALSE(HasEnded()) << "ended by itself" << Dump();
      Keys({Key});
      ASSERT_TRUE(Ended(EndsWithinMs)) << "still running" << Dump();
      ExpectCleanEnd();
      if (W.What == Input::OpenPipe) {
        EXPECT_NE(Screen()[0], LineText(1)) << "the program's screen gone" << Dump();
        CloseWriter();
      }
      if (W.What == Input::HangingPrint) ExpectPrinterLeftRunning();
    }
  }
}

TEST_F(LiveTerminalTest, FShowsLinesAppendedAndStartsAgainAtACutOrAReplacedFile) {
  SetUpSwapDir();
  const std::string File = Dir + "/grows.txt";
  WriteBytes(File, LinesFromTo(1, 30));
  StartProgram("grows.txt");
  ASSERT_TRUE(ShowsNumbered(30, 1)) << "an ordinary file: no status row" << Dump();
  Keys({"C-k", "1", "F"});
  ASSERT_TRUE(ShowsNumbered(30, 8, Following(30))) << "F goes to the end" << Dump();

  // Appended by another process: the new lines come into view at the end.
  const int Appender = open(File.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(Appender, 0);
  const std::string More = LinesFromTo(31, 40);
  const auto Written = std::chrono::steady_clock::now();
  ASSERT_EQ(write(Appender, More.data(), More.size()), static_cast<ssize_t>(More.size()));
  close(Appender);
  ASSERT_TRUE(ShowsNumbered(40, 18, Following(40))) << Dump();
  const auto Delay_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Written)
          .count();
  RecordProperty("AppendShown_ms", static_cast<int>(Delay_ms));

  // Cut short under the reader: read again from line 1, and kept to its end.
  WriteBytes(File, LinesFromTo(1, 25, "cut"));
  ASSERT_TRUE(ShowsNumbered(25, 3, Following(25), "cut")) << Dump();
  // Replaced under its name: the new file from line 1, and followed from then on.
  ASSERT_EQ(rename(File.c_str(), (Dir + "/old.txt").c_str()), 0);
  WriteBytes(Dir + "/new.tmp", LinesFromTo(1, 26, "new"));
  ASSERT_EQ(rename((Dir + "/new.tmp").c_str(), File.c_str()), 0);
  ASSERT_TRUE(ShowsNumbered(26, 4, Following(26), "new")) << Dump();
  WriteBytes(Dir + "/old.txt", "the old file, no longer shown\n");
  const int NewAppender = open(File.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(NewAppender, 0);
  ASSERT_EQ(write(NewAppender, "new 27\n", 7), 7);
  close(NewAppender);
  ASSERT_TRUE(ShowsNumbered(27, 5, Following(27), "new")) << Dump();

  // A key stops following and then acts: the marker set before the first restart is gone.
  Keys({"C-q", "1"});
  ASSERT_TRUE(WaitFor([&] {
    const std::vector<std::string> Rows = Screen();
    return Rows[StatusRow].empty() && std::any_of(Rows.begin(), Rows.end(), [](const std::string& Row) {
             return Row.find("Marker 1 not set") != std::string::npos;
           });
  })) << Dump();
  Keys({"Escape"});  // taken by the notice
  ASSERT_TRUE(ShowsNumbered(27, 5, "", "new")) << Dump();
  ExpectEndByEsc();
}

TEST_F(LiveTerminalTest, DashFStartsFollowingAndAKeyStopsIt) {
  SetUpSwapDir();
  const std::string File = Dir + "/log.txt";
  WriteBytes(File, LinesFromTo(1, 30));
  StartProgram("-f log.txt");
  ASSERT_TRUE(ShowsNumbered(30, 8, Following(30))) << Dump();
  const int Appender = open(File.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(Appender, 0);
  const std::string More = LinesFromTo(31, 35);
  ASSERT_EQ(write(Appender, More.data(), More.size()), static_cast<ssize_t>(More.size()));
  ASSERT_TRUE(ShowsNumbered(35, 13, Following(35))) << Dump();
  Keys({"Home"});
  close(Appender);
  ASSERT_TRUE(ShowsNumbered(35, 1)) << "Home acts, following stopped" << Dump();
  ExpectEndByEsc();
}

TEST_F(LiveTerminalTest, FollowingEndsAt64000LinesAndTheTitleSaysTheFileIsCut) {
  SetUpSwapDir();
  const std::string File = Dir + "/full.txt";
  WriteBytes(File, LinesFromTo(1, 63990));
  StartProgram("-f full.txt");
  ASSERT_TRUE(ShowsNumbered(63990, 63990 - ViewRows + 1, Following(63990))) << Dump();
  EXPECT_EQ(Title().find("first 64,000"), std::string::npos) << Title();
  const int Appender = open(File.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(Appender, 0);
  const std::string More = LinesFromTo(63991, 64020);
  ASSERT_EQ(write(Appender, More.data(), More.size()), static_cast<ssize_t>(More.size()));
  close(Appender);
  ASSERT_TRUE(WaitFor([&] {
    return Title().find("(first 64,000 lines; --all shows all)") != std::string::npos;
  })) << Dump();
  ASSERT_TRUE(WaitFor([&] { return Screen()[StatusRow] == "64,000 lines, the most without --all"; }))
      << "following ended, and the row says why" << Dump();
  ASSERT_TRUE(ShowsNumbered(64000, 64000 - ViewRows + 1, "64,000 lines, the most without --all"))
      << "the store's last lines" << Dump();
  ExpectEndByEsc();
}

TEST_F(LiveTerminalTest, ALineCutShortByItsWriterShowsInPartAndThenWhole) {
  SetUpSwapDir();
  MakeFifo();
  StartProgram("fifo");
  OpenWriter();
  Put("one\ntwo\nhalf of li");
  ASSERT_TRUE(Shows({"one", "two", "half of li"}, 1)) << Dump();
  Put("ne three\nfour\n");
  ASSERT_TRUE(Shows({"one", "two", "half of line three", "four"}, 1, AnyStatus)) << Dump();
  CloseWriter();
  ASSERT_TRUE(Shows({"one", "two", "half of line three", "four"}, 1)) << Dump();
  ExpectEndByEsc();
}

TEST_F(LiveTerminalTest, AllListsEveryLineAndAllOfALongLine) {
  SetUpSwapDir();
  // More lines than the store holds, and a line of a megabyte.
  std::string Long;
  for (int N = 0; N < 100000; ++N) Long += "0123456789";
  WriteBytes(Dir + "/all.txt", LinesFromTo(1, 70000) + Long + "\n" + LineText(70002) + "\n");
  StartProgram("--all all.txt");
  ASSERT_TRUE(ShowsNumbered(70000, 1, "lines 1-23 of 70,002")) << Dump();
  EXPECT_EQ(Title().find("first"), std::string::npos) << Title();
  Keys({"End"});
  ASSERT_TRUE(WaitFor([&] {
    const std::vector<std::string> Rows = Screen();
    return Rows[ViewRows - 1] == LineText(70002) && Rows[StatusRow] == "lines 69,980-70,002 of 70,002";
  })) << Dump();
  // Right goes on while the long line does; the others are past their ends by then.
  // (After Up alone the last row is the long line's start, which shows the same digits: the first
  // row, a line past its end, tells that the Rights were taken.)
  Keys({"Up", "Right", "Right", "Right", "Right", "Right"});
  ASSERT_TRUE(WaitFor([&] {
    const std::vector<std::string> Rows = Screen();
    return Rows[0].empty() && Rows[ViewRows - 1].substr(0, 10) == "0123456789";
  })) << Dump();
  ExpectEndByEsc();
}

TEST_F(LiveTerminalTest, AllRunsUnderAnAddressSpaceLimit) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's own mappings make an address-space limit meaningless";
#endif
  // Its seventeen threads, the index and the find's buffers within 100 MB of address space.
  SetUpSwapDir();
  WriteBytes(Dir + "/all.txt", LinesFromTo(1, 100000));
  StartPane("prlimit --as=100000000 " + Program + " --all all.txt swap/; " + Recorded());
  ASSERT_TRUE(ShowsNumbered(100000, 1, "lines 1-23 of 100,000")) << Dump();
  Keys({"End"});
  ASSERT_TRUE(ShowsNumbered(100000, 99978, "lines 99,978-100,000 of 100,000")) << Dump();
  ExpectEndByEsc();
}

TEST_F(LiveTerminalTest, AllListsAPipeAsItComesThroughACopyThatLeavesNothingBehind) {
  SetUpSwapDir();
  MakeFifo();
  StartPane("cat fifo | { " + Program + " --all - swap/; " + Recorded() + "; }");
  OpenWriter();
  const std::string First = LinesFromTo(1, 30);
  Put(First);
  ASSERT_TRUE(ShowsNumbered(30, 1, "Indexing " + std::to_string(First.size()) + " bytes")) << Dump();
  Put(LinesFromTo(31, 70000));
  CloseWriter();
  ASSERT_TRUE(ShowsNumbered(70000, 1, "lines 1-23 of 70,000")) << Dump();
  Keys({"End"});
  ASSERT_TRUE(ShowsNumbered(70000, 69978, "lines 69,978-70,000 of 70,000")) << Dump();
  EXPECT_EQ(testsupport::EntriesOf(Dir + "/swap"), std::vector<std::string>{});
  ExpectEndByEsc();

  // A copy that meets a full disk (here a file-size limit) ends the program with the reason.
  std::remove((Dir + "/fifo").c_str());
  MakeFifo();
  StartPane("cat fifo | { prlimit --fsize=100000 " + Program + " --all - swap/ 2>err; " + Recorded() + "; }");
  OpenWriter();
  Put(LinesFromTo(1, 20000));
  ASSERT_TRUE(Ended()) << Dump();
  CloseWriter();
  EXPECT_EQ(ExitLine(), "EXIT=1\n");
  EXPECT_EQ(ReadBytes(Dir + "/err"),
            "quilby: cannot write the copy of the input in swap: File too large\nError while writing to swap "
            "file\n");
  EXPECT_EQ(testsupport::EntriesOf(Dir + "/swap"), std::vector<std::string>{});
}

TEST_F(LiveTerminalTest, GoesToALineAndShowsOnlyTheLinesWithATextAndAllAgain) {
  GoToALineThenFilterAndBack("", false);
}

TEST_F(LiveTerminalTest, TheWholeFileGoesToALineAndFiltersToo) { GoToALineThenFilterAndBack("--all", true); }

TEST_F(LiveTerminalTest, AFollowedFileIsFilteredAsItGrows) {
  FollowedFileIsFilteredAsItGrows([&](const std::string& Text) {
    FILE* Out = std::fopen((Dir + "/grows.txt").c_str(), "ab");
    ASSERT_NE(Out, nullptr);
    ASSERT_EQ(std::fwrite(Text.data(), 1, Text.size(), Out), Text.size());
    std::fclose(Out);
  });
}

}  // namespace
