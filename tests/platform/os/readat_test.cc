/*
 * Exercises the descriptor-level read and write services against real files, FIFOs, pipes, sockets
 * and a device. Descriptors are plain ints, negative on failure, and the tests close them
 * themselves. CreateUnnamedFile and WriteAt put an errno value into Reason when they fail, while
 * ReadOn tells its states apart by what it returns: a count, 0 for the end, or NothingNow for no
 * data yet.
 */
#include "platform/os/readat.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/os/status.h"
#include "tests/support/scratch.h"

namespace {

using testsupport::ScratchDir;

TEST(ReadAt, EachKindOfDescriptorIsTold) {
  ScratchDir Dir;
  testsupport::WriteBytes(Dir / "file", "text\n");
  ASSERT_EQ(mkfifo((Dir / "fifo").c_str(), 0600), 0);
  int Pipe[2], Pair[2];
  ASSERT_EQ(pipe(Pipe), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, Pair), 0);
  const int File = platform::OpenForReadAt(Dir / "file");
  // A FIFO with no writer opens at once.
  const int Fifo = platform::OpenForReadAt(Dir / "fifo");
  const int Zero = platform::OpenForReadAt("/dev/zero");
  ASSERT_GE(File, 0);
  ASSERT_GE(Fifo, 0);
  ASSERT_GE(Zero, 0);
  struct Case {
    const char* Name;
    int Handle;
    platform::ReadAtKind Kind;
  };
  for (const Case& C :
       {Case{"regular file", File, platform::ReadAtKind::File},
        Case{"FIFO", Fifo, platform::ReadAtKind::Stream}, Case{"pipe", Pipe[0], platform::ReadAtKind::Stream},
        Case{"socket", Pair[0], platform::ReadAtKind::Stream},
        Case{"/dev/zero", Zero, platform::ReadAtKind::Device}}) {
    EXPECT_EQ(platform::KindOfHandle(C.Handle), C.Kind) << C.Name;
  }
  // The FIFO reads block as usual once it is open: with a writer gone, the read tells the end.
  const int Writer = open((Dir / "fifo").c_str(), O_WRONLY);
  ASSERT_EQ(write(Writer, "ab", 2), 2);
  close(Writer);
  char Got[4];
  EXPECT_EQ(platform::ReadOn(Fifo, Got, sizeof Got), 2);
  EXPECT_EQ(platform::ReadOn(Fifo, Got, sizeof Got), 0);
  // A descriptor another program made non-blocking has nothing now, which is not the end.
  ASSERT_EQ(fcntl(Pipe[0], F_SETFL, O_NONBLOCK), 0);
  // Pipe[1] is still open here, so the empty pipe may yet get data; with the write end closed the
  // same read would give 0.
  EXPECT_EQ(platform::ReadOn(Pipe[0], Got, sizeof Got), platform::NothingNow);
  for (const int H : {File, Fifo, Zero, Pipe[0], Pipe[1], Pair[0], Pair[1]}) close(H);
}

TEST(ReadAt, AnUnnamedFileLeavesNoNameAndItsWritesReadBack) {
  ScratchDir Dir;
  int Reason = 0;
  const int Copy = platform::CreateUnnamedFile(Dir.Path(), Reason);
  ASSERT_GE(Copy, 0) << platform::SystemErrorText(Reason);
  EXPECT_EQ(testsupport::EntriesOf(Dir.Path()), std::vector<std::string>{});
  struct stat Info {};
  ASSERT_EQ(fstat(Copy, &Info), 0);
  EXPECT_EQ(Info.st_mode & 0777, 0600u);
  ASSERT_TRUE(platform::WriteAt(Copy, "hello ", 6, 0, Reason));
  // The second write starts where the first ended, so the size is 6 + 5 = 11, and a read of 16
  // bytes from offset 0 stops there.
  ASSERT_TRUE(platform::WriteAt(Copy, "world", 5, 6, Reason));
  EXPECT_EQ(platform::HandleSize(Copy), 11);
  char Got[16] = {};
  EXPECT_EQ(platform::ReadAt(Copy, Got, sizeof Got, 0), 11);
  EXPECT_STREQ(Got, "hello world");
  close(Copy);

  EXPECT_LT(platform::CreateUnnamedFile(Dir / "no such folder", Reason), 0);
  EXPECT_EQ(Reason, ENOENT);
}

TEST(ReadAt, AWriteBeyondTheFileSizeLimitFailsWithItsReason) {
  ScratchDir Dir;
  int Reason = 0;
  const int Copy = platform::CreateUnnamedFile(Dir.Path(), Reason);
  ASSERT_GE(Copy, 0);
  rlimit Before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &Before), 0);
  rlimit Small = Before;
  // Only the soft limit is lowered; the hard one stays, so the process may raise the soft limit
  // back without privilege.
  Small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &Small), 0);
  const std::string Block(8192, 'x');
  // Only half of the 8192 bytes fit under the limit, and that counts as a failure, not as a short
  // write. The outcome is kept and checked after the limit is restored, since the limit holds for
  // the whole process.
  const bool Written = platform::WriteAt(Copy, Block.data(), Block.size(), 0, Reason);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &Before), 0);
  EXPECT_FALSE(Written);
  EXPECT_EQ(Reason, EFBIG);
  close(Copy);
}

TEST(ReadAt, ANameIsTheOpenFileUntilAnotherTakesIt) {
  ScratchDir Dir;
  testsupport::WriteBytes(Dir / "log", "one\n");
  const int Handle = platform::OpenForReadAt(Dir / "log");
  ASSERT_GE(Handle, 0);
  EXPECT_TRUE(platform::NamesHandle(Dir / "log", Handle));
  // Renaming moves the name, not the file, so Handle now matches log.1, and log names nothing
  // until the write below creates a different file there.
  ASSERT_EQ(rename((Dir / "log").c_str(), (Dir / "log.1").c_str()), 0);
  EXPECT_FALSE(platform::NamesHandle(Dir / "log", Handle));
  EXPECT_TRUE(platform::NamesHandle(Dir / "log.1", Handle));
  testsupport::WriteBytes(Dir / "log", "two\n");
  EXPECT_FALSE(platform::NamesHandle(Dir / "log", Handle));
  close(Handle);
}

}  // namespace
