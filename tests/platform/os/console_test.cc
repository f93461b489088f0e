// The console's row count at start, measured in a child whose standard streams and controlling
// terminal are chosen: a desktop start has none of them, a start from a shell has one.
#include "platform/os/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>

namespace {

enum class Start { FromTheDesktop, WithATerminalOnStandardError, WithATerminalOfNoSize };

// The rows the console measures in a child started that way (-1: the child failed).
int MeasuredRows(Start How) {
  int Master = -1;
  std::string Slave;
  if (How != Start::FromTheDesktop) {
    Master = posix_openpt(O_RDWR | O_NOCTTY);
    if (Master < 0 || grantpt(Master) != 0 || unlockpt(Master) != 0) return -1;
    Slave = ptsname(Master);
  }
  const pid_t Child = fork();
  if (Child < 0) return -1;
  if (Child == 0) {
    setsid();  // no controlling terminal: /dev/tty opens no terminal
    const int Null = open("/dev/null", O_RDWR);
    for (int Fd = 0; Fd <= 2; ++Fd) dup2(Null, Fd);
    if (How != Start::FromTheDesktop) {
      const int Terminal = open(Slave.c_str(), O_RDWR | O_NOCTTY);
      if (Terminal < 0) _exit(255);
      winsize Size{};
      Size.ws_row = How == Start::WithATerminalOfNoSize ? 0 : 40;
      Size.ws_col = 80;
      if (ioctl(Terminal, TIOCSWINSZ, &Size) != 0) _exit(255);
      dup2(Terminal, 2);
    }
    platform::InitConsole();
    _exit(platform::StartupTextRows());
  }
  int Status = 0;
  while (waitpid(Child, &Status, 0) < 0) {
  }
  if (Master >= 0) close(Master);
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

TEST(ConsoleTest, RowsAtStartComeFromAnyTerminalAndAreNoneWithout) {
  EXPECT_EQ(MeasuredRows(Start::FromTheDesktop), 0);
  EXPECT_EQ(MeasuredRows(Start::WithATerminalOnStandardError), 40);
  EXPECT_EQ(MeasuredRows(Start::WithATerminalOfNoSize), 25);
}

}  // namespace
