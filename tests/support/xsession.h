// A private X server for tests: an Xvfb on a display number of its own, the programs a test starts
// in it, xdotool to find windows and to type and click, and screenshots decoded into pixels.
//
// Nothing here relies on the caller's $DISPLAY or terminal, so tests run the same on a desktop, in
// parallel under ctest -j, and in CI. Every wait has a time limit; a step that runs out of time
// fails with a message instead of hanging the test.
//
// The session is a plain record. A fixture starts it in SetUp and stops it in TearDown, which
// also runs when an assertion has failed:
//
//   class ViewTest : public testing::Test {
//    protected:
//     void SetUp() override {
//       if (!testsupport::XvfbInstalled()) GTEST_SKIP() << "Xvfb is not installed";
//       std::string Error;
//       ASSERT_TRUE(testsupport::StartXSession(&Session, &Error)) << Error;
//     }
//     void TearDown() override { testsupport::StopXSession(&Session); }
//     testsupport::XSession Session;
//   };
//
// Only a missing Xvfb is a reason to skip; xdotool missing is a failure.
#ifndef QUILBY_TESTS_SUPPORT_XSESSION_H_
#define QUILBY_TESTS_SUPPORT_XSESSION_H_

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/screentext.h"
#include "tests/support/wait.h"

namespace testsupport {

struct XSession {
  int Width = 1600;  // the server's screen, set before StartXSession
  int Height = 1200;
  int Display = -1;         // the display number, once started
  std::string DisplayName;  // ":N"
  pid_t ServerPid = -1;
  std::vector<pid_t> Programs;  // started with StartProgram and not yet reaped
};

// Whether an Xvfb executable is on PATH.
bool XvfbInstalled();

// Starts Xvfb with a Width x Height x 24 screen, black where no window is, on a free display
// number, and waits until it accepts connections. Fails (with the server's own output in Error)
// when it does not come up.
bool StartXSession(XSession* Session, std::string* Error);

// Ends every program of the session that is still running (SIGTERM, then SIGKILL), then the server.
// Harmless on a session that never started or was stopped already.
void StopXSession(XSession* Session);

// What a finished command did: its exit code (128 + the signal's number when a signal ended it)
// and its standard output.
struct CommandResult {
  int ExitCode = -1;
  std::string Output;
};

// Runs Argv (found on PATH, no shell) with DISPLAY set to the session and waits for it. Its
// standard error goes into Error when it fails. Returns false when it could not be started, ran
// out of time (then it is killed) or exited with a code other than 0.
bool RunCommand(const XSession& Session, const std::vector<std::string>& Argv, CommandResult* Result,
                std::string* Error, int TimeoutMs = DefaultTimeoutMs);

// How a background program is started: extra NAME=VALUE environment entries, the working directory
// (empty: the test's), and a file that receives its standard output and error (empty: /dev/null).
struct ProgramOptions {
  std::vector<std::string> Environment;
  std::string WorkingDirectory;
  std::string OutputPath;
};

// Starts Argv in the background with DISPLAY set to the session; its standard input is /dev/null.
bool StartProgram(XSession* Session, const std::vector<std::string>& Argv, const ProgramOptions& Options,
                  pid_t* Pid, std::string* Error);

// Waits until the program ends and gives its exit code (128 + signal for a signal). Returns false
// when it is still running after TimeoutMs; it keeps running then.
bool WaitProgram(XSession* Session, pid_t Pid, int TimeoutMs, int* ExitCode);

// Whether the program is still running (false once it has ended and been reaped).
bool ProgramRunning(XSession* Session, pid_t Pid);

// Sends Signal to a program of the session.
void SignalProgram(const XSession& Session, pid_t Pid, int Signal);

// The id of a visible window whose title matches the regular expression TitlePattern (xdotool
// search --sync --onlyvisible --name), waiting for it to appear.
bool FindWindow(const XSession& Session, const std::string& TitlePattern, std::string* WindowId,
                std::string* Error, int TimeoutMs = DefaultTimeoutMs);

// Gives the window the keyboard focus and waits until it has it. Keys typed before a window has
// the focus go nowhere. (There is no window manager, so windowactivate is not available.)
bool FocusWindow(const XSession& Session, const std::string& WindowId, std::string* Error);

// Presses and releases each key in turn, as xdotool key names them ("Page_Down", "ctrl+k", "1",
// "alt+h", "Escape"), into the window that has the focus; fails when xdotool has not finished
// after TimeoutMs.
bool PressKeys(const XSession& Session, const std::vector<std::string>& Keys, std::string* Error,
               int DelayMs = 30, int TimeoutMs = DefaultTimeoutMs);

// Moves the pointer to (X, Y) inside the window and clicks Button (1 left, 2 centre, 3 right).
bool Click(const XSession& Session, const std::string& WindowId, int X, int Y, int Button,
           std::string* Error);

// Moves the pointer to (X, Y) of the screen and tells whether the pointer the server then shows
// has any pixel that is not fully transparent (XFixes' cursor image): false over a window that
// has made it invisible.
bool PointerVisibleAt(const XSession& Session, int X, int Y, bool* Visible, std::string* Error);

// Asks the window to close as a window manager's close button does: the WM_DELETE_WINDOW message
// of the ICCCM. WindowId is as FindWindow gives it.
bool RequestWindowClose(const XSession& Session, const std::string& WindowId, std::string* Error);

// The window's position on the screen and its size, from xdotool getwindowgeometry --shell.
struct WindowGeometry {
  int X = 0;
  int Y = 0;
  int Width = 0;
  int Height = 0;
};
bool GetWindowGeometry(const XSession& Session, const std::string& WindowId, WindowGeometry* Out,
                       std::string* Error);

// A screenshot of the whole screen, read from the server with XGetImage.
bool ScreenshotRoot(const XSession& Session, RgbImage* Out, std::string* Error);

// A screenshot of the window's area of the screen, as the user sees it.
bool ScreenshotWindow(const XSession& Session, const std::string& WindowId, RgbImage* Out,
                      std::string* Error);

// The program's screen of Width_px x Height_px as the window shows it: the screenshot read back
// into colour indices at the largest whole scale that fits, centred, as the window letterboxes it.
bool ReadWindowScreen(const XSession& Session, const std::string& WindowId, int Width_px, int Height_px,
                      Screen* Out, std::string* Error);

}  // namespace testsupport

#endif  // QUILBY_TESTS_SUPPORT_XSESSION_H_
