// The swap file's services on a real file system.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/os/file.h"
#include "platform/os/status.h"
#include "tests/support/child.h"
#include "tests/support/scratch.h"

namespace {

using platform::File;
using testsupport::ChildOutcome;
using testsupport::Exists;
using testsupport::LimitFileSize;
using testsupport::ReadBytes;
using testsupport::RunChild;
using testsupport::WriteBytes;

// A scratch directory with the swap file's name in it.
class FileTest : public testing::Test {
 protected:
  testsupport::ScratchDir Dir;
  // Dir must be declared first: members are initialized in declaration order, and this path is
  // built from it.
  const std::string SwapPath = Dir / "QUILBY.SWP";
};

TEST_F(FileTest, WriteSeekReadAndCounts) {
  File F;
  ASSERT_TRUE(platform::CreateFile(F, SwapPath));
  EXPECT_EQ(platform::WriteFile(F, "0123456789", 10), 10u);
  EXPECT_TRUE(platform::SeekFile(F, 4));
  EXPECT_EQ(platform::WriteFile(F, "ab", 2), 2u);
  // The file now holds 0123ab6789, since the two bytes written at offset 4 replaced "45". Reading
  // from offset 2 therefore leaves eight bytes.
  EXPECT_TRUE(platform::SeekFile(F, 2));
  // Zero-filled and larger than the file, so the eight bytes read are followed by a terminator for
  // the string comparison.
  char Buffer[16] = {};
  // A read past the end delivers what there is and is no failure of its own.
  EXPECT_EQ(platform::ReadFile(F, Buffer, sizeof Buffer), 8u);
  EXPECT_STREQ(Buffer, "23ab6789");
  EXPECT_EQ(platform::IoResult(), platform::IoOk);
  platform::SyncFile(F);
  EXPECT_TRUE(platform::CloseFile(F));
  EXPECT_EQ(F.Handle, -1);

  // On a closed file each service must set the code anew, because IoResult clears it when read.
  EXPECT_EQ(platform::WriteFile(F, "x", 1), 0u);
  EXPECT_EQ(platform::IoResult(), platform::IoFileNotOpen);
  EXPECT_FALSE(platform::SeekFile(F, 0));
  EXPECT_EQ(platform::IoResult(), platform::IoFileNotOpen);
  EXPECT_FALSE(platform::CloseFile(F));
  EXPECT_EQ(platform::IoResult(), platform::IoFileNotOpen);
}

// The name goes only while it still names the file that was created; whatever another program
// put there meanwhile stays.
TEST_F(FileTest, DeleteRemovesTheNameOnlyWhileItNamesThisFile) {
  struct Case {
    const char* Name;
    // Runs between the write and the delete. It gets the File itself because one case closes it.
    std::function<void(File&)> Meanwhile;
    bool Deleted;
    uint16_t Code;
    const char* Left;  // what the name holds afterwards; null: nothing is there
  };
  // In the same directory as the swap file, because rename cannot move a file across file systems.
  const std::string Other = SwapPath + ".other";
  const Case Cases[] = {
      {"untouched", [](File&) {}, true, platform::IoOk, nullptr},
      {"replaced by another program's file",
       [&](File&) {
         // F still holds the unlinked file open, so the file made next cannot be given the same
         // inode number and pass for it.
         ASSERT_EQ(unlink(SwapPath.c_str()), 0);
         WriteBytes(SwapPath, "second\n");
       },
       false, platform::IoAccessDenied, "second\n"},
      {"another file renamed over it",
       [&](File&) {
         WriteBytes(Other, "moved\n");
         ASSERT_EQ(rename(Other.c_str(), SwapPath.c_str()), 0);
       },
       false, platform::IoAccessDenied, "moved\n"},
      {"a symbolic link to it in its place",
       [&](File&) {
         // Following the link would lead back to the created file, so this case passes only if the
         // name itself is examined. The text expected afterwards is read through the link.
         ASSERT_EQ(rename(SwapPath.c_str(), Other.c_str()), 0);
         ASSERT_EQ(symlink(Other.c_str(), SwapPath.c_str()), 0);
       },
       false, platform::IoAccessDenied, "first\n"},
      {"removed", [&](File&) { ASSERT_EQ(unlink(SwapPath.c_str()), 0); }, false, platform::IoFileNotFound,
       nullptr},
      {"already closed", [](File& F) { ASSERT_TRUE(platform::CloseFile(F)); }, false, platform::IoFileNotOpen,
       "first\n"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    File F;
    ASSERT_TRUE(platform::CreateFile(F, SwapPath));
    ASSERT_EQ(platform::WriteFile(F, "first\n", 6), 6u);
    C.Meanwhile(F);
    EXPECT_EQ(platform::DeleteFile(F), C.Deleted);
    EXPECT_EQ(platform::IoResult(), C.Code);
    if (C.Left == nullptr) {
      EXPECT_FALSE(Exists(SwapPath));
    } else {
      EXPECT_EQ(ReadBytes(SwapPath), C.Left);
    }
    // The case that closed the file itself arrives here with Handle at -1, where a second close
    // would fail.
    if (F.Handle >= 0) {
      EXPECT_TRUE(platform::CloseFile(F));
    }
    // Either name may be gone already, so the results are ignored. A link left here would make the
    // next case's CreateFile fail.
    unlink(SwapPath.c_str());
    unlink(Other.c_str());
  }
}

TEST_F(FileTest, TwoNamesForOneFile) {
  const std::string Text = Dir / "text.txt", Hard = Dir / "hard", Soft = Dir / "soft";
  const std::string Other = Dir / "other.txt", Missing = Dir / "missing";
  WriteBytes(Text, "x\n");
  // Same bytes as text.txt, so comparing contents instead of identity would give a wrong match.
  WriteBytes(Other, "x\n");
  ASSERT_EQ(link(Text.c_str(), Hard.c_str()), 0);
  ASSERT_EQ(symlink(Text.c_str(), Soft.c_str()), 0);
  // Lets the bare name "text.txt" in the table resolve to the same file as the full path.
  ASSERT_EQ(chdir(Dir.Path().c_str()), 0);
  struct {
    std::string First, Second;
    // Two equal spellings of a missing name still give false, as there is no file for them to
    // share.
    bool Same;
  } const Cases[] = {
      {Text, Text, true},
      {Text, "text.txt", true},
      {Text, Dir / "./text.txt", true},
      {Hard, Text, true},
      {Soft, Text, true},
      {Text, Other, false},
      {Missing, Text, false},
      {Missing, Missing, false},
      {std::string(platform::MaxPathBytes, 'x'), Text, false},
  };
  for (const auto& C : Cases) {
    EXPECT_EQ(platform::NamesSameFile(C.First, C.Second), C.Same)
        << C.First.substr(0, 80) << " / " << C.Second;
  }
  ASSERT_EQ(chdir("/"), 0);
}

// A write beyond the file-size limit fails with a short count and a disk-write code; the process
// lives on.
TEST_F(FileTest, FileSizeLimitGivesAShortWrite) {
  // The limit holds for a whole process, so a child takes it. Exit code 0 also shows that SIGXFSZ,
  // which kills by default, did not end it.
  ChildOutcome Outcome = RunChild([&] {
    File F;
    if (!platform::CreateFile(F, SwapPath)) return 2;
    LimitFileSize(1000);
    char Block[4096] = {};
    // Of 4096 bytes only 1000 fit. The second write starts at the limit and so delivers 0.
    size_t First = platform::WriteFile(F, Block, sizeof Block);
    // Fetched before the second write, which sets a code of its own.
    uint16_t FirstCode = platform::IoResult();
    size_t Second = platform::WriteFile(F, Block, sizeof Block);
    std::printf("%zu %u %zu %u\n", First, FirstCode, Second, platform::IoResult());
    return 0;
  });
  EXPECT_EQ(Outcome.ExitCode, 0);
  EXPECT_EQ(Outcome.Output, "1000 101 0 101\n");
}

// Only a regular file is replaced; a FIFO, like a link or a directory, is a creation error.
TEST_F(FileTest, OnlyRegularFilesAreReplaced) {
  // No reader ever opens this FIFO, so a plain blocking open for writing would hang the test here.
  ASSERT_EQ(mkfifo(SwapPath.c_str(), 0600), 0);
  File F;
  EXPECT_FALSE(platform::CreateFile(F, SwapPath));
  EXPECT_NE(platform::IoResult(), platform::IoOk);
  EXPECT_EQ(F.Handle, -1);
  // A name of exactly MaxPathBytes characters is already too long.
  std::string TooLong(platform::MaxPathBytes, 'x');
  EXPECT_FALSE(platform::CreateFile(F, TooLong));
  EXPECT_EQ(platform::IoResult(), platform::IoPathNotFound);
}

}  // namespace
