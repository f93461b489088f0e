// The swap file's services on a real file system.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/os/file.h"
#include "platform/os/status.h"
#include "tests/varray/varray_fixture.h"

namespace varray_test {
namespace {

using platform::File;

class FileTest : public StoreTest {};

TEST_F(FileTest, WriteSeekReadAndCounts) {
  File F;
  ASSERT_TRUE(platform::CreateFile(F, SwapPath));
  EXPECT_EQ(platform::WriteFile(F, "0123456789", 10), 10u);
  EXPECT_TRUE(platform::SeekFile(F, 4));
  EXPECT_EQ(platform::WriteFile(F, "ab", 2), 2u);
  EXPECT_TRUE(platform::SeekFile(F, 2));
  char Buffer[16] = {};
  // A read past the end delivers what there is and is no failure of its own.
  EXPECT_EQ(platform::ReadFile(F, Buffer, sizeof Buffer), 8u);
  EXPECT_STREQ(Buffer, "23ab6789");
  EXPECT_EQ(platform::IoResult(), platform::IoOk);
  platform::SyncFile(F);
  EXPECT_TRUE(platform::CloseFile(F));
  EXPECT_EQ(F.Handle, -1);

  EXPECT_EQ(platform::WriteFile(F, "x", 1), 0u);
  EXPECT_EQ(platform::IoResult(), platform::IoFileNotOpen);
  EXPECT_FALSE(platform::SeekFile(F, 0));
  EXPECT_EQ(platform::IoResult(), platform::IoFileNotOpen);
  EXPECT_FALSE(platform::CloseFile(F));
  EXPECT_EQ(platform::IoResult(), platform::IoFileNotOpen);

  EXPECT_TRUE(platform::DeleteFile(F));
  EXPECT_FALSE(FileExists(SwapPath));
  EXPECT_FALSE(platform::DeleteFile(F));
  EXPECT_EQ(platform::IoResult(), platform::IoFileNotFound);
}

// A write beyond the file-size limit fails with a short count and a disk-write code; the process
// lives on.
TEST_F(FileTest, FileSizeLimitGivesAShortWrite) {
  ChildOutcome Outcome = RunChild([&] {
    File F;
    if (!platform::CreateFile(F, SwapPath)) return 2;
    LimitFileSize(1000);
    char Block[4096] = {};
    size_t First = platform::WriteFile(F, Block, sizeof Block);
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
  ASSERT_EQ(mkfifo(SwapPath.c_str(), 0600), 0);
  File F;
  EXPECT_FALSE(platform::CreateFile(F, SwapPath));
  EXPECT_NE(platform::IoResult(), platform::IoOk);
  EXPECT_EQ(F.Handle, -1);
  std::string TooLong(platform::MaxPathBytes, 'x');
  EXPECT_FALSE(platform::CreateFile(F, TooLong));
  EXPECT_EQ(platform::IoResult(), platform::IoPathNotFound);
}

}  // namespace
}  // namespace varray_test
