// The built program in its window, in a private X server, while its input still comes: a pipe the
// test writes through a FIFO, a file that grows or is cut on disk, and the keys and the button
// that end the program at once whatever the load is doing; and the whole file (--all), whose
// lines and columns go beyond what the store holds. Started with no terminal, the window
// is the whole console: 58 rows of text, and the status row below them is text row 59.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/livefixture.h"
#include "tests/e2e/livetext.h"
#include "tests/support/scratch.h"
#include "tests/support/screentext.h"
#include "tests/support/wait.h"
#include "tests/support/xsession.h"

namespace {

using namespace livetext;

constexpr int Width_px = 640, Height_px = 480;
constexpr int Rows = 58;

void Append(const std::string& Path, const std::string& Text) {
  const int Fd = open(Path.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(Fd, 0);
  ASSERT_EQ(write(Fd, Text.data(), Text.size()), static_cast<ssize_t>(Text.size()));
  close(Fd);
}

class LiveWindowTest : public LiveTest {
 protected:
  LiveWindowTest() : LiveTest(100) {}
  void SetUp() override {
    if (!testsupport::XvfbInstalled()) GTEST_SKIP() << "Xvfb is not installed";
    std::string Error;
    ASSERT_TRUE(testsupport::StartXSession(&Session, &Error)) << Error;
    ASSERT_EQ(mkdir((Dir + "/swap").c_str(), 0700), 0);
  }
  void TearDown() override {
    LiveTest::TearDown();
    testsupport::StopXSession(&Session);
  }

  // Runs the shell command line Line with the program as "$Q", and waits for the window. Line
  // records the program's exit code with Recorded().
  void StartShell(const std::string& Line, const std::string& TitlePattern = ".") {
    std::remove((Dir + "/exit").c_str());
    testsupport::ProgramOptions Options;
    Options.WorkingDirectory = Dir;
    Options.OutputPath = Dir + "/output";
    Options.Environment = {"Q=" QUILBY_PROGRAM, "PATH=" + Dir + ":/usr/bin:/bin"};
    std::string Error;
    pid_t Pid = -1;
    ASSERT_TRUE(testsupport::StartProgram(&Session, {"sh", "-c", Line}, Options, &Pid, &Error)) << Error;
    ASSERT_TRUE(testsupport::FindWindow(Session, TitlePattern, &Window, &Error)) << Error;
    ASSERT_TRUE(testsupport::FocusWindow(Session, Window, &Error)) << Error;
  }
  void StartProgram(const std::string& Args, const std::string& TitlePattern = ".") {
    StartShell("\"$Q\" " + Args + " swap/; " + Recorded(), TitlePattern);
  }
  // The program on a pipe from cat, which reads the FIFO "fifo" that the test writes; the
  // pipeline's braces close after the program's exit code is taken.
  void StartShellOnPipe() {
    MakeFifo();
    StartShell("cat fifo | { \"$Q\" - swap/; " + Recorded() + "; }", "^standard input$");
  }

  testsupport::Screen Shot() {
    testsupport::Screen S;
    std::string Error;
    if (!testsupport::ReadWindowScreen(Session, Window, Width_px, Height_px, &S, &Error)) return {};
    return S;
  }
  // Row 1 is drawn from x 0, every later text row from x 1; the status row from x 0.
  static std::string RowText(const testsupport::Screen& S, int Row) {
    return S.Width == 0 ? "" : testsupport::TextAt(S, Row == 1 ? 0 : 1, 8 * (Row - 1));
  }
  static std::string StatusText(const testsupport::Screen& S) {
    return S.Width == 0 ? "" : testsupport::TextAt(S, 0, 8 * Rows, 7);
  }
  // Rows 1..58 and the status row; Seen keeps what was last seen, for the failure message.
  bool ShowsNow(const std::vector<std::string>& Lines, int Top, const std::string& Status) override {
    const testsupport::Screen S = Shot();
    Seen = "row 1 \"" + RowText(S, 1) + "\", row 58 \"" + RowText(S, Rows) + "\", status \"" + StatusText(S) +
           "\"";
    for (int Row = 1; Row <= Rows; ++Row) {
      const size_t Line = static_cast<size_t>(Top + Row - 1);
      if (RowText(S, Row) != (Line <= Lines.size() ? Lines[Line - 1] : "")) return false;
    }
    return Status == AnyStatus || StatusText(S) == Status;
  }
  std::string Dump() override { return "\nlast seen: " + Seen; }
  void Keys(const std::vector<std::string>& Names) override {
    std::string Error;
    ASSERT_TRUE(testsupport::PressKeys(Session, Names, &Error)) << Error;
  }

  std::string EnterKey() const override { return "Return"; }
  std::string BackspaceKey() const override { return "BackSpace"; }
  std::string KeyFor(char C) const override {
    switch (C) {
      case '&':
        return "ampersand";
      case ':':
        return "colon";
      case ' ':
        return "space";
      case '!':
        return "exclam";
      case '%':
        return "percent";
      case ',':
        return "comma";
      default:
        return std::string(1, C);
    }
  }
  void Launch(const std::string& Args) override { StartProgram(Args); }
  int ViewRowCount() const override { return Rows; }

  testsupport::XSession Session;
  std::string Window, Seen;
};

TEST_F(LiveWindowTest, APipeStillOpenShowsItsLinesAsTheyComeEndKeepsToTheEndAndFindWaits) {
  StartShellOnPipe();
  OpenWriter();
  Put(LinesFromTo(1, 70));
  ASSERT_TRUE(ShowsNumbered(70, 1, Loading(70))) << Seen;
  Keys({"Next"});
  ASSERT_TRUE(ShowsNumbered(70, Rows, Loading(70))) << "PgDn on the lines so far: " << Seen;
  Put(LinesFromTo(71, 100));
  ASSERT_TRUE(ShowsNumbered(100, Rows, Loading(100))) << "new lines fill the view, which stays: " << Seen;
  Keys({"End"});
  ASSERT_TRUE(ShowsNumbered(100, 100 - Rows + 1, Loading(100))) << Seen;
  Put(LinesFromTo(101, 120));
  ASSERT_TRUE(ShowsNumbered(120, 120 - Rows + 1, Loading(120))) << "End keeps to the end: " << Seen;

  Keys({"slash", "n", "e", "e", "d", "l", "e", "Return"});
  std::vector<std::string> Lines;
  for (int N = 1; N <= 130; ++N) Lines.push_back(LineText(N));
  // The match's row reads as far as the highlight, which is in colour 0 on a bar.
  Lines.push_back("line 131");
  Put(LinesFromTo(121, 130) + "line 131 needle\n");
  ASSERT_TRUE(Shows(Lines, 131 - Rows + 1, Loading(131)))
      << "the match's line, the view at its end: " << Seen;
  // The match in colour 0 on a bar of the text colour, after "line 131 ".
  EXPECT_EQ(testsupport::TextAt(Shot(), 1 + 9 * 8, 8 * (Rows - 1), 0), "needle");

  CloseWriter();
  ASSERT_TRUE(Shows(Lines, 131 - Rows + 1)) << "the load's row gone at the end: " << Seen;
  ExpectEndByEsc();
}

// Esc, the right button and Ctrl-Break end the program at once whatever its input is doing, and
// leave the writer, the FIFO or the print command where they are.
TEST_F(LiveWindowTest, EndingKeysAndTheRightButtonEndTheProgramAtOnceOnInputThatNeverEnds) {
  WriteBytes(Dir + "/short.txt", LinesFromTo(1, 50));
  WriteHangingPrinter();
  constexpr const char* RightButton = "the right button";
  for (const Work& W : Works) {
    for (const char* Ender : {"Escape", "ctrl+Pause", RightButton}) {
      SCOPED_TRACE(std::string(W.Name) + ", " + Ender);
      std::remove((Dir + "/lp.pid").c_str());
      switch (W.What) {
        case Input::OpenPipe:
          StartShellOnPipe();
          OpenWriter();
          Put(LinesFromTo(1, 5));
          ASSERT_TRUE(ShowsNumbered(5, 1, AnyStatus)) << Seen;
          break;
        case Input::DevZero:
          StartProgram("/dev/zero");
          break;
        case Input::FifoWithNoWriter:
          MakeFifo();
          StartProgram("fifo");
          break;
        case Input::HangingPrint:
          StartProgram("short.txt");
          ASSERT_TRUE(ShowsNumbered(50, 1)) << Seen;
          Keys({"alt+p"});
          ASSERT_TRUE(testsupport::WaitUntil([&] { return ReadBytes(Dir + "/lp.pid").size() > 1; }, WaitMs));
          break;
      }
      ASSERT_TRUE(testsupport::WaitUntil([&] { return Exists(Dir + "/swap/QUILBY.SWP"); }, WaitMs));
      std::this_thread::sleep_for(std::chrono::milliseconds(300));  // well into the wait
      ASSERT_FALSE(HasEnded()) << "ended by itself";
      if (Ender == RightButton) {
        std::string Error;
        ASSERT_TRUE(testsupport::Click(Session, Window, 100, 100, 3, &Error)) << Error;
      } else {
        Keys({Ender});
      }
      ASSERT_TRUE(Ended(EndsWithinMs)) << "still running";
      ExpectCleanEnd();
      if (W.What == Input::OpenPipe) CloseWriter();
      if (W.What == Input::HangingPrint) ExpectPrinterLeftRunning();
    }
  }
}

TEST_F(LiveWindowTest, FShowsLinesAppendedAndStartsAgainAtACut) {
  const std::string File = Dir + "/grows.txt";
  WriteBytes(File, LinesFromTo(1, 70));
  StartProgram("grows.txt", "grows.txt");
  ASSERT_TRUE(ShowsNumbered(70, 1)) << "an ordinary file: no status row: " << Seen;
  Keys({"F"});
  ASSERT_TRUE(ShowsNumbered(70, 70 - Rows + 1, Following(70))) << Seen;
  const auto Written = std::chrono::steady_clock::now();
  Append(File, LinesFromTo(71, 80));
  ASSERT_TRUE(ShowsNumbered(80, 80 - Rows + 1, Following(80))) << Seen;
  RecordProperty("AppendShown_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                        std::chrono::steady_clock::now() - Written)
                                                        .count()));
  WriteBytes(File, LinesFromTo(1, 60, "cut"));
  ASSERT_TRUE(ShowsNumbered(60, 60 - Rows + 1, Following(60), "cut")) << "read again from line 1: " << Seen;
  Keys({"Home"});
  ASSERT_TRUE(ShowsNumbered(60, 1, "", "cut")) << "Home stops following and acts: " << Seen;
  ExpectEndByEsc();
}

TEST_F(LiveWindowTest, FollowingEndsAt64000LinesAndTheTitleSaysTheFileIsCut) {
  const std::string File = Dir + "/full.txt";
  WriteBytes(File, LinesFromTo(1, 63990));
  StartProgram("--follow full.txt", "full.txt");
  ASSERT_TRUE(ShowsNumbered(63990, 63990 - Rows + 1, Following(63990))) << Seen;
  Append(File, LinesFromTo(63991, 64020));
  std::string Error, CutWindow;
  ASSERT_TRUE(testsupport::FindWindow(Session, "full\\.txt \\(first 64,000 lines; --all shows all\\)$",
                                      &CutWindow, &Error))
      << Error;
  EXPECT_EQ(CutWindow, Window);
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] { return StatusText(Shot()) == "64,000 lines, the most without --all"; }, WaitMs))
      << "following ended, and the row says why";
  ASSERT_TRUE(ShowsNumbered(64000, 64000 - Rows + 1, "64,000 lines, the most without --all"))
      << "the store's last lines: " << Seen;
  ExpectEndByEsc();
}

TEST_F(LiveWindowTest, ALineCutShortByItsWriterShowsInPartAndThenWhole) {
  MakeFifo();
  StartProgram("fifo", "fifo");
  OpenWriter();
  Put("one\ntwo\nhalf of li");
  ASSERT_TRUE(Shows({"one", "two", "half of li"}, 1, AnyStatus)) << Seen;
  Put("ne three\nfour\n");
  ASSERT_TRUE(Shows({"one", "two", "half of line three", "four"}, 1, AnyStatus)) << Seen;
  CloseWriter();
  ASSERT_TRUE(Shows({"one", "two", "half of line three", "four"}, 1)) << Seen;
  ExpectEndByEsc();
}

// The whole file: more lines than the store holds and a line of a megabyte, through the index
// built beside the keys. The long line's characters never repeat in step with the 20-column
// moves and take one to three bytes each, so a row that shows the wrong columns, or counts bytes
// for characters, reads differently.
TEST_F(LiveWindowTest, AllListsEveryLineAndFarIntoAMegabyteLineAndFindsAndMarksBeyondTheStore) {
  constexpr int LineCount = 70003, LongLine = 66000, NeedleLine = 67890;
  constexpr int64_t LongCharacters = 1000000, FarColumn = 900031;
  constexpr int Columns = Width_px / 8;
  const std::string Far = "@far@";
  // Each character as the file holds it and as the screen shows it. No "n" (nor é, which folds
  // to E), so "needle" is in one line only; no "@", so the far text is in one place only.
  const struct Character {
    const char* Utf8;
    char Shown;
  } Extra[] = {{"\xC3\xA9", '\x82'}, {"\xCF\x80", '\xE3'}, {"\xE2\x96\x91", '\xB0'}};
  const std::string Plain = "abcdfghijklmopqrstuvwxyzABCDFGHIJKLMOPQRSTUVWXYZ0123456789";
  std::string LongBytes, LongShown;
  uint32_t Seed = 12345;
  for (int64_t Column = 1; Column <= LongCharacters; ++Column) {
    if (Column == FarColumn) {
      LongBytes += Far;
      LongShown += Far;
      Column += static_cast<int64_t>(Far.size()) - 1;
      continue;
    }
    Seed = Seed * 1103515245u + 12345u;
    const uint32_t Pick = (Seed >> 16) % (Plain.size() + std::size(Extra));
    if (Pick < Plain.size()) {
      LongBytes += Plain[Pick];
      LongShown += Plain[Pick];
    } else {
      LongBytes += Extra[Pick - Plain.size()].Utf8;
      LongShown += Extra[Pick - Plain.size()].Shown;
    }
  }
  ASSERT_GT(LongBytes.size(), 1000000u);
  // Line N as the file holds it, or as the screen shows it.
  const auto Line = [&](int N, bool AsShown) {
    if (N == LongLine) return AsShown ? LongShown : LongBytes;
    return N == NeedleLine ? LineText(N) + " needle" : LineText(N);
  };
  std::string Text;
  for (int N = 1; N <= LineCount; ++N) Text += Line(N, false) + "\n";
  WriteBytes(Dir + "/all.txt", Text);
  // Every line as the view shows it from FirstColumn on.
  const auto ShownFrom = [&](int64_t FirstColumn) {
    std::vector<std::string> Lines;
    for (int N = 1; N <= LineCount; ++N) {
      const std::string Whole = Line(N, true);
      const size_t From = static_cast<size_t>(FirstColumn - 1);
      Lines.push_back(From < Whole.size() ? Whole.substr(From, Columns) : "");
    }
    return Lines;
  };
  const auto Status = [](int Top) {
    return "lines " + Grouped(Top) + "-" + Grouped(Top + Rows - 1) + " of " + Grouped(LineCount);
  };

  StartProgram("--all all.txt", "^all\\.txt$");
  std::vector<std::string> Lines = ShownFrom(1);
  ASSERT_TRUE(Shows(Lines, 1, Status(1))) << Seen;
  Keys({"End"});
  ASSERT_TRUE(Shows(Lines, LineCount - Rows + 1, Status(LineCount - Rows + 1))) << Seen;
  std::string Error, Titled;
  ASSERT_TRUE(testsupport::FindWindow(Session, "^all\\.txt$", &Titled, &Error)) << "not cut: " << Error;

  // The match's row reads as far as the highlight, in colour 0 on a bar after "line 67890 ".
  Keys({"slash", "n", "e", "e", "d", "l", "e", "Return"});
  Lines[NeedleLine - 1] = LineText(NeedleLine);
  ASSERT_TRUE(Shows(Lines, NeedleLine, Status(NeedleLine))) << "round the end to the match: " << Seen;
  EXPECT_EQ(testsupport::TextAt(Shot(), 11 * 8, 0, 0), "needle");

  // Far into the long line: the view stands at the 20-column stop before the match.
  Keys({"slash", "BackSpace", "BackSpace", "BackSpace", "BackSpace", "BackSpace", "BackSpace", "at", "f", "a",
        "r", "at", "Return"});
  const int64_t Stop = (FarColumn - 1) / 20 * 20 + 1;
  Lines = ShownFrom(Stop);
  Lines[LongLine - 1] =
      LongShown.substr(static_cast<size_t>(Stop - 1), static_cast<size_t>(FarColumn - Stop));
  ASSERT_TRUE(Shows(Lines, LongLine, Status(LongLine))) << Seen;
  const testsupport::Screen Found = Shot();
  const int FarCell = static_cast<int>(FarColumn - Stop);
  EXPECT_EQ(testsupport::TextAt(Found, FarCell * 8, 0, 0), Far);
  EXPECT_EQ(
      testsupport::Printable(testsupport::TextAt(Found, (FarCell + 5) * 8, 0, 15)),
      testsupport::Printable(LongShown.substr(static_cast<size_t>(FarColumn + 4), Columns - FarCell - 5)));

  // Right, again and again, 20 columns at a time while the long line goes on.
  for (int Step = 1; Step <= 3; ++Step) {
    SCOPED_TRACE(Step);
    Keys({"Right"});
    ASSERT_TRUE(Shows(ShownFrom(Stop + 20 * Step), LongLine, Status(LongLine))) << Seen;
  }
  const int64_t Marked = Stop + 60;

  // A marker keeps the line and the column, both beyond what the store's numbers reach.
  Keys({"ctrl+k", "5", "Home"});
  ASSERT_TRUE(Shows(ShownFrom(1), 1, Status(1))) << Seen;
  Keys({"ctrl+q", "5"});
  ASSERT_TRUE(Shows(ShownFrom(Marked), LongLine, Status(LongLine))) << Seen;
  ExpectEndByEsc();
}

TEST_F(LiveWindowTest, GoesToALineAndShowsOnlyTheLinesWithATextAndAllAgain) {
  GoToALineThenFilterAndBack("", false);
}

TEST_F(LiveWindowTest, TheWholeFileGoesToALineAndFiltersToo) { GoToALineThenFilterAndBack("--all", true); }

TEST_F(LiveWindowTest, AFollowedFileIsFilteredAsItGrows) {
  FollowedFileIsFilteredAsItGrows([&](const std::string& Text) { Append(Dir + "/grows.txt", Text); });
}

// 2,000 "&" and Esc pairs as fast as they can be typed: each opens the prompt and closes it, none
// is lost and nothing sticks, so the go to a line after them acts, and the program runs on.
TEST_F(LiveWindowTest, ABurstOfFilterPromptsOpenedAndClosedLosesNothing) {
  WriteBytes(Dir + "/burst.txt", LinesFromTo(1, 500));
  StartProgram("burst.txt");
  ASSERT_TRUE(ShowsNumbered(500, 1)) << Seen;
  std::vector<std::string> Burst;
  for (int N = 0; N < 2000; ++N) {
    Burst.push_back("ampersand");
    Burst.push_back("Escape");
  }
  Burst.insert(Burst.end(), {"colon", "2", "0", "0", "Return"});
  std::string Error;
  ASSERT_TRUE(testsupport::PressKeys(Session, Burst, &Error, 0, 120000)) << Error.substr(Error.size() - 200);
  ASSERT_TRUE(ShowsNumbered(500, 200)) << "every pair handled, then the move: " << Seen;
  EXPECT_FALSE(HasEnded()) << "no Esc reached the command loop";
  ExpectEndByEsc();
}

}  // namespace
