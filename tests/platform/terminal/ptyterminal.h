// The pseudo-terminal the terminal device's tests run a child on: 80x25, as a user's terminal, with
// no display named in the child's environment so that the screen opens on the terminal.
#ifndef QUILBY_TESTS_PLATFORM_TERMINAL_PTYTERMINAL_H_
#define QUILBY_TESTS_PLATFORM_TERMINAL_PTYTERMINAL_H_

#include <pty.h>
#include <unistd.h>

#include <cstdlib>

namespace ptyterminal {

// A fresh 80x25 pseudo-terminal; false when none opens.
inline bool Open(int* Master, int* Slave) {
  winsize Size{};
  Size.ws_row = 25;
  Size.ws_col = 80;
  return openpty(Master, Slave, nullptr, nullptr, &Size) == 0;
}

// In the child: Slave becomes its standard input and output, and its environment names an xterm
// and no display.
inline void BecomeChildsTerminal(int Slave) {
  dup2(Slave, STDIN_FILENO);
  dup2(Slave, STDOUT_FILENO);
  close(Slave);
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  setenv("TERM", "xterm", 1);
}

}  // namespace ptyterminal

#endif  // QUILBY_TESTS_PLATFORM_TERMINAL_PTYTERMINAL_H_
