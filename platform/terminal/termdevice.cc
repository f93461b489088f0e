// Drawing copies the changed rows of the text plane into the device's copy of it (Drawn) and marks
// it changed; a presenter thread sends frames: it takes a snapshot of Drawn under the lock, encodes
// the cells that differ from what the terminal shows (termframe.h) and writes them with no lock
// held. When a frame goes:
//   - as soon as the drawing has paused for a moment (Quiet_us, shorter for the first screen) after
//     the first change, so that the first screen goes out the moment it is drawn and a redraw goes
//     out whole;
//   - during long work, at most one frame every FrameGap_us, the changes between coalesced;
//   - at once when the program is about to wait for input (Present), or after a resize.
// Everything a frame needs is taken when the device opens; nothing allocates after that.
//
// The presenter sleeps in poll on a pipe. Update, Present, Close and the SIGWINCH handler each
// write a byte into it (a write into a pipe is safe from a signal handler). The presenter blocks
// the asynchronous signals, so their handlers run on the other threads.
//
// Putting the terminal back must work from three places: Close (RestoreCrtMode, and the exit work
// of the graphics library), the device's own exit work for any other way out, and the fatal
// signals that would end the process with the terminal still raw (signal-safe exit work, which the
// process module runs from its handler while the device holds the fatal signals). The saved mode
// and the sequence that undoes the set-up are kept in module-level state that the handler can use
// with write and tcsetattr alone. A frame and the leave sequence never mix: the terminal's output
// has one owner at a time (OutputOwner), taken for a whole frame by the presenter and for good by
// the put-back, which waits for a frame under way to end first.
#include "platform/terminal/termdevice.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/input/device.h"
#include "platform/input/eventring.h"
#include "platform/os/console.h"
#include "platform/os/memory.h"
#include "platform/os/process.h"
#include "platform/os/status.h"
#include "platform/os/thread.h"
#include "platform/terminal/termframe.h"
#include "platform/terminal/termkeys.h"

namespace platform {
namespace {

// A screen larger than this would only cost memory: no line of the lister is longer.
constexpr int MaxColumns = 320;
constexpr int MaxRows = 200;
constexpr size_t ReadChunk = 4096;
// A pause in drawing this long ends a redraw; far shorter than anyone can see, far longer than
// the gap between two rows of one redraw (a few microseconds).
constexpr int64_t Quiet_us = 300;
// The same for the first screen, which the program draws in one go from lines in memory while the
// rest of the file loads: nothing comes between its rows, and every microsecond of this wait is
// a microsecond before anything shows.
constexpr int64_t FirstQuiet_us = 100;
// At most one frame this often while the program works without waiting for input (60 a second).
constexpr int64_t FrameGap_us = 16000;
// How long the put-back waits for a frame under way before it writes anyway (a terminal that has
// stopped reading must not hold the end of the program).
constexpr int64_t PutBackWait_us = 500000;
constexpr size_t PresenterStackBytes = 256 * 1024;

// Alternate screen, cursor hidden, no wrap at the right edge (so that the last cell of the screen
// never scrolls it), xterm mouse reporting of presses and releases in SGR form, plain colours.
constexpr char EnterSequence[] = "\x1b[?1049h\x1b[?25l\x1b[?7l\x1b[?1000h\x1b[?1006h\x1b[0m\x1b[2J";
// The same undone, in the reverse order, back on the normal screen with its contents.
constexpr char LeaveSequence[] = "\x1b[?1006l\x1b[?1000l\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";
// Before a whole screen is sent again: plain colours, all cleared.
constexpr char ClearSequence[] = "\x1b[0m\x1b[2J";

// Shared with the signal handlers.
struct termios SavedMode;
volatile sig_atomic_t RawActive = 0;
// The terminal that keys come from and whose mode is set: standard input, or the controlling
// terminal when standard input carries the listed text. Chosen once, by TerminalUsable; -1 when
// there is none.
int KeyInput = -2;

int ChooseKeyInput() {
  if (KeyInput == -2) {
    KeyInput = StandardInputIsText() ? open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC) : STDIN_FILENO;
  }
  return KeyInput;
}

struct termios RawMode;
volatile sig_atomic_t DeviceOpen = 0;
enum : int { OutputFree = 0, OutputFrame = 1, OutputPutBack = 2 };
std::atomic<int> OutputOwner{OutputFree};
std::atomic<bool> ResendAsked{false};
int PresenterPipe[2] = {-1, -1};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the signal handlers need lock-free atomics");

void Poke() {
  if (PresenterPipe[1] >= 0) (void)!write(PresenterPipe[1], "P", 1);
}

// Async-signal-safe.
void WriteAll(const char* Data, size_t Size) {
  while (Size > 0) {
    const ssize_t Count = write(STDOUT_FILENO, Data, Size);
    if (Count < 0) {
      if (LastCallInterrupted()) continue;
      return;  // the terminal is gone; nothing more can be shown
    }
    if (Count == 0) return;
    Data += Count;
    Size -= static_cast<size_t>(Count);
  }
}

int64_t NowUs() {
  timespec Now{};
  clock_gettime(CLOCK_MONOTONIC, &Now);
  return static_cast<int64_t>(Now.tv_sec) * 1000000 + Now.tv_nsec / 1000;
}

int64_t NowMs() { return NowUs() / 1000; }

// Async-signal-safe: no allocation, no stdio, no lock. Takes the output for good, once a frame
// being written has gone out whole.
void PutTerminalBack() {
  if (!RawActive) return;
  RawActive = 0;
  const int64_t Deadline_us = NowUs() + PutBackWait_us;
  for (;;) {
    int Expected = OutputFree;
    if (OutputOwner.compare_exchange_strong(Expected, OutputPutBack) || Expected == OutputPutBack) break;
    if (NowUs() >= Deadline_us) {
      OutputOwner.store(OutputPutBack);
      break;
    }
    const timespec Pause{0, 200000};
    (void)nanosleep(&Pause, nullptr);
  }
  WriteAll(LeaveSequence, sizeof(LeaveSequence) - 1);
  // Input typed after the end (mouse reports still on the way) must not reach the shell.
  (void)tcsetattr(KeyInput, TCSAFLUSH, &SavedMode);
}

void OnResize(int) {
  const int Saved = errno;
  ResendAsked.store(true);
  Poke();
  errno = Saved;
}

void ResendWholeScreenNow();

// Job control: a stop signal (kill -TSTP, or the terminal asked for by a job in the background)
// puts the terminal back as it was before, then the process stops. Once it is continued in the
// foreground, raw mode comes back, and the alternate screen and mouse reporting if they were put
// back, and the presenter sends the whole screen again. A job continued in the background shows
// nothing until it is brought to the foreground. Both handlers make async-signal-safe calls only.
void OnStopSignal(int) {
  const int Saved = errno;
  PutTerminalBack();
  StopProcess();
  errno = Saved;
}

void OnContinue(int) {
  const int Saved = errno;
  if (DeviceOpen && tcgetpgrp(KeyInput) == getpgrp() && tcsetattr(KeyInput, TCSANOW, &RawMode) == 0) {
    if (!RawActive) {
      WriteAll(EnterSequence, sizeof(EnterSequence) - 1);
      RawActive = 1;
      OutputOwner.store(OutputFree);
    }
    ResendWholeScreenNow();
  }
  errno = Saved;
}

constexpr int StopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// The signals whose handlers must not run on the presenter while it writes a frame.
void BlockAsyncSignals() {
  sigset_t Set;
  sigfillset(&Set);
  for (int Fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) sigdelset(&Set, Fault);
  (void)pthread_sigmask(SIG_BLOCK, &Set, nullptr);
}

// Stops the presenter thread before the device's state goes away, then puts the terminal back.
void PutBackAtExit();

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
  bool TakeBuffers();
  void DropBuffers();
  void ReadInput();
  // Sends a frame if one is due; gives how long until the next one is (-1: none pending).
  int64_t SendDueFrame();
  void SendFrame(bool Whole);
  static void* PresenterMain(void* Self);
  void RunPresenter();

  bool Opened = false;
  int Columns = 0;
  int Rows = 0;
  // Guarded by Lock.
  std::mutex Lock;
  TextCell* Drawn = nullptr;  // the text plane as drawn so far
  bool Dirty = false;
  bool PresentAsked = false;
  bool StopAsked = false;
  int64_t FirstChange_us = 0;  // of the changes not yet sent
  int64_t LastChange_us = 0;
  // The presenter's own (or the program thread's, when there is no presenter).
  TextCell* Snapshot = nullptr;
  TextCell* Shown = nullptr;  // what the terminal shows, where Known
  char* Frame = nullptr;
  size_t FrameBytes = 0;
  bool Known = false;
  TermState InForce;
  int VisibleColumns = 0;
  int VisibleRows = 0;
  int64_t LastFrame_us = 0;
  bool AnyFrame = false;

  Thread Presenter;
  KeyDecoder Decoder;
  std::vector<DeviceEvent> Decoded;
  EventRing Events;  // decoded and not yet read
  int64_t LastByte_ms = 0;
  bool HungUp = false;
  int WakePipe[2] = {-1, -1};
};

void ClosePipe(int (&Pipe)[2]) {
  for (int& End : Pipe) {
    if (End >= 0) close(End);
    End = -1;
  }
}

// The terminal's size in cells, within the screen's; false when it cannot be measured.
bool MeasureTerminal(int Columns, int Rows, int& VisibleColumns, int& VisibleRows) {
  winsize Size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &Size) != 0) return false;
  VisibleColumns = std::min<int>(Size.ws_col, Columns);
  VisibleRows = std::min<int>(Size.ws_row, Rows);
  return true;
}

size_t PlaneBytes(int Columns, int Rows) { return sizeof(TextCell) * static_cast<size_t>(Columns) * Rows; }

bool TermDevice::TakeBuffers() {
  const size_t Cells = static_cast<size_t>(Columns) * Rows;
  FrameBytes = sizeof(ClearSequence) + FrameCapacity(Columns, Rows);
  for (TextCell** Plane : {&Drawn, &Snapshot, &Shown}) {
    *Plane = static_cast<TextCell*>(Allocate(PlaneBytes(Columns, Rows)));
    if (*Plane != nullptr) std::fill(*Plane, *Plane + Cells, TextCell{});
  }
  Frame = static_cast<char*>(Allocate(FrameBytes));
  if (Drawn == nullptr || Snapshot == nullptr || Shown == nullptr || Frame == nullptr) {
    DropBuffers();
    return false;
  }
  // Room for what the key decoder holds and makes from a read or two; it keeps that room.
  Decoded.reserve(2 * ReadChunk);
  Decoder = KeyDecoder{};
  Decoder.Pending.reserve(2 * ReadChunk);
  return true;
}

void TermDevice::DropBuffers() {
  for (TextCell** Plane : {&Drawn, &Snapshot, &Shown}) Release(*Plane, PlaneBytes(Columns, Rows));
  Release(Frame, FrameBytes);
}

bool TermDevice::Open(int Width_px, int Height_px) {
  if (Opened || !TerminalUsable() || Width_px < Cell_px || Height_px < Cell_px) return false;
  Columns = Width_px / Cell_px;
  Rows = Height_px / Cell_px;
  struct termios Mode {};
  if (tcgetattr(KeyInput, &Mode) != 0) return false;
  // Every buffer first: a device that could not have them later does not open.
  if (!TakeBuffers()) return false;
  if (pipe2(WakePipe, O_CLOEXEC | O_NONBLOCK) != 0 || pipe2(PresenterPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    ClosePipe(WakePipe);
    ClosePipe(PresenterPipe);
    DropBuffers();
    return false;
  }
  SavedMode = Mode;
  struct termios Raw = Mode;
  cfmakeraw(&Raw);
  Raw.c_cc[VMIN] = 1;
  Raw.c_cc[VTIME] = 0;
  RawMode = Raw;
  if (tcsetattr(KeyInput, TCSANOW, &Raw) != 0) {
    ClosePipe(WakePipe);
    ClosePipe(PresenterPipe);
    DropBuffers();
    return false;
  }
  // Latest first: the whole put-back at an ordinary end, the signal-safe part alone at a fatal signal.
  (void)AddExitWork(PutTerminalBack, true);
  (void)AddExitWork(PutBackAtExit);
  OutputOwner.store(OutputFree);
  RawActive = 1;
  CatchFatalSignals();
  WriteAll(EnterSequence, sizeof(EnterSequence) - 1);

  Dirty = PresentAsked = StopAsked = false;
  Known = AnyFrame = false;
  InForce = TermState{};
  VisibleColumns = Columns;
  VisibleRows = Rows;
  ResendAsked.store(false);
  (void)CatchSignal(SIGWINCH, OnResize);
  DeviceOpen = 1;
  // A read of the terminal that a stop cut short must not carry on once the process is continued,
  // so that the program looks again at what changed meanwhile.
  for (int Signal : StopSignals) (void)CatchSignal(Signal, OnStopSignal, false);
  (void)CatchSignal(SIGCONT, OnContinue, false);
  ClearEvents(Events);
  HungUp = false;
  Opened = true;
  // Without the thread the screen is still shown whenever the program waits for input.
  (void)StartThread(Presenter, PresenterMain, this, PresenterStackBytes);
  return true;
}

void TermDevice::Close() {
  if (!Opened) return;
  Opened = false;
  DeviceOpen = 0;
  for (int Signal : StopSignals) RestoreSignal(Signal);
  RestoreSignal(SIGCONT);
  StopPresenter();
  RestoreSignal(SIGWINCH);
  PutTerminalBack();
  ReleaseFatalSignals();
  ClosePipe(WakePipe);
  ClosePipe(PresenterPipe);
  DropBuffers();
  ClearEvents(Events);
}

void TermDevice::Update(const uint8_t*, const TextCell* Cells, int FirstRow_px, int LastRow_px) {
  if (!Opened) return;
  const int FirstRow = std::max(FirstRow_px / Cell_px, 0), EndRow = std::min(LastRow_px / Cell_px + 1, Rows);
  if (FirstRow >= EndRow) return;
  const size_t From = static_cast<size_t>(FirstRow) * Columns, To = static_cast<size_t>(EndRow) * Columns;
  const int64_t Now_us = NowUs();
  bool Wakeful;
  {
    std::lock_guard<std::mutex> Guard(Lock);
    std::copy(Cells + From, Cells + To, Drawn + From);
    Wakeful = !Dirty;
    if (!Dirty) FirstChange_us = Now_us;
    Dirty = true;
    LastChange_us = Now_us;
  }
  // The presenter sleeps until the first change; later ones find it counting down already.
  if (Wakeful) Poke();
}

void TermDevice::Present() {
  if (!Opened) return;
  {
    std::lock_guard<std::mutex> Guard(Lock);
    if (!Dirty) return;
    PresentAsked = true;
  }
  if (Presenter.Running) {
    Poke();
  } else {
    (void)SendDueFrame();
  }
}

void ResendWholeScreenNow() {
  ResendAsked.store(true);
  Poke();
}

void TermDevice::SendFrame(bool Whole) {
  size_t Length = 0;
  if (Whole) {
    // What the terminal shows is not known: clear it and send every cell that fits.
    int NewColumns = VisibleColumns, NewRows = VisibleRows;
    if (MeasureTerminal(Columns, Rows, NewColumns, NewRows)) {
      VisibleColumns = NewColumns;
      VisibleRows = NewRows;
    }
    std::memcpy(Frame, ClearSequence, sizeof(ClearSequence) - 1);
    Length = sizeof(ClearSequence) - 1;
    InForce = TermState{};
  }
  Length += EncodeFrame(Shown, Snapshot, Columns, VisibleColumns, VisibleRows, Whole || !Known, InForce,
                        Frame + Length);
  Known = true;
  if (Length == 0) return;
  int Expected = OutputFree;
  if (!OutputOwner.compare_exchange_strong(Expected, OutputFrame)) return;  // the terminal is put back
  if (Presenter.Running) {
    WriteAll(Frame, Length);
  } else {
    // On the program's thread: no handler may write between two parts of the frame.
    sigset_t All, Before;
    sigfillset(&All);
    (void)pthread_sigmask(SIG_BLOCK, &All, &Before);
    WriteAll(Frame, Length);
    (void)pthread_sigmask(SIG_SETMASK, &Before, nullptr);
  }
  OutputOwner.store(OutputFree);
}

int64_t TermDevice::SendDueFrame() {
  const bool Whole = ResendAsked.exchange(false);
  const int64_t Now_us = NowUs();
  bool Asked;
  {
    std::lock_guard<std::mutex> Guard(Lock);
    if (!Dirty && !Whole) return -1;
    Asked = PresentAsked;
    if (!Whole && !Asked) {
      // The first change waits for the drawing to pause; later frames keep their distance too.
      int64_t Due_us =
          std::min(LastChange_us + (Known ? Quiet_us : FirstQuiet_us), FirstChange_us + FrameGap_us);
      if (AnyFrame) Due_us = std::max(Due_us, LastFrame_us + FrameGap_us);
      if (Now_us < Due_us) return Due_us - Now_us;
    }
    std::copy(Drawn, Drawn + static_cast<size_t>(Columns) * Rows, Snapshot);
    Dirty = PresentAsked = false;
  }
  // The screen cleared at start-up, before anything is drawn on it, is not worth a frame of its
  // own: it would hold back the first screen of text by a frame's distance. It goes with the
  // first frame that shows something, or when the program waits for input.
  if (!Known && !Whole && !Asked &&
      std::all_of(Snapshot, Snapshot + static_cast<size_t>(Columns) * Rows,
                  [](const TextCell& Cell) { return Cell.Char == ' ' && Cell.Back == 0; }))
    return -1;
  SendFrame(Whole);
  AnyFrame = true;
  LastFrame_us = Now_us;
  return -1;
}

void* TermDevice::PresenterMain(void* Self) {
  BlockAsyncSignals();
  // A frame after a pause in drawing is due Quiet_us after it: the system's default slack on a
  // thread's timers (50 us) would add a sixth to that wait on every first screen.
  (void)prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  static_cast<TermDevice*>(Self)->RunPresenter();
  return nullptr;
}

void TermDevice::RunPresenter() {
  int64_t Wait_us = -1;
  for (;;) {
    pollfd Source{PresenterPipe[0], POLLIN, 0};
    // To the microsecond: a frame due in 300 us must not wait a whole millisecond.
    const timespec Timeout{static_cast<time_t>(Wait_us / 1000000),
                           static_cast<long>(Wait_us % 1000000) * 1000};
    (void)ppoll(&Source, 1, Wait_us < 0 ? nullptr : &Timeout, nullptr);
    char Drain[64];
    while (read(PresenterPipe[0], Drain, sizeof(Drain)) > 0) {
    }
    {
      std::lock_guard<std::mutex> Guard(Lock);
      if (StopAsked) return;
    }
    Wait_us = SendDueFrame();
  }
}

void TermDevice::StopPresenter() {
  if (!Presenter.Running) return;
  {
    std::lock_guard<std::mutex> Guard(Lock);
    StopAsked = true;
  }
  Poke();
  JoinThread(Presenter);
}

void TermDevice::ReadInput() {
  // Every byte completes at most one event, and a sequence pending from before one more: no more
  // is read than the free slots hold, so that no key typed is dropped. The rest waits in the
  // terminal until these are taken.
  if (EventRoom(Events) <= 1) return;
  const size_t Room = EventRoom(Events) - 1;
  char Buffer[ReadChunk];
  const ssize_t Count = read(KeyInput, Buffer, std::min(Room, sizeof Buffer));
  if (Count < 0 && LastCallInterrupted()) return;
  if (Count <= 0) {
    HungUp = true;  // the terminal went away: the user can type nothing more
    return;
  }
  LastByte_ms = NowMs();
  Decoded.clear();
  DecodeKeys(Decoder, std::string_view(Buffer, static_cast<size_t>(Count)), Decoded);
  for (const DeviceEvent& E : Decoded) AddEvent(Events, E);
}

bool TermDevice::WaitEvent(DeviceEvent& Event, int Timeout_ms) {
  if (!Opened) return false;
  const int64_t Deadline_ms = NowMs() + (Timeout_ms > 0 ? Timeout_ms : 0);
  for (;;) {
    if (TakeEvent(Events, Event)) return true;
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
        // The rest of the sequence may be waiting already, behind a burst the program took long to
        // work through: only a sequence with nothing after it ends by the timeout.
        pollfd Waiting = {KeyInput, POLLIN, 0};
        if (poll(&Waiting, 1, 0) > 0 && (Waiting.revents & POLLIN)) {
          ReadInput();
          continue;
        }
        Decoded.clear();
        FinishKeys(Decoder, Decoded);
        for (const DeviceEvent& E : Decoded) AddEvent(Events, E);
        continue;
      }
      if (Settle_ms < Wait_ms) Wait_ms = Settle_ms;
    }
    if (Wait_ms < 0) Wait_ms = 0;
    pollfd Sources[2] = {{KeyInput, POLLIN, 0}, {WakePipe[0], POLLIN, 0}};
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
  PutTerminalBack();
}

}  // namespace

bool TerminalUsable() {
  const int Keys = ChooseKeyInput();
  if (Keys < 0 || !isatty(Keys) || !isatty(STDOUT_FILENO)) return false;
  const char* Term = std::getenv("TERM");
  return Term != nullptr && Term[0] != '\0' && std::strcmp(Term, "dumb") != 0;
}

bool TerminalScreenSize(int& Width_px, int& Height_px) {
  winsize Size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &Size) != 0 || Size.ws_col == 0 || Size.ws_row == 0) return false;
  Width_px = Cell_px * std::min<int>(Size.ws_col, MaxColumns);
  Height_px = Cell_px * std::min<int>(Size.ws_row, MaxRows);
  return true;
}

Device* TerminalDevice() { return &Terminal; }

void ResendWholeScreen() { ResendWholeScreenNow(); }

}  // namespace platform
