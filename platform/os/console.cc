/*
 * Asks /dev/tty, then descriptors 0 to 2, for the terminal's height and caches the answer. A
 * height set by the caller replaces it and, when set first, prevents the measuring. Lines go out
 * through stdio and are flushed one by one.
 */
#include "platform/os/console.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/os/process.h"

namespace platform {
namespace {

constexpr uint16_t DefaultTextRows = 25;  // for a terminal that does not tell its size
constexpr uint16_t NoTerminal = 0;

// Kept apart from TextRows because 0 is a valid result: without it, a start with no terminal would
// be measured again on each call.
bool Measured = false;
uint16_t TextRows = NoTerminal;
bool InputIsText = false;

// Rows of the terminal behind Fd: NoTerminal when Fd is none, DefaultTextRows when it does not
// tell.
uint16_t RowsOf(int Fd) {
  winsize Size{};
  if (ioctl(Fd, TIOCGWINSZ, &Size) != 0) return NoTerminal;
  // A reported 0 must not pass through: MeasureRows would take it for NoTerminal and try the next
  // descriptor.
  return Size.ws_row != 0 ? Size.ws_row : DefaultTextRows;
}

uint16_t MeasureRows() {
  uint16_t Rows = NoTerminal;
  int Tty = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (Tty >= 0) {
    Rows = RowsOf(Tty);
    close(Tty);
  }
  for (int Fd = 0; Rows == NoTerminal && Fd <= 2; ++Fd) Rows = RowsOf(Fd);
  return Rows;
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

bool WriteLine(std::string_view Text) {
  const bool Taken =
      std::fwrite(Text.data(), 1, Text.size(), stdout) == Text.size() && std::fputc('\n', stdout) != EOF;
  // The flush comes first so that it runs even after a failed write; a full disk may show only
  // here.
  return std::fflush(stdout) == 0 && Taken;
}

void WriteErrorLine(std::string_view Text) {
  std::fwrite(Text.data(), 1, Text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

void WriteErrorLine(std::initializer_list<std::string_view> Pieces) {
  for (const std::string_view Piece : Pieces) std::fwrite(Piece.data(), 1, Piece.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

void Exit(int Code) {
  // Runs ahead of the atexit handlers and static destructors that std::exit starts.
  RunExitWork();
  std::fflush(stdout);
  std::exit(Code);
}

}  // namespace platform
