/*
 * Checks where a file name is looked for and which string comes back: the name as typed and the
 * program's own directory are tried ahead of the PATH directories, and a miss hands the name back
 * unchanged. The fixture builds a scratch tree and makes one directory of it the process's working
 * directory, so relative names resolve there. Each case then places files and sets PATH before it
 * searches. Working directory and PATH belong to the whole process, so both are put back when a
 * case ends. The last test checks the splitting of a path as plain text, without the fixture.
 */
#include "platform/os/filesearch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/env.h"
#include "tests/support/scratch.h"

namespace {

using testsupport::ScopedEnv;
using testsupport::ScratchDir;
using testsupport::WriteBytes;

// --- File search ---------------------------------------------------------------------------------

// A scratch tree with a working directory and two PATH directories; the test runs inside Work.
class FindFileTest : public testing::Test {
 protected:
  void SetUp() override {
    Work = Root.Path() + "/work";
    Path1 = Root.Path() + "/path1";
    Path2 = Root.Path() + "/path2";
    for (const std::string& Dir : {Work, Path1, Path2}) ASSERT_EQ(mkdir(Dir.c_str(), 0700), 0);
    // Saved before the change, since TearDown needs it to leave the tree again.
    OldWorkDir = std::filesystem::current_path();
    std::filesystem::current_path(Work);
  }
  // Runs before the members are destroyed, so the process is out of Work by the time Root goes.
  void TearDown() override { std::filesystem::current_path(OldWorkDir); }

  void Touch(const std::string& Path) { WriteBytes(Path, "x"); }

  ScratchDir Root;
  // Path1 and Path2 play no part in a search until a test names them in PATH.
  std::string Work, Path1, Path2;
  std::filesystem::path OldWorkDir;
};

TEST_F(FindFileTest, AsTypedComesFirstAndKeepsTheNameAsTyped) {
  ASSERT_EQ(mkdir((Work + "/sub").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((Path1 + "/sub").c_str(), 0700), 0);
  Touch(Work + "/sub/f.txt");
  // The same relative name under Path1 would be the answer if PATH were tried first.
  Touch(Path1 + "/sub/f.txt");
  ScopedEnv Path("PATH", Path1.c_str());
  std::string Found;
  EXPECT_TRUE(platform::FindFile("sub/f.txt", Found));
  EXPECT_EQ(Found, "sub/f.txt");
  EXPECT_TRUE(platform::FindFile("./sub/../sub/f.txt", Found));
  EXPECT_EQ(Found, "./sub/../sub/f.txt");
}

TEST_F(FindFileTest, PathIsSearchedLeftToRightJoiningWithOneSlash) {
  Touch(Path1 + "/both");
  Touch(Path2 + "/both");
  Touch(Path2 + "/second");
  // The second entry already ends in a slash: "second" must give Path2 + "/second", not a doubled
  // slash.
  const std::string List = Path1 + ":" + Path2 + "/";
  ScopedEnv Path("PATH", List.c_str());
  std::string Found;
  EXPECT_TRUE(platform::FindFile("both", Found));
  EXPECT_EQ(Found, Path1 + "/both");
  EXPECT_TRUE(platform::FindFile("second", Found));
  EXPECT_EQ(Found, Path2 + "/second");
}

TEST_F(FindFileTest, NotFoundLeavesTheName) {
  ScopedEnv Path("PATH", (Path1 + ":" + Path2).c_str());
  // A stale value, to show that a miss overwrites the result too.
  std::string Found = "old";
  EXPECT_FALSE(platform::FindFile("missing", Found));
  EXPECT_EQ(Found, "missing");
  EXPECT_FALSE(platform::FindFile("", Found));
  EXPECT_EQ(Found, "");
}

TEST_F(FindFileTest, DirectoriesDoNotCountButOtherFilesAndLinksDo) {
  ASSERT_EQ(mkdir((Work + "/dir").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((Path1 + "/dir").c_str(), 0700), 0);
  // A directory named "later" in the first entry must not end the search; the file in Path2 is
  // still to be found.
  ASSERT_EQ(mkdir((Path1 + "/later").c_str(), 0700), 0);
  Touch(Path2 + "/later");
  // Opening a FIFO for reading waits for a writer, so a lookup that tested files that way would
  // hang here.
  ASSERT_EQ(mkfifo((Work + "/fifo").c_str(), 0600), 0);
  Touch(Work + "/target");
  ASSERT_EQ(symlink("target", (Work + "/link").c_str()), 0);
  ASSERT_EQ(symlink("nothing", (Work + "/dangling").c_str()), 0);
  ASSERT_EQ(symlink("dir", (Work + "/dirlink").c_str()), 0);
  ScopedEnv Path("PATH", (Path1 + ":" + Path2).c_str());

  const struct {
    const char* Name;
    bool Found;
    std::string Path;
  } Cases[] = {
      {"dir", false, "dir"},  {"later", true, Path2 + "/later"}, {"fifo", true, "fifo"},
      {"link", true, "link"}, {"dangling", false, "dangling"},   {"dirlink", false, "dirlink"},
  };
  for (const auto& Case : Cases) {
    std::string Found;
    EXPECT_EQ(platform::FindFile(Case.Name, Found), Case.Found) << Case.Name;
    EXPECT_EQ(Found, Case.Path) << Case.Name;
  }
}

// An empty entry must not be joined into "/" + name, which would search the root directory.
TEST_F(FindFileTest, EmptyPathEntriesAreSkipped) {
  Touch(Path1 + "/f");
  // "etc/passwd" is chosen because an empty entry joined to it gives "/etc/passwd", a file that
  // exists on ordinary systems.
  for (const char* List : {"", ":", "::"}) {
    ScopedEnv Path("PATH", List);
    std::string Found;
    EXPECT_FALSE(platform::FindFile("etc/passwd", Found)) << '"' << List << '"' << " gave " << Found;
  }
  ScopedEnv Path("PATH", (":" + Path1 + "::").c_str());
  std::string Found;
  EXPECT_TRUE(platform::FindFile("f", Found));
  EXPECT_EQ(Found, Path1 + "/f");
}

TEST_F(FindFileTest, WithoutPathOnlyTheFirstTwoPlacesAreTried) {
  // The file lies only in Path1, which nothing names here, so a hit would mean a search beyond the
  // places allowed.
  Touch(Path1 + "/f");
  ScopedEnv Path("PATH", nullptr);
  std::string Found;
  EXPECT_FALSE(platform::FindFile("f", Found));
}

TEST_F(FindFileTest, AnAbsoluteNameIsNotJoinedToOtherDirectories) {
  // The process id makes it unlikely that the root directory holds this name, so only a wrong join
  // with Path1 could find "/" + Inner + "/f".
  const std::string Inner = "quilby-absolute-" + std::to_string(getpid());
  ASSERT_EQ(mkdir((Path1 + "/" + Inner).c_str(), 0700), 0);
  Touch(Path1 + "/" + Inner + "/f");
  ScopedEnv Path("PATH", Path1.c_str());
  std::string Found;
  EXPECT_FALSE(platform::FindFile("/" + Inner + "/f", Found)) << Found;
  EXPECT_TRUE(platform::FindFile(Path1 + "/" + Inner + "/f", Found));
  EXPECT_EQ(Found, Path1 + "/" + Inner + "/f");
}

TEST_F(FindFileTest, TheProgramsOwnDirectoryComesBeforePath) {
  const std::string Own = platform::ProgramDirectory();
  EXPECT_EQ(std::filesystem::path(Own), std::filesystem::canonical(QUILBY_TEST_PROGRAM_DIR));
  const std::string Name = "quilby-own-dir-" + std::to_string(getpid());
  // This lands outside the scratch tree, in the directory of the test program itself, hence the
  // name unique to the process and the unlink below.
  Touch(Own + "/" + Name);
  Touch(Path1 + "/" + Name);
  std::string Found;
  {
    ScopedEnv Path("PATH", Path1.c_str());
    EXPECT_TRUE(platform::FindFile(Name, Found));
  }
  unlink((Own + "/" + Name).c_str());
  EXPECT_EQ(Found, Own + "/" + Name);
}

// --- Path parts ----------------------------------------------------------------------------------

TEST(DirectoryPartTest, KeepsEverythingBeforeTheLastSlash) {
  // With "/tmp" nothing stands before the last slash, yet the result is "/", not empty, which
  // would read as no directory, as for "tmp".
  const struct {
    const char* Path;
    const char* Directory;
  } Cases[] = {
      {"/tmp/x", "/tmp"}, {"/tmp/", "/tmp"}, {"/tmp", "/"}, {"/", "/"},  {"//x", "/"},
      {"a/b/c", "a/b"},   {"tmp", ""},       {"", ""},      {"a/", "a"},
  };
  for (const auto& Case : Cases) {
    EXPECT_EQ(platform::DirectoryPart(Case.Path), Case.Directory) << Case.Path;
  }
}

}  // namespace
