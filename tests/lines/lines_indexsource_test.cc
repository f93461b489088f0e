// The whole file as a source of lines, through its members only, on real files, FIFOs and pipes:
// its news, its rows, its find, following, print and its stop.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "lines/indexsource.h"
#include "tests/lines/sourcefixture.h"
#include "tests/support/scratch.h"
#include "tests/support/wait.h"

namespace lines_test {
namespace {

using testsupport::ScratchDir;

std::atomic<int> Posts{0};
void CountPost() { Posts.fetch_add(1); }

// CPU time the process has used, in microseconds.
int64_t CpuUsed_us() {
  rusage Usage{};
  getrusage(RUSAGE_SELF, &Usage);
  return (Usage.ru_utime.tv_sec + Usage.ru_stime.tv_sec) * int64_t{1000000} + Usage.ru_utime.tv_usec +
         Usage.ru_stime.tv_usec;
}

std::string RowOf(LineSource& Source, uint32_t Line, int64_t Column = 1, size_t Max = 80,
                  bool* More = nullptr) {
  const lines::RowText Row = Source.Characters(Line, Column, Max);
  EXPECT_EQ(Row.Failure, Fault::None);
  if (More != nullptr) *More = Row.More;
  return std::string(reinterpret_cast<const char*>(Row.Chars), Row.Count);
}

class IndexSourceTest : public SourceFixture {
 protected:
  void TearDown() override {
    SourceFixture::TearDown();
    if (SavedInput >= 0) {
      dup2(SavedInput, 0);
      close(SavedInput);
    }
  }

  std::unique_ptr<LineSource> Start(const lines::IndexStart& How) {
    Fault Failure = Fault::None;
    std::string Reason;
    std::unique_ptr<LineSource> Made = lines::StartIndexSource(How, Failure, Reason);
    EXPECT_NE(Made, nullptr) << static_cast<int>(Failure) << " " << Reason;
    return Made;
  }
  // The test's source, started as How says with the posts counted.
  void StartWith(lines::IndexStart How) {
    How.Post = CountPost;
    Source = Start(How);
    ASSERT_NE(Source, nullptr);
  }
  void StartOn(const std::string& Path, lines::TextEncoding Encoding = lines::TextEncoding::Utf8) {
    lines::IndexStart How;
    How.Path = Path;
    How.Encoding = Encoding;
    StartWith(How);
  }
  // Standard input becomes a pipe, whose writing end is Writer, for the next start.
  void PipeOnStandardInput() {
    int Ends[2];
    ASSERT_EQ(pipe(Ends), 0);
    SavedInput = dup(0);
    ASSERT_GE(dup2(Ends[0], 0), 0);
    close(Ends[0]);
    Writer = Ends[1];
  }
  void StartOnStandardInput(const std::string& Folder) {
    lines::IndexStart How;
    How.FromStandardInput = true;
    How.CopyFolder = Folder;
    StartWith(How);
    if (HasFatalFailure()) return;
    // The source holds its own descriptor: standard input goes back now.
    ASSERT_GE(dup2(SavedInput, 0), 0);
    close(SavedInput);
    SavedInput = -1;
  }
  FindState FindOver(const std::string& Text, uint32_t From = 1, bool Forward = true) {
    Source->StartFind({TextOf(Text), From, Forward});
    EXPECT_TRUE(WaitUntil([&] { return Source->LookAtFind().State != FindState::Running; },
                          testsupport::DefaultTimeoutMs, 2));
    return Source->LookAtFind().State;
  }

  int SavedInput = -1;
};

TEST_F(IndexSourceTest, AFileIsIndexedToItsEndWithNewsOnTheWay) {
  std::string Text;
  for (int N = 1; N <= 200000; ++N) Text += "line " + std::to_string(N) + "\n";
  WriteBytes(Dir / "f", Text);
  Posts.store(0);
  StartOn(Dir / "f");
  EXPECT_TRUE(Source->Rules().PageDownToLastTop);
  EXPECT_EQ(Source->Rules().LastColumnStop, 0);
  EXPECT_EQ(Source->CutTitleEnd(), " (first 4,294,967,295 lines)");
  EXPECT_EQ(Source->FullText(), "4,294,967,295 lines, the most there can be");
  EXPECT_GE(Source->Look().Lines, 23u);  // the first screen is there at the start
  ASSERT_TRUE(NewsUntil([](const SourceNews& N) { return N.Done; }));
  const SourceNews News = Source->Look();
  EXPECT_EQ(News.Lines, 200000u);
  EXPECT_FALSE(News.LastInPart);
  EXPECT_EQ(News.Percent, 100);
  EXPECT_EQ(News.Doing, lines::Work::Idle);
  EXPECT_EQ(News.Bytes, Text.size());
  EXPECT_EQ(News.Failure, Fault::None);
  EXPECT_TRUE(WaitUntil([] { return Posts.load() >= 1; }));  // the build's end at least
  EXPECT_EQ(RowOf(*Source, 123456), "line 123456");
  EXPECT_TRUE(Source->PrintsByName());
}

// Rows as the view shows them: UTF-8 decoded to the PC set or every byte its glyph, tabs to the
// next multiple of 8, a long line read from any column with More while it goes on.
TEST_F(IndexSourceTest, RowsShowTheLineFromAnyColumn) {
  const std::string Long(5000, 'x');
  WriteBytes(Dir / "f",
             "\xEF\xBB\xBF"
             "a\tb\xC3\xA9\n" +
                 Long + "END\n");
  StartOn(Dir / "f");
  bool More = true;
  EXPECT_EQ(RowOf(*Source, 1, 1, 80, &More), "a       b\x82");
  EXPECT_FALSE(More);
  EXPECT_EQ(RowOf(*Source, 1, 4), "     b\x82");
  EXPECT_EQ(RowOf(*Source, 2, 1, 80, &More), std::string(80, 'x'));
  EXPECT_TRUE(More);
  EXPECT_EQ(RowOf(*Source, 2, 4999, 80, &More), "xxEND");
  EXPECT_FALSE(More);
  // A row never has more than the widest screen.
  EXPECT_EQ(Source->Characters(2, 1, 100000).Count, lines::MaxRowCharacters);
  EXPECT_EQ(RowOf(*Source, 3), "");
  Source->Stop();
  StartOn(Dir / "f", lines::TextEncoding::Cp437);
  EXPECT_EQ(RowOf(*Source, 1),
            "\xEF\xBB\xBF"
            "a    b\xC3\xA9");
}

TEST_F(IndexSourceTest, TwoSourcesAtOnceShowTheirOwnFiles) {
  WriteBytes(Dir / "a", testsupport::NumberedLines(100000));
  WriteBytes(Dir / "b", "other\n");
  StartOn(Dir / "a");
  lines::IndexStart How;
  How.Path = Dir / "b";
  std::unique_ptr<LineSource> Other = Start(How);
  ASSERT_NE(Other, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return Other->Look().Done && Source->Look().Done; }));
  EXPECT_EQ(Source->Look().Lines, 100000u);
  EXPECT_EQ(Other->Look().Lines, 1u);
  EXPECT_EQ(RowOf(*Other, 1), "other");
  EXPECT_EQ(RowOf(*Source, 1), "line 1");
  Other->StartFind({TextOf("line 5"), 1, true});
  ASSERT_TRUE(WaitUntil([&] { return Other->LookAtFind().State != FindState::Running; }));
  EXPECT_EQ(Other->LookAtFind().State, FindState::NotFound);
  Other->Stop();
}

TEST_F(IndexSourceTest, AnInputThatCannotBeHadIsAFault) {
  lines::IndexStart How;
  How.Path = Dir / "missing";
  Fault Failure = Fault::None;
  std::string Reason = "x";
  EXPECT_EQ(lines::StartIndexSource(How, Failure, Reason), nullptr);
  EXPECT_EQ(Failure, Fault::OpenFile);
  EXPECT_EQ(Reason, "");
  PipeOnStandardInput();
  How.FromStandardInput = true;
  How.CopyFolder = Dir / "no-such-folder";
  EXPECT_EQ(lines::StartIndexSource(How, Failure, Reason), nullptr);
  EXPECT_EQ(Failure, Fault::Memory);
  EXPECT_EQ(Reason.rfind("cannot make the copy of the input in " + Dir / "no-such-folder" + ": ", 0), 0u)
      << Reason;
}

// A copy that cannot be written (here past a limit on file sizes) is WriteSwap, with the reason.
TEST_F(IndexSourceTest, ACopyThatCannotBeWrittenIsAFaultWithItsReason) {
  rlimit Saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &Saved), 0);
  const auto SavedSignal = signal(SIGXFSZ, SIG_IGN);
  rlimit Small = Saved;
  Small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &Small), 0);
  PipeOnStandardInput();
  StartOnStandardInput(Dir.Path());
  Send(testsupport::NumberedLines(2000));  // 20 KB: within the pipe's buffer, the write never waits
  const bool Failed = NewsUntil([](const SourceNews& N) { return N.Failure != Fault::None; });
  setrlimit(RLIMIT_FSIZE, &Saved);
  signal(SIGXFSZ, SavedSignal);
  ASSERT_TRUE(Failed);
  EXPECT_EQ(Source->Look().Failure, Fault::WriteSwap);
  EXPECT_EQ(Source->FaultReason().rfind("cannot write the copy of the input in " + Dir.Path() + ": ", 0), 0u)
      << Source->FaultReason();
}

// A device that tells no size is read to where its reads end.
TEST_F(IndexSourceTest, ADeviceIsReadToWhereItsReadsEnd) {
  StartOn("/dev/null");
  ASSERT_TRUE(NewsUntil([](const SourceNews& N) { return N.Done; }));
  EXPECT_EQ(Source->Look().Lines, 0u);
  EXPECT_EQ(Source->Look().Percent, -1);
  EXPECT_TRUE(Source->PrintsByName());
}

// A pipe on standard input is copied as it comes: lines show while it stays open (Waiting), it is
// done once it closes, and print gives its bytes, since there is no name to give.
TEST_F(IndexSourceTest, APipeShowsWhatHasComeAndPrintsItsBytes) {
  PipeOnStandardInput();
  StartOnStandardInput(Dir.Path());
  Send("first\nsecond\r\nthi");
  ASSERT_TRUE(NewsUntil([](const SourceNews& N) { return N.Waiting && N.Lines == 3; }));
  SourceNews News = Source->Look();
  EXPECT_FALSE(News.Done);
  EXPECT_TRUE(News.LastInPart);
  EXPECT_EQ(News.Percent, -1);
  EXPECT_EQ(News.Bytes, 17u);
  EXPECT_EQ(RowOf(*Source, 2), "second");
  Send("rd\n");
  EndInput();
  ASSERT_TRUE(NewsUntil([](const SourceNews& N) { return N.Done; }));
  EXPECT_EQ(Source->Look().Lines, 3u);
  EXPECT_EQ(RowOf(*Source, 3), "third");
  EXPECT_FALSE(Source->PrintsByName());
  EXPECT_EQ(Printed(*Source), "first\nsecond\r\nthird\n");
  EXPECT_EQ(Printed(*Source), "first\nsecond\r\nthird\n");   // again from the start after a rewind
  EXPECT_EQ(testsupport::EntriesOf(Dir.Path()).size(), 0u);  // the copy has no name
}

// A find with no match in what an open pipe has given goes on in what comes, and finds it there.
TEST_F(IndexSourceTest, AFindOnAnOpenPipeFindsTheTextThatComesLater) {
  PipeOnStandardInput();
  StartOnStandardInput(Dir.Path());
  Send("abc\n");
  ASSERT_TRUE(NewsUntil([](const SourceNews& N) { return N.Lines == 1 && N.Waiting; }));
  Source->StartFind({TextOf("needle"), 1, true});
  EXPECT_EQ(Source->LookAtFind().State, FindState::Running);
  Send("x needle\n" + testsupport::NumberedLines(30));
  ASSERT_TRUE(WaitUntil([&] { return Source->LookAtFind().State != FindState::Running; },
                        testsupport::DefaultTimeoutMs, 2));
  const lines::FindOutcome Outcome = Source->LookAtFind();
  EXPECT_EQ(Outcome.State, FindState::Found);
  EXPECT_EQ(Outcome.Line, 2u);
  EXPECT_EQ(Outcome.Column, 3);
}

TEST_F(IndexSourceTest, AFindGivesTheLineAndColumnOrNone) {
  std::string Text;
  for (int N = 1; N <= 50000; ++N) Text += "line " + std::to_string(N) + "\n";
  Text += "\ttabbed Needle\n";
  WriteBytes(Dir / "f", Text);
  StartOn(Dir / "f");
  EXPECT_EQ(Source->LookAtFind().State, FindState::Idle);
  ASSERT_EQ(FindOver("NEEDLE"), FindState::Found);
  lines::FindOutcome Outcome = Source->LookAtFind();
  EXPECT_EQ(Outcome.Line, 50001u);
  EXPECT_EQ(Outcome.Column, 16);
  ASSERT_EQ(FindOver("line 7", 10), FindState::Found);
  EXPECT_EQ(Source->LookAtFind().Line, 70u);
  ASSERT_EQ(FindOver("line 7", 10, false), FindState::Found);
  EXPECT_EQ(Source->LookAtFind().Line, 7u);
  EXPECT_EQ(FindOver("absent"), FindState::NotFound);
}

// The row of a match far into a long line, with a tab and a two-byte character on the way, shows
// the match at its column, and the line's start is as it was.
TEST_F(IndexSourceTest, TheRowOfAMatchFarIntoALongLineShowsIt) {
  const std::string Line = std::string(40, 'x') + "\t\xC3\xA9" + std::string(200000, 'x') + "Needle";
  WriteBytes(Dir / "f", "first\n" + Line + std::string(50, 'y') + "\n");
  StartOn(Dir / "f");
  ASSERT_EQ(FindOver("needle"), FindState::Found);
  const lines::FindOutcome Outcome = Source->LookAtFind();
  EXPECT_EQ(Outcome.Line, 2u);
  EXPECT_EQ(Outcome.Column, 200050);
  EXPECT_EQ(RowOf(*Source, 2, Outcome.Column - 3, 12), "xxxNeedleyyy");
  EXPECT_EQ(RowOf(*Source, 2, Outcome.Column + 6, 80), std::string(50, 'y'));
  EXPECT_EQ(RowOf(*Source, 2, 47, 4), "  \x82x");
}

// A typed letter with an accent (é, 82h) finds it written as e and U+0301, at the column the row
// shows it in.
TEST_F(IndexSourceTest, FindOfALetterWithAnAccentFindsItWrittenWithACombiningMark) {
  WriteBytes(Dir / "f", "plain cafe\nCafe\xCC\x81 au lait\n");
  StartOn(Dir / "f");
  struct {
    std::string Text;
    FindState State;
    uint32_t Line;
    int64_t Column;
  } const Cases[] = {
      {"caf\x82", FindState::Found, 2, 1},
      {"\x90 au", FindState::Found, 2, 4},
      {"e\xFE", FindState::NotFound, 0, 0},
      {"fe ", FindState::NotFound, 0, 0},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Text);
    ASSERT_EQ(FindOver(Case.Text), Case.State);
    if (Case.State != FindState::Found) continue;
    EXPECT_EQ(Source->LookAtFind().Line, Case.Line);
    EXPECT_EQ(Source->LookAtFind().Column, Case.Column);
  }
  const lines::RowText Row = Source->Characters(2, 4, 4);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Row.Chars), Row.Count), "\x82 au");
}

TEST_F(IndexSourceTest, AFollowedFileIsIndexedOnAsItGrowsAndAgainWhenCut) {
  WriteBytes(Dir / "log", "one\ntwo\n");
  StartOn(Dir / "log");
  ASSERT_TRUE(NewsUntil([](const SourceNews& N) { return N.Done; }));
  Source->SetFollowing(true);
  EXPECT_TRUE(Source->Look().Following);
  {
    const int Log = open((Dir / "log").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(Log, 0);
    ASSERT_EQ(write(Log, "three\n", 6), 6);
    close(Log);
  }
  ASSERT_TRUE(NewsUntil([](const SourceNews& N) { return N.Lines == 3 && N.Done; }));
  EXPECT_EQ(RowOf(*Source, 3), "three");
  EXPECT_EQ(Source->Look().Restarts, 0u);
  // Cut to nothing, seen empty, then written again: one restart.
  ASSERT_EQ(truncate((Dir / "log").c_str(), 0), 0);
  ASSERT_TRUE(NewsUntil([](const SourceNews& N) { return N.Restarts == 1 && N.Done && N.Lines == 0; }));
  {
    const int Log = open((Dir / "log").c_str(), O_WRONLY | O_APPEND);
    ASSERT_EQ(write(Log, "new\n", 4), 4);
    close(Log);
  }
  ASSERT_TRUE(NewsUntil([](const SourceNews& N) { return N.Restarts == 1 && N.Done && N.Lines == 1; }));
  EXPECT_EQ(RowOf(*Source, 1), "new");
  // Another file takes the name: that one, from its start.
  WriteBytes(Dir / "next", "rotated 1\nrotated 2\n");
  ASSERT_EQ(rename((Dir / "next").c_str(), (Dir / "log").c_str()), 0);
  ASSERT_TRUE(NewsUntil([](const SourceNews& N) { return N.Restarts == 2 && N.Done && N.Lines == 2; }));
  EXPECT_EQ(RowOf(*Source, 2), "rotated 2");
}

TEST_F(IndexSourceTest, StopEndsAFindAndTheThreadsAndMayComeTwice) {
  const std::string Path = Dir / "big";
  WriteBytes(Path, "");
  ASSERT_EQ(truncate(Path.c_str(), int64_t{512} << 20), 0);  // zeros: one long line
  StartOn(Path);
  Source->StartFind({TextOf("absent"), 1, true});
  Source->StopFind();
  EXPECT_NE(Source->LookAtFind().State, FindState::Running);
  Source->StartFind({TextOf("absent"), 1, true});
  Source->Stop();
  Source->Stop();
}

// Every byte is shown: a Ctrl-Z is a character of its line, with lines after it, and a find goes
// on through it.
TEST_F(IndexSourceTest, ACtrlZIsACharacterLikeAnyOther) {
  WriteBytes(Dir / "f", std::string("ELF\x1A\x01\n\x1A\nGLIBC_2.34\n"));
  StartOn(Dir / "f");
  ASSERT_TRUE(NewsUntil([](const SourceNews& N) { return N.Done; }));
  EXPECT_EQ(Source->Look().Lines, 3u);
  EXPECT_EQ(RowOf(*Source, 1), "ELF\x1A\x01");
  EXPECT_EQ(RowOf(*Source, 2), "\x1A");
  ASSERT_EQ(FindOver("glibc"), FindState::Found);
  EXPECT_EQ(Source->LookAtFind().Line, 3u);
  if (access("/usr/bin/ls", R_OK) != 0) return;
  StartOn("/usr/bin/ls");
  ASSERT_TRUE(NewsUntil([](const SourceNews& N) { return N.Done; }));
  EXPECT_GT(Source->Look().Lines, 5u);
  EXPECT_EQ(FindOver("GLIBC"), FindState::Found);
}

// A file that holds less than its size says (as under /sys) is read to where its reads end, and
// one that tells a size of 0 (as under /proc) is read to its end, both without end.
TEST_F(IndexSourceTest, FilesWhoseSizeIsWrongAreReadToTheirEnd) {
  for (const char* Path : {"/sys/class/net/lo/mtu", "/proc/cpuinfo"}) {
    std::string Want = testsupport::ReadBytes(Path);
    if (Want.empty()) continue;
    StartOn(Path);
    ASSERT_TRUE(NewsUntil([](const SourceNews& N) { return N.Done; })) << Path;
    const int64_t Cpu_us = CpuUsed_us();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const SourceNews News = Source->Look();
    EXPECT_LT(CpuUsed_us() - Cpu_us, 50000) << Path;  // not read again and again
    EXPECT_TRUE(News.Done) << Path;
    EXPECT_EQ(News.Lines, static_cast<uint32_t>(std::count(Want.begin(), Want.end(), '\n'))) << Path;
    const std::string First = Want.substr(0, Want.find_first_of("\t\n"));  // up to a tab, which widens
    EXPECT_EQ(RowOf(*Source, 1).substr(0, First.size()), First) << Path;
    Source->Stop();
  }
  // An empty file at the start that then grows, followed.
  WriteBytes(Dir / "empty", "");
  StartOn(Dir / "empty");
  ASSERT_TRUE(NewsUntil([](const SourceNews& N) { return N.Done; }));
  EXPECT_EQ(Source->Look().Lines, 0u);
  Source->SetFollowing(true);
  WriteBytes(Dir / "grown", "now here\n");
  ASSERT_EQ(rename((Dir / "grown").c_str(), (Dir / "empty").c_str()), 0);
  ASSERT_TRUE(NewsUntil([](const SourceNews& N) { return N.Done && N.Lines == 1; }));
  EXPECT_EQ(RowOf(*Source, 1), "now here");
}

// A find on a FIFO still open that finds nothing goes on in what comes: Running, using no time
// while nothing comes, Found once the text has come; stopped, it is over; at the input's end with
// no match, NotFound.
TEST_F(IndexSourceTest, AFindOnAnOpenFifoWaitsForTheText) {
  const std::string Fifo = Dir / "fifo";
  ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
  Writer = open(Fifo.c_str(), O_RDWR);  // never blocks, and keeps the FIFO open
  ASSERT_GE(Writer, 0);
  Send("one\ntwo\nthr");
  StartOn(Fifo);
  ASSERT_TRUE(NewsUntil([](const SourceNews& N) { return N.Waiting && N.Lines == 3; }));
  Source->StartFind({TextOf("three"), 1, true});
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const int64_t Cpu_us = CpuUsed_us();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_LT(CpuUsed_us() - Cpu_us, 30000);  // nothing looks on a timer
  EXPECT_EQ(Source->LookAtFind().State, FindState::Running);
  Send("ee\nfour\n");  // the last line grows to hold it
  ASSERT_TRUE(WaitUntil([&] { return Source->LookAtFind().State != FindState::Running; }));
  lines::FindOutcome Outcome = Source->LookAtFind();
  ASSERT_EQ(Outcome.State, FindState::Found);
  EXPECT_EQ(Outcome.Line, 3u);
  EXPECT_EQ(Outcome.Column, 1);
  Source->StartFind({TextOf("five"), 1, true});
  Send("x\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(Source->LookAtFind().State, FindState::Running);
  Source->StopFind();
  EXPECT_EQ(Source->LookAtFind().State, FindState::Idle);
  Source->StartFind({TextOf("five"), 1, true});
  Send("fi");
  EndInput();
  ASSERT_TRUE(WaitUntil([&] { return Source->LookAtFind().State != FindState::Running; }));
  EXPECT_EQ(Source->LookAtFind().State, FindState::NotFound);
  EXPECT_TRUE(Source->Look().Done);
}

// A match that the find reads in the copy before the index has got there is found on its line,
// however the index and the feeder stand when the find gets there.
TEST_F(IndexSourceTest, AMatchBeyondTheIndexIsFoundOnItsLine) {
  PipeOnStandardInput();
  StartOnStandardInput(Dir.Path());
  const std::string Body = testsupport::NumberedLines(400000);  // about 5 MB
  std::thread Feed([&] {
    for (int Round = 0; Round < 4; ++Round) Send(Body);
    Send("needle\n");
  });
  uint32_t Tries = 0;
  while (!Source->Look().Done && Tries < 200) {
    ++Tries;
    Source->StartFind({TextOf("needle"), 1, true});
    ASSERT_TRUE(WaitUntil([&] { return Source->LookAtFind().State != FindState::Running; },
                          testsupport::DefaultTimeoutMs, 1));
    const lines::FindOutcome Outcome = Source->LookAtFind();
    if (Outcome.State == FindState::Found) {
      EXPECT_EQ(Outcome.Line, 1600001u);
      break;
    }
    ASSERT_EQ(Outcome.State, FindState::Running) << "said not found while the pipe is open";
  }
  Feed.join();
  EndInput();
  ASSERT_EQ(FindOver("needle"), FindState::Found);
  EXPECT_EQ(Source->LookAtFind().Line, 1600001u);
}

}  // namespace
}  // namespace lines_test
