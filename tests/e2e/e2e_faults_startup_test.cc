// Fault tests: ends before any key is read, when the file or the swap file cannot be had, and swap
// file names that must not destroy a file of the user's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tests/e2e/faults.h"

namespace faults_test {
namespace {

TEST_F(FaultTest, AFileThatCannotBeOpenedIsReportedAfterTheStoreIsMade) {
  const std::string File = In("secret.txt");
  WriteBytes(File, "hidden\n");
  ASSERT_EQ(chmod(File.c_str(), 0), 0);
  // The swap file is made by the program's own user.
  const std::string SwapDir = In("swap");
  ASSERT_EQ(mkdir(SwapDir.c_str(), 0777), 0);
  ASSERT_EQ(chmod(SwapDir.c_str(), 0777), 0);
  Launch L;
  L.Args = {File, SwapDir + "/"};
  L.AsNobody = true;
  const Outcome Result = RunToEnd(L);
  EXPECT_EQ(Result.ExitCode, 1) << Result.Errors;
  EXPECT_EQ(Result.Output, "");
  EXPECT_TRUE(EndsWith(Result.Errors, "Error while trying to open file\n")) << Result.Errors;
  EXPECT_TRUE(Exists(SwapDir + "/QUILBY.SWP"));
  EXPECT_EQ(ReadBytes(File), "hidden\n");
}

TEST_F(FaultTest, ADirectoryIsNoFile) {
  const std::string Named = In("folder");
  ASSERT_EQ(mkdir(Named.c_str(), 0755), 0);
  const Outcome Result = RunToEnd({{Named}});
  EXPECT_EQ(Result.ExitCode, 1) << Result.Errors;
  EXPECT_EQ(Result.Output, "");
  EXPECT_TRUE(EndsWith(Result.Errors, "File not found\n")) << Result.Errors;
  EXPECT_FALSE(Exists(In("QUILBY.SWP")));
}

TEST_F(FaultTest, ASwapDirectoryThatIsMissingOrReadOnly) {
  const std::string File = In("text.txt");
  WriteBytes(File, NumberedLines(50));
  ASSERT_EQ(chmod(File.c_str(), 0644), 0);
  const std::string ReadOnly = In("readonly");
  ASSERT_EQ(mkdir(ReadOnly.c_str(), 0555), 0);
  ASSERT_EQ(chmod(ReadOnly.c_str(), 0555), 0);  // as root only another user feels it: see AsNobody
  struct {
    const char* Name;
    std::string SwapDir;
  } const Cases[] = {{"missing", In("no/such/dir") + "/"}, {"read-only", ReadOnly + "/"}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Launch L;
    L.Args = {File, Case.SwapDir};
    L.AsNobody = true;
    const Outcome Result = RunToEnd(L);
    EXPECT_EQ(Result.ExitCode, 1) << Result.Errors;
    EXPECT_EQ(Result.Output, "");
    EXPECT_TRUE(EndsWith(Result.Errors, "Insufficient memory\n")) << Result.Errors;
    EXPECT_FALSE(Exists(Case.SwapDir + "QUILBY.SWP"));
    EXPECT_FALSE(Exists(In("QUILBY.SWP")));
  }
}

TEST_F(FaultTest, ASwapFileNameThatIsALinkLeavesItsTargetAlone) {
  const std::string File = In("text.txt");
  WriteBytes(File, NumberedLines(50));
  const std::string Target = In("precious.txt");
  const std::string Precious = "the user's own data\n";
  WriteBytes(Target, Precious);
  ASSERT_EQ(symlink(Target.c_str(), In("QUILBY.SWP").c_str()), 0);
  const Outcome Result = RunToEnd({{File}});
  EXPECT_EQ(Result.ExitCode, 1) << Result.Errors;
  EXPECT_EQ(Result.Output, "");
  EXPECT_TRUE(EndsWith(Result.Errors, "Insufficient memory\n")) << Result.Errors;
  EXPECT_EQ(ReadBytes(Target), Precious);
  char Link[4096] = {};
  ASSERT_GT(readlink(In("QUILBY.SWP").c_str(), Link, sizeof Link - 1), 0);
  EXPECT_EQ(std::string(Link), Target);
}

// Directories below Base whose path from Base is exactly Length characters long; made through a
// descriptor of Base, since Base, a slash and that path would be too long for the system.
std::string MakeDeepDirectory(const std::string& Base, size_t Length) {
  const int BaseFd = open(Base.c_str(), O_RDONLY | O_DIRECTORY);
  EXPECT_GE(BaseFd, 0);
  std::string Path;
  while (Path.size() < Length) {
    if (!Path.empty()) Path += '/';
    Path += std::string(std::min<size_t>(200, Length - Path.size()), 'd');
    EXPECT_EQ(mkdirat(BaseFd, Path.c_str(), 0755), 0) << std::strerror(errno);
  }
  close(BaseFd);
  EXPECT_EQ(Path.size(), Length);
  return Path;
}

// The file at Path below Base, read through a descriptor of Base; "(none)" when it is not there.
std::string ReadBelow(const std::string& Base, const std::string& Path) {
  const int BaseFd = open(Base.c_str(), O_RDONLY | O_DIRECTORY);
  const int Fd = openat(BaseFd, Path.c_str(), O_RDONLY);
  close(BaseFd);
  if (Fd < 0) return "(none)";
  std::string Bytes;
  char Buffer[256];
  for (ssize_t Count; (Count = read(Fd, Buffer, sizeof Buffer)) > 0;) Bytes.append(Buffer, Count);
  close(Fd);
  return Bytes;
}

// Making the swap file replaces a file of its name, and the normal end deletes that name. A name
// that names the file being listed, or one that would have to be cut to fit (a cut name names
// another file), would destroy a file of the user's: it is refused before anything is made, with
// the store's message on standard output and the reason on standard error.
TEST_F(FaultTest, ASwapFileNameThatWouldDestroyAFileIsRefused) {
  const std::string Precious = "precious\n";
  ASSERT_EQ(mkdir(In("sub").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(In("linked").c_str(), 0755), 0);
  WriteBytes(In("notes.txt"), Precious);
  // dir/QUILBY.SWP cut to 4,095 characters would be dir/Q.
  const std::string Deep = MakeDeepDirectory(Dir, 4093);
  struct {
    const char* Name;
    std::vector<std::string> Args;
    std::string Victim;  // below Dir
    const char* Reason;
  } const Cases[] = {
      {"listing the swap file", {"QUILBY.SWP"}, "QUILBY.SWP", "would be the file being listed"},
      {"the same in a swap directory",
       {"sub/QUILBY.SWP", "sub/"},
       "sub/QUILBY.SWP",
       "would be the file being listed"},
      {"a hard link to the listed file",
       {"notes.txt", "linked/"},
       "linked/QUILBY.SWP",
       "would be the file being listed"},
      {"a swap directory of 4,093 characters", {"notes.txt", Deep + "/"}, Deep + "/Q", "more than the 4095"},
  };
  WriteBytes(In("QUILBY.SWP"), Precious);
  WriteBytes(In("sub/QUILBY.SWP"), Precious);
  ASSERT_EQ(link(In("notes.txt").c_str(), In("linked/QUILBY.SWP").c_str()), 0);
  {
    const int BaseFd = open(Dir.c_str(), O_RDONLY | O_DIRECTORY);
    const int Fd = openat(BaseFd, (Deep + "/Q").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(Fd, 0) << std::strerror(errno);
    ASSERT_EQ(write(Fd, Precious.data(), Precious.size()), static_cast<ssize_t>(Precious.size()));
    close(Fd);
    close(BaseFd);
  }
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const Outcome Result = RunToEnd({Case.Args});
    EXPECT_EQ(Result.ExitCode, 1) << Result.Errors;
    EXPECT_EQ(Result.Output, "");
    EXPECT_TRUE(EndsWith(Result.Errors, "Insufficient memory\n")) << Result.Errors;
    EXPECT_NE(Result.Errors.find(Case.Reason), std::string::npos) << Result.Errors;
    EXPECT_EQ(ReadBelow(Dir, Case.Victim), Precious);
  }
  EXPECT_EQ(ReadBytes(In("notes.txt")), Precious);
  EXPECT_EQ(ReadBytes(In("QUILBY.SWP")), Precious);
  EXPECT_EQ(ReadBelow(Dir, Deep + "/QUILBY.SWP"), "(none)");
  EXPECT_EQ(ReadBelow(Dir, Deep + "/QUILBY.SW"), "(none)");
}

// Two listers in one directory share the swap file's name: the second replaces the first's file
// (the first keeps its own open), and whichever ends first must not delete the other's.
TEST_F(FaultTest, TwoListersInOneDirectoryLeaveEachOthersSwapFile) {
  WriteBytes(In("first.txt"), NumberedLines(200));
  WriteBytes(In("second.txt"), NumberedLines(200));
  std::string Error, Seen;
  Start({{"first.txt"}});
  ASSERT_TRUE(testsupport::FindWindow(Session, "^first\\.txt$", &WindowId, &Error)) << Error;
  ASSERT_TRUE(WaitForScreen("line 1", "line 58", &Seen)) << Seen;
  const std::string First = WindowId;
  struct stat FirstSwap {};
  ASSERT_EQ(stat(In("QUILBY.SWP").c_str(), &FirstSwap), 0);

  pid_t Second = -1;
  ASSERT_TRUE(testsupport::StartProgram(&Session, {QUILBY_PROGRAM, "second.txt"}, {{}, Dir, Dir + "/.second"},
                                        &Second, &Error))
      << Error;
  std::string SecondWindow;
  ASSERT_TRUE(testsupport::FindWindow(Session, "^second\\.txt$", &SecondWindow, &Error)) << Error;
  WindowId = SecondWindow;
  ASSERT_TRUE(WaitForScreen("line 1", "line 58", &Seen)) << Seen;
  struct stat SecondSwap {};
  ASSERT_EQ(stat(In("QUILBY.SWP").c_str(), &SecondSwap), 0);
  ASSERT_NE(SecondSwap.st_ino, FirstSwap.st_ino) << "the second lister made a file of its own";

  // The first ends: the name belongs to the second now and stays.
  WindowId = First;
  PressKeys({"Escape"});
  Outcome Result;
  ASSERT_TRUE(Wait(&Result, 5000)) << "Esc did not end the first lister";
  EXPECT_EQ(Result.ExitCode, 0) << Result.Errors;
  struct stat Left {};
  ASSERT_EQ(stat(In("QUILBY.SWP").c_str(), &Left), 0) << "the first lister deleted the second's file";
  EXPECT_EQ(Left.st_ino, SecondSwap.st_ino);

  // The second goes on, and its own end erases its file.
  WindowId = SecondWindow;
  PressKeys({"Next"});
  ASSERT_TRUE(WaitForScreen("line 58", "line 115", &Seen)) << Seen;
  PressKeys({"Escape"});
  int Code = -1;
  ASSERT_TRUE(testsupport::WaitProgram(&Session, Second, 5000, &Code)) << "Esc did not end the second";
  EXPECT_EQ(Code, 0) << ReadBytes(Dir + "/.second");
  EXPECT_FALSE(Exists(In("QUILBY.SWP")));
}

TEST_F(FaultTest, ASwapFileThatCannotHoldItsHeader) {
  // The file-size limit stops the header's first write: the store is not made.
  const std::string File = In("text.txt");
  WriteBytes(File, NumberedLines(50));
  Launch L;
  L.Args = {File};
  L.FileSizeLimit = 100;
  const Outcome Result = RunToEnd(L);
  EXPECT_EQ(Result.ExitCode, 1) << Result.Errors;
  EXPECT_EQ(Result.Output, "");
  EXPECT_TRUE(EndsWith(Result.Errors, "Insufficient memory\n")) << Result.Errors;
  // The file was made before its header failed, and a fatal end leaves it as it is.
  ASSERT_TRUE(Exists(In("QUILBY.SWP")));
  EXPECT_LE(ReadBytes(In("QUILBY.SWP")).size(), 100u);
}

}  // namespace
}  // namespace faults_test
