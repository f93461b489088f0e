#include "platform/os/console.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/os/process.h"

namespace platform {
namespace {

constexpr uint16_t DefaultTextRows = 25;

bool Measured = false;
uint16_t TextRows = DefaultTextRows;
bool InputIsText = false;

// Rows of the terminal behind Fd, or 0 when Fd is no terminal.
uint16_t RowsOf(int Fd) {
  winsize Size{};
  if (ioctl(Fd, TIOCGWINSZ, &Size) != 0) return 0;
  return Size.ws_row;
}

uint16_t MeasureRows() {
  uint16_t Rows = 0;
  int Tty = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (Tty >= 0) {
    Rows = RowsOf(Tty);
    close(Tty);
  }
  for (int Fd = 0; Rows == 0 && Fd <= 2; ++Fd) Rows = RowsOf(Fd);
  return Rows != 0 ? Rows : DefaultTextRows;
}

}  // namespace

void InitConsole() {
  if (Measured) return;
  TextRows = MeasureRows();
  Measured = true;
}

uint16_t StartupTextRows() {
  InitConsole();
  return TextRows;
}

void SetStartupTextRows(uint16_t Rows) {
  TextRows = Rows;
  Measured = true;
}

void SetStandardInputIsText(bool IsText) { InputIsText = IsText; }

bool StandardInputIsText() { return InputIsText; }

bool StandardInputOpen() { return fcntl(STDIN_FILENO, F_GETFD) != -1; }

bool StandardInputIsTerminal() { return isatty(STDIN_FILENO) == 1; }

void WriteLine(std::string_view Text) {
  std::fwrite(Text.data(), 1, Text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void WriteErrorLine(std::string_view Text) {
  std::fwrite(Text.data(), 1, Text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

void Exit(int Code) {
  RunExitWork();
  std::fflush(stdout);
  std::exit(Code);
}

}  // namespace platform
