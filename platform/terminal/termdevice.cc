// Drawing copies the changed rows into the device's own copy of the screen and marks it changed;
// showing reads that copy into cells and writes the cells that differ from what the terminal
// shows. The program's thread shows the screen when it is about to wait for input (Present); a
// presenter thread shows it PresentDelay_ms after the first change not yet shown, so that the
// screen appears during long work too (a load blocked on a slow file draws once, then waits in
// read). One mutex keeps the two from showing at once, another guards the copy, so drawing never
// waits for a screen being read. WaitEvent polls standard input together with a pipe that Wake
// writes into (any thread may call Wake; the input layer's signal watcher does).
//
// Putting the terminal back must work from three places: Close (RestoreCrtMode, and the exit work
// of the graphics library), the device's own exit work for any other way out, and the fatal
// signals that would end the process with the terminal still raw (signal-safe exit work, which the
// process module runs from its handler while the device holds the fatal signals). The saved mode
// and the sequence that undoes the set-up are therefore kept in module-level state that the signal
// handler can use with write and tcsetattr alone, which are async-signal-safe.
#include "platform/terminal/termdevice.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "platform/input/device.h"
#include "platform/os/process.h"
#include "platform/os/status.h"
#include "platform/os/thread.h"
#include "platform/terminal/termcells.h"
#include "platform/terminal/termkeys.h"

namespace platform {
namespace {

// A screen larger than this would only cost memory: no line of the lister is longer.
constexpr int MaxColumns = 320;
constexpr int MaxRows = 200;
constexpr size_t ReadChunk = 4096;
// How long a change may stay unshown while the program works without waiting for input; longer
// than a redraw takes, so that a half-drawn screen is seldom shown.
constexpr int64_t PresentDelay_ms = 50;

// Alternate screen, cursor hidden, no wrap at the right edge (so that the last cell of the screen
// never scrolls it), xterm mouse reporting of presses and releases in SGR form, plain colours.
constexpr char EnterSequence[] = "\x1b[?1049h\x1b[?25l\x1b[?7l\x1b[?1000h\x1b[?1006h\x1b[0m\x1b[2J";
// The same undone, in the reverse order, back on the normal screen with its contents.
constexpr char LeaveSequence[] = "\x1b[?1006l\x1b[?1000l\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";

// Shared with the signal handler.
struct termios SavedMode;
volatile sig_atomic_t RawActive = 0;

void WriteAll(const char* Data, size_t Size) {
  while (Size > 0) {
    const ssize_t Count = write(STDOUT_FILENO, Data, Size);
    if (Count < 0) {
      if (LastCallInterrupted()) continue;
      return;  // the terminal is gone; nothing more can be shown
    }
    Data += Count;
    Size -= static_cast<size_t>(Count);
  }
}

// Async-signal-safe: no allocation, no stdio.
void PutTerminalBack() {
  if (!RawActive) return;
  RawActive = 0;
  size_t Left = sizeof(LeaveSequence) - 1;
  const char* Data = LeaveSequence;
  while (Left > 0) {
    const ssize_t Count = write(STDOUT_FILENO, Data, Left);
    if (Count <= 0) break;
    Data += Count;
    Left -= static_cast<size_t>(Count);
  }
  // Input typed after the end (mouse reports still on the way) must not reach the shell.
  (void)tcsetattr(STDIN_FILENO, TCSAFLUSH, &SavedMode);
}

// Held while the screen is being shown; the exit handler takes it too, so that no cells reach the
// terminal after it has been put back.
std::mutex ShowMutex;

// Stops the presenter thread before the device's state goes away, then puts the terminal back.
void PutBackAtExit();

int64_t NowMs() {
  timespec Now{};
  clock_gettime(CLOCK_MONOTONIC, &Now);
  return static_cast<int64_t>(Now.tv_sec) * 1000 + Now.tv_nsec / 1000000;
}

class TermDevice final : public Device {
 public:
  bool Open(int Width_px, int Height_px) override;
  void Close() override;
  bool HasMouse() const override { return true; }
  // The terminal's title belongs to the user's terminal and could not be put back as it was.
  void SetTitle(std::string_view) override {}
  void Update(const uint8_t* Pixels, const TextCell* Cells, int FirstRow_px, int LastRow_px) override;
  void Present() override;
  bool WaitEvent(DeviceEvent& Event, int Timeout_ms) override;
  void Wake() override;
  void StopPresenter();

 private:
  void ReadInput();
  // Shows the copy of the screen if it changed since it was last shown.
  void Show();
  static void* PresenterMain(void* Self);
  void RunPresenter();

  bool Opened = false;
  int Width = 0;
  int Height = 0;
  int Columns = 0;
  int Rows = 0;
  // Guarded by CopyMutex.
  std::mutex CopyMutex;
  std::condition_variable CopyChanged;
  std::vector<uint8_t> Copy;  // the screen as drawn so far
  bool Dirty = false;
  int64_t DirtySince_ms = 0;
  bool StopRequested = false;
  // Guarded by ShowMutex.
  std::vector<uint8_t> Snapshot;
  std::vector<TermCell> Shown;  // empty: the terminal's screen is not known
  std::vector<TermCell> Wanted;
  std::string Output;

  Thread Presenter;
  KeyDecoder Decoder;
  std::vector<DeviceEvent> Decoded;
  std::deque<DeviceEvent> Events;
  int64_t LastByte_ms = 0;
  bool HungUp = false;
  int WakePipe[2] = {-1, -1};
};

bool TermDevice::Open(int Width_px, int Height_px) {
  if (Opened || !TerminalUsable() || Width_px < TermCell_px || Height_px < TermCell_px) return false;
  struct termios Mode {};
  if (tcgetattr(STDIN_FILENO, &Mode) != 0) return false;
  if (pipe2(WakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    WakePipe[0] = WakePipe[1] = -1;
    return false;
  }
  SavedMode = Mode;
  struct termios Raw = Mode;
  cfmakeraw(&Raw);
  Raw.c_cc[VMIN] = 1;
  Raw.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &Raw) != 0) {
    close(WakePipe[0]);
    close(WakePipe[1]);
    WakePipe[0] = WakePipe[1] = -1;
    return false;
  }
  // Latest first: the whole put-back at an ordinary end, the signal-safe part alone at a fatal signal.
  (void)AddExitWork(PutTerminalBack, true);
  (void)AddExitWork(PutBackAtExit);
  RawActive = 1;
  CatchFatalSignals();
  WriteAll(EnterSequence, sizeof(EnterSequence) - 1);

  Width = Width_px;
  Height = Height_px;
  Columns = Width_px / TermCell_px;
  Rows = Height_px / TermCell_px;
  {
    std::lock_guard<std::mutex> Lock(CopyMutex);
    Copy.assign(static_cast<size_t>(Width_px) * Height_px, 0);
    Dirty = false;
    StopRequested = false;
  }
  {
    std::lock_guard<std::mutex> Lock(ShowMutex);
    Shown.clear();
  }
  Decoder = KeyDecoder{};
  Events.clear();
  HungUp = false;
  Opened = true;
  // Without the thread the screen is still shown whenever the program waits for input.
  (void)StartThread(Presenter, PresenterMain, this);
  return true;
}

void TermDevice::Close() {
  if (!Opened) return;
  Opened = false;
  StopPresenter();
  {
    std::lock_guard<std::mutex> Lock(ShowMutex);
    PutTerminalBack();
    Shown.clear();
  }
  ReleaseFatalSignals();
  close(WakePipe[0]);
  close(WakePipe[1]);
  WakePipe[0] = WakePipe[1] = -1;
  Events.clear();
}

void TermDevice::Update(const uint8_t* Pixels, const TextCell*, int FirstRow_px, int LastRow_px) {
  if (!Opened) return;
  FirstRow_px = std::max(FirstRow_px, 0);
  LastRow_px = std::min(LastRow_px, Height - 1);
  if (FirstRow_px > LastRow_px) return;
  std::lock_guard<std::mutex> Lock(CopyMutex);
  const size_t From = static_cast<size_t>(FirstRow_px) * Width;
  std::copy(Pixels + From, Pixels + static_cast<size_t>(LastRow_px + 1) * Width, Copy.begin() + From);
  if (!Dirty) {
    Dirty = true;
    DirtySince_ms = NowMs();
    CopyChanged.notify_one();
  }
}

void TermDevice::Present() {
  if (Opened) Show();
}

void TermDevice::Show() {
  std::lock_guard<std::mutex> ShowLock(ShowMutex);
  if (!RawActive) return;  // the terminal has been put back
  {
    std::lock_guard<std::mutex> Lock(CopyMutex);
    if (!Dirty) return;
    Dirty = false;
    Snapshot = Copy;
  }
  ReadCells(Snapshot.data(), Width, Height, Wanted);
  Output.clear();
  AppendCellChanges(Shown, Wanted, Columns, Rows, Output);
  WriteAll(Output.data(), Output.size());
  Shown.swap(Wanted);
}

void* TermDevice::PresenterMain(void* Self) {
  static_cast<TermDevice*>(Self)->RunPresenter();
  return nullptr;
}

void TermDevice::RunPresenter() {
  std::unique_lock<std::mutex> Lock(CopyMutex);
  for (;;) {
    CopyChanged.wait(Lock, [&] { return StopRequested || Dirty; });
    if (StopRequested) return;
    const int64_t Due_ms = DirtySince_ms + PresentDelay_ms;
    const int64_t Now_ms = NowMs();
    if (Now_ms < Due_ms) {
      // Woken early only to stop; a change shown meanwhile by Present leaves nothing to do.
      CopyChanged.wait_for(Lock, std::chrono::milliseconds(Due_ms - Now_ms), [&] { return StopRequested; });
      continue;
    }
    Lock.unlock();
    Show();
    Lock.lock();
  }
}

void TermDevice::StopPresenter() {
  if (!Presenter.Running) return;
  {
    std::lock_guard<std::mutex> Lock(CopyMutex);
    StopRequested = true;
    CopyChanged.notify_one();
  }
  JoinThread(Presenter);
}

void TermDevice::ReadInput() {
  char Buffer[ReadChunk];
  const ssize_t Count = read(STDIN_FILENO, Buffer, sizeof(Buffer));
  if (Count < 0 && LastCallInterrupted()) return;
  if (Count <= 0) {
    HungUp = true;  // the terminal went away: the user can type nothing more
    return;
  }
  LastByte_ms = NowMs();
  Decoded.clear();
  DecodeKeys(Decoder, std::string_view(Buffer, static_cast<size_t>(Count)), Decoded);
  Events.insert(Events.end(), Decoded.begin(), Decoded.end());
}

bool TermDevice::WaitEvent(DeviceEvent& Event, int Timeout_ms) {
  if (!Opened) return false;
  const int64_t Deadline_ms = NowMs() + (Timeout_ms > 0 ? Timeout_ms : 0);
  for (;;) {
    if (!Events.empty()) {
      Event = Events.front();
      Events.pop_front();
      return true;
    }
    if (HungUp) {
      Event = DeviceEvent{};
      Event.Kind = DeviceEventKind::Quit;
      return true;
    }
    const int64_t Now_ms = NowMs();
    int64_t Wait_ms = Deadline_ms - Now_ms;
    if (KeysPending(Decoder)) {
      const int64_t Settle_ms = LastByte_ms + EscapeWait_ms - Now_ms;
      if (Settle_ms <= 0) {
        Decoded.clear();
        FinishKeys(Decoder, Decoded);
        Events.insert(Events.end(), Decoded.begin(), Decoded.end());
        continue;
      }
      if (Settle_ms < Wait_ms) Wait_ms = Settle_ms;
    }
    if (Wait_ms < 0) Wait_ms = 0;
    pollfd Sources[2] = {{STDIN_FILENO, POLLIN, 0}, {WakePipe[0], POLLIN, 0}};
    const int Ready = poll(Sources, 2, static_cast<int>(Wait_ms));
    if (Ready < 0) {
      if (LastCallInterrupted()) continue;
      return false;
    }
    if (Sources[1].revents & POLLIN) {
      char Drain[64];
      while (read(WakePipe[0], Drain, sizeof(Drain)) > 0) {
      }
      return false;
    }
    if (Sources[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ReadInput();
      continue;
    }
    if (Sources[0].revents & POLLNVAL) HungUp = true;
    // An escape sequence still settling is finished by a later wait.
    if (Ready == 0 && NowMs() >= Deadline_ms) return false;
  }
}

void TermDevice::Wake() {
  if (WakePipe[1] >= 0) (void)!write(WakePipe[1], "W", 1);
}

TermDevice Terminal;

void PutBackAtExit() {
  Terminal.StopPresenter();
  std::lock_guard<std::mutex> Lock(ShowMutex);
  PutTerminalBack();
}

}  // namespace

bool TerminalUsable() {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return false;
  const char* Term = std::getenv("TERM");
  return Term != nullptr && Term[0] != '\0' && std::strcmp(Term, "dumb") != 0;
}

bool TerminalScreenSize(int& Width_px, int& Height_px) {
  winsize Size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &Size) != 0 || Size.ws_col == 0 || Size.ws_row == 0) return false;
  Width_px = TermCell_px * std::min<int>(Size.ws_col, MaxColumns);
  Height_px = TermCell_px * std::min<int>(Size.ws_row, MaxRows);
  return true;
}

Device* TerminalDevice() { return &Terminal; }

}  // namespace platform
