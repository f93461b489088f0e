// Drawing copies the changed rows of the text plane into the device's copy of it (Drawn) and marks
// it changed; a presenter thread sends frames: it takes a snapshot of Drawn under the lock, encodes
// the cells that differ from what the terminal shows (termframe.h) and writes them with no lock
// held. When a frame goes is the frame pacer's to say (platform/input/framepacer.h); after a resize
// or a continue the whole screen goes at once. Everything a frame needs is taken when the device
// opens; nothing allocates after that but a resize to a screen larger than any before.
//
// A resize is reported as an event; the graphics library then asks the terminal's size and makes
// the screen that size (Resize), which waits for a frame being written to go out first, since the
// presenter's buffers are laid out by the screen's width.
//
// The presenter sleeps in poll on a pipe. Update, Present, Close and the resize and continue
// handlers each write a byte into it (a write into a pipe is safe from a signal handler). The
// presenter blocks the asynchronous signals, so their handlers run on the other threads. The
// terminal's mode, its put-back and the handlers are termmode.h's.
#include "platform/terminal/termdevice.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/input/device.h"
#include "platform/input/framepacer.h"
#include "platform/input/ring.h"
#include "platform/input/titletext.h"
#include "platform/os/memory.h"
#include "platform/os/status.h"
#include "platform/os/thread.h"
#include "platform/terminal/termframe.h"
#include "platform/terminal/termkeys.h"
#include "platform/terminal/termmode.h"

namespace platform {
namespace {

// A screen larger than this would only cost memory: no line of the lister is longer.
constexpr int MaxColumns = 320;
constexpr int MaxRows = 200;
constexpr size_t ReadChunk = 4096;
constexpr size_t PresenterStackBytes = 256 * 1024;

// Before a whole screen is sent again: plain colours, all cleared.
constexpr char ClearSequence[] = "\x1b[0m\x1b[2J";
// xterm's sequence that sets the window's and the icon's title, around the title's text.
constexpr char TitleStart[] = "\x1b]0;";
constexpr char TitleEnd[] = "\x07";
constexpr size_t TitleSequenceRoom = sizeof(TitleStart) - 1 + TitleRoom + sizeof(TitleEnd) - 1;

int PresenterPipe[2] = {-1, -1};

void WakePresenter() {
  if (PresenterPipe[1] >= 0) (void)!write(PresenterPipe[1], "P", 1);
}

int64_t NowMs() { return MonotonicNow_us() / 1000; }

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
  // The terminal's titles from before are on its title stack until the device closes or stops.
  void SetTitle(std::string_view Name) override;
  void Update(const uint8_t* Pixels, const TextCell* Cells, int FirstRow_px, int LastRow_px) override;
  void Present() override;
  bool WaitEvent(DeviceEvent& Event, int Timeout_ms) override;
  void Wake() override;
  bool WantedSize(int& Width_px, int& Height_px) override;
  bool Resize(int Width_px, int Height_px) override;
  void StopPresenter();

 private:
  bool TakeBuffers();
  void DropBuffers();
  // Room in every buffer for a screen of Columns x Rows cells: the buffers are kept while they have
  // it; false, with them as they were, when larger ones cannot be had.
  bool RoomFor(int NewColumns, int NewRows);
  void ReadInput();
  // Sends a frame if one is due; gives how long until the next one is (-1: none pending).
  int64_t SendDueFrame();
  // Sends the frame whose first TitleBytes hold the title's sequence; with Cells, the cells that
  // changed (Whole: all of them, after a clear) follow it.
  void SendFrame(bool Whole, bool Cells, size_t TitleBytes);
  static void* PresenterMain(void* Self);
  void RunPresenter();

  bool Opened = false;
  // Changed under Guard while no frame is being sent.
  int Columns = 0;
  int Rows = 0;
  size_t RoomCells = 0;  // cells each plane's memory holds
  // Guarded by Guard.
  Lock Guard;
  Condition FrameSent;
  bool Sending = false;       // the presenter's buffers are in use for a frame
  bool WholeOwed = false;     // the screen took another size: all of it goes again
  TextCell* Drawn = nullptr;  // the text plane as drawn so far
  FramePacer Pacer;
  bool StopAsked = false;
  char Title[TitleRoom] = "";
  size_t TitleLength = 0;
  bool TitleSet = false;      // the program has given a title
  bool TitleChanged = false;  // and the terminal does not show it yet
  // The presenter's own (or the program thread's, when there is no presenter).
  TextCell* Snapshot = nullptr;
  TextCell* Shown = nullptr;  // what the terminal shows, where Known
  char* Frame = nullptr;
  size_t FrameBytes = 0;
  bool Known = false;
  TermState InForce;
  int VisibleColumns = 0;
  int VisibleRows = 0;

  Thread Presenter;
  KeyDecoder Decoder;
  EventRing Events;  // decoded and not yet read
  int64_t LastByte_ms = 0;
  int EscapeDelay = DefaultEscapeDelay_ms;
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

size_t FrameBytesFor(int Columns, int Rows) {
  return TitleSequenceRoom + sizeof(ClearSequence) + FrameCapacity(Columns, Rows);
}

bool TermDevice::TakeBuffers() {
  RoomCells = 0;
  FrameBytes = 0;
  if (!RoomFor(Columns, Rows)) return false;
  // Room for what the key decoder holds from a read or two; it keeps that room.
  Decoder = KeyDecoder{};
  Decoder.Pending.reserve(2 * ReadChunk);
  return true;
}

void TermDevice::DropBuffers() {
  for (TextCell** Plane : {&Drawn, &Snapshot, &Shown}) Release(*Plane, sizeof(TextCell) * RoomCells);
  Release(Frame, FrameBytes);
  RoomCells = 0;
  FrameBytes = 0;
}

bool TermDevice::RoomFor(int NewColumns, int NewRows) {
  const size_t Cells = static_cast<size_t>(NewColumns) * NewRows;
  if (Cells > RoomCells) {
    TextCell* Planes[3] = {};
    for (TextCell*& Plane : Planes) Plane = static_cast<TextCell*>(Allocate(sizeof(TextCell) * Cells));
    auto* NewFrame = static_cast<char*>(Allocate(FrameBytesFor(NewColumns, NewRows)));
    if (Planes[0] == nullptr || Planes[1] == nullptr || Planes[2] == nullptr || NewFrame == nullptr) {
      for (TextCell*& Plane : Planes) Release(Plane, sizeof(TextCell) * Cells);
      Release(NewFrame, FrameBytesFor(NewColumns, NewRows));
      return false;
    }
    DropBuffers();
    Drawn = Planes[0];
    Snapshot = Planes[1];
    Shown = Planes[2];
    Frame = NewFrame;
    RoomCells = Cells;
    FrameBytes = FrameBytesFor(NewColumns, NewRows);
  }
  for (TextCell* Plane : {Drawn, Snapshot, Shown}) std::fill(Plane, Plane + Cells, TextCell{});
  return true;
}

bool TermDevice::Open(int Width_px, int Height_px) {
  if (Opened || !TerminalUsable() || Width_px < Cell_px || Height_px < Cell_px) return false;
  Columns = Width_px / Cell_px;
  Rows = Height_px / Cell_px;
  // Every buffer first: a device that could not have them later does not open.
  if (!TakeBuffers()) return false;
  if (pipe2(WakePipe, O_CLOEXEC | O_NONBLOCK) != 0 || pipe2(PresenterPipe, O_CLOEXEC | O_NONBLOCK) != 0 ||
      !EnterTerminalMode(PutBackAtExit)) {
    ClosePipe(WakePipe);
    ClosePipe(PresenterPipe);
    DropBuffers();
    return false;
  }
  Pacer = FramePacer{};
  StopAsked = false;
  TitleChanged = TitleSet;  // a title given before shows again
  EscapeDelay = EscapeDelay_ms(std::getenv("ESCDELAY"));
  Known = false;
  InForce = TermState{};
  VisibleColumns = Columns;
  VisibleRows = Rows;
  WholeOwed = false;
  Sending = false;
  StartJobControl(PresenterPipe[1], WakePipe[1]);
  ClearRing(Events);
  HungUp = false;
  Opened = true;
  // Without the thread the screen is still shown whenever the program waits for input.
  (void)StartThread(Presenter, PresenterMain, this, PresenterStackBytes);
  return true;
}

void TermDevice::Close() {
  if (!Opened) return;
  Opened = false;
  EndJobControl();
  StopPresenter();
  LeaveTerminalMode();
  ClosePipe(WakePipe);
  ClosePipe(PresenterPipe);
  DropBuffers();
  ClearRing(Events);
}

void TermDevice::Update(const uint8_t*, const TextCell* Cells, int FirstRow_px, int LastRow_px) {
  if (!Opened) return;
  const int FirstRow = std::max(FirstRow_px / Cell_px, 0), EndRow = std::min(LastRow_px / Cell_px + 1, Rows);
  if (FirstRow >= EndRow) return;
  const size_t From = static_cast<size_t>(FirstRow) * Columns, To = static_cast<size_t>(EndRow) * Columns;
  const int64_t Now_us = MonotonicNow_us();
  bool Wakeful;
  {
    Held Holding(Guard);
    std::copy(Cells + From, Cells + To, Drawn + From);
    Wakeful = NoteChange(Pacer, Now_us);
  }
  // The presenter sleeps until the first change; later ones find it counting down already.
  if (Wakeful) WakePresenter();
}

void TermDevice::Present() {
  if (!Opened) return;
  {
    Held Holding(Guard);
    if (!AskForFrame(Pacer) && !TitleChanged) return;
  }
  if (Presenter.Running) {
    WakePresenter();
  } else {
    (void)SendDueFrame();
  }
}

void TermDevice::SetTitle(std::string_view Name) {
  {
    Held Holding(Guard);
    TitleLength = MakeTitleText(Name, Title, sizeof Title);
    TitleSet = TitleChanged = true;
  }
  if (Opened && Presenter.Running) WakePresenter();
}

void TermDevice::SendFrame(bool Whole, bool Cells, size_t TitleBytes) {
  size_t Length = TitleBytes;
  if (Cells && Whole) {
    // What the terminal shows is not known: clear it and send every cell that fits.
    int NewColumns = VisibleColumns, NewRows = VisibleRows;
    if (MeasureTerminal(Columns, Rows, NewColumns, NewRows)) {
      VisibleColumns = NewColumns;
      VisibleRows = NewRows;
    }
    std::memcpy(Frame + Length, ClearSequence, sizeof(ClearSequence) - 1);
    Length += sizeof(ClearSequence) - 1;
    InForce = TermState{};
  }
  if (Cells) {
    Length += EncodeFrame(Shown, Snapshot, Columns, VisibleColumns, VisibleRows, Whole || !Known, InForce,
                          Frame + Length);
    Known = true;
  }
  if (Length == 0) return;
  if (!TakeOutputForFrame()) return;  // the terminal is put back
  if (Presenter.Running) {
    WriteToTerminal(Frame, Length);
  } else {
    // On the program's thread: no handler may write between two parts of the frame.
    sigset_t All, Before;
    sigfillset(&All);
    (void)pthread_sigmask(SIG_BLOCK, &All, &Before);
    WriteToTerminal(Frame, Length);
    (void)pthread_sigmask(SIG_SETMASK, &Before, nullptr);
  }
  ReleaseOutput();
}

int64_t TermDevice::SendDueFrame() {
  bool Whole = WholeScreenAsked();
  const int64_t Now_us = MonotonicNow_us();
  bool Asked = false, Cells = true;
  size_t TitleBytes = 0;
  {
    Held Holding(Guard);
    if (WholeOwed) {
      Whole = true;
      WholeOwed = false;
    }
    const int64_t Due_us = FrameDueIn_us(Pacer, Now_us);
    // After a resize or a continue the title goes again too: a stop has put the old one back.
    const bool TitleDue = TitleSet && (TitleChanged || Whole);
    if (!Whole && Due_us != 0) {
      // A new title goes with the frame that is coming, or alone when nothing waits to be drawn.
      if (!TitleDue || Due_us > 0) return Due_us;
      Cells = false;
    }
    if (TitleDue) {
      std::memcpy(Frame, TitleStart, sizeof(TitleStart) - 1);
      TitleBytes = sizeof(TitleStart) - 1;
      std::memcpy(Frame + TitleBytes, Title, TitleLength);
      TitleBytes += TitleLength;
      std::memcpy(Frame + TitleBytes, TitleEnd, sizeof(TitleEnd) - 1);
      TitleBytes += sizeof(TitleEnd) - 1;
      TitleChanged = false;
    }
    if (Cells) {
      Asked = Pacer.FrameAsked;
      std::copy(Drawn, Drawn + static_cast<size_t>(Columns) * Rows, Snapshot);
      TakeFrame(Pacer);
    }
    // From here until the frame is out the presenter's buffers are in use: a resize waits.
    Sending = true;
  }
  // The screen cleared at start-up, before anything is drawn on it, is not worth a frame of its
  // own: it would hold back the first screen of text by a frame's distance. It goes with the
  // first frame that shows something, or when the program waits for input.
  if (Cells && !Known && !Whole && !Asked &&
      std::all_of(Snapshot, Snapshot + static_cast<size_t>(Columns) * Rows,
                  [](const TextCell& Cell) { return ShowsNoCharacter(Cell.Char) && Cell.Back == 0; }))
    Cells = false;
  if (Cells || TitleBytes > 0) SendFrame(Whole, Cells, TitleBytes);
  Held Holding(Guard);
  if (Cells) NoteFrameShown(Pacer, Now_us);
  Sending = false;
  WakeAll(FrameSent);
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
      Held Holding(Guard);
      if (StopAsked) return;
    }
    Wait_us = SendDueFrame();
  }
}

void TermDevice::StopPresenter() {
  if (!Presenter.Running) return;
  {
    Held Holding(Guard);
    StopAsked = true;
  }
  WakePresenter();
  JoinThread(Presenter);
}

void TermDevice::ReadInput() {
  // No more is read than the free slots hold (termkeys.h), so that no key typed is dropped. The
  // rest waits in the terminal until these are taken.
  if (RingRoom(Events) <= 1) return;
  const size_t Room = RingRoom(Events) - 1;
  char Buffer[ReadChunk];
  const ssize_t Count = read(TerminalKeyInput(), Buffer, std::min(Room, sizeof Buffer));
  if (Count < 0 && LastCallInterrupted()) return;
  if (Count <= 0) {
    HungUp = true;  // the terminal went away: the user can type nothing more
    return;
  }
  LastByte_ms = NowMs();
  DecodeKeys(Decoder, std::string_view(Buffer, static_cast<size_t>(Count)), Events);
}

bool TermDevice::WaitEvent(DeviceEvent& Event, int Timeout_ms) {
  if (!Opened) return false;
  const int64_t Deadline_ms = NowMs() + (Timeout_ms > 0 ? Timeout_ms : 0);
  for (;;) {
    if (TakeFromRing(Events, Event)) return true;
    if (ResizeAsked()) {
      Event = DeviceEvent{};
      Event.Kind = DeviceEventKind::Resize;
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
      const int64_t Settle_ms = LastByte_ms + EscapeDelay - Now_ms;
      if (Settle_ms <= 0) {
        // The rest of the sequence may be waiting already, behind a burst the program took long to
        // work through: only a sequence with nothing after it ends by the timeout.
        pollfd Waiting = {TerminalKeyInput(), POLLIN, 0};
        if (poll(&Waiting, 1, 0) > 0 && (Waiting.revents & POLLIN)) {
          ReadInput();
          continue;
        }
        FinishKeys(Decoder, Events);
        continue;
      }
      if (Settle_ms < Wait_ms) Wait_ms = Settle_ms;
    }
    if (Wait_ms < 0) Wait_ms = 0;
    pollfd Sources[2] = {{TerminalKeyInput(), POLLIN, 0}, {WakePipe[0], POLLIN, 0}};
    const int Ready = poll(Sources, 2, static_cast<int>(Wait_ms));
    if (Ready < 0) {
      if (LastCallInterrupted()) continue;
      return false;
    }
    if (Sources[1].revents & POLLIN) {
      char Drain[64];
      while (read(WakePipe[0], Drain, sizeof(Drain)) > 0) {
      }
      // A resize's byte comes here too: it is reported, not taken for a wake.
      if (ResizeAsked()) {
        Event = DeviceEvent{};
        Event.Kind = DeviceEventKind::Resize;
        return true;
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

bool TermDevice::WantedSize(int& Width_px, int& Height_px) {
  return Opened && TerminalScreenSize(Width_px, Height_px);
}

bool TermDevice::Resize(int Width_px, int Height_px) {
  if (!Opened || Width_px < Cell_px || Height_px < Cell_px) return false;
  const int NewColumns = Width_px / Cell_px, NewRows = Height_px / Cell_px;
  {
    Held Holding(Guard);
    while (Sending) (void)WaitUntil(FrameSent, Holding, MonotonicNow_us() + 100000);
    if (!RoomFor(NewColumns, NewRows)) return false;
    Columns = NewColumns;
    Rows = NewRows;
    // The presenter's own state, which it touches only while it sends a frame.
    Known = false;
    VisibleColumns = Columns;
    VisibleRows = Rows;
    WholeOwed = true;
    (void)NoteChange(Pacer, MonotonicNow_us());
  }
  if (Presenter.Running) WakePresenter();
  return true;
}

TermDevice Terminal;

void PutBackAtExit() {
  Terminal.StopPresenter();
  PutTerminalBack();
}

}  // namespace

bool TerminalUsable() { return TerminalUnusableReason() == nullptr; }

const char* TerminalUnusableReason() {
  if (!isatty(STDOUT_FILENO)) return "standard output is not a terminal";
  const int Keys = TerminalKeyInput();
  if (Keys < 0 || !isatty(Keys)) return "there is no terminal to read keys from";
  const char* Term = std::getenv("TERM");
  if (Term == nullptr || Term[0] == '\0') return "TERM is not set";
  if (std::strcmp(Term, "dumb") == 0) return "TERM is dumb";
  return nullptr;
}

bool TerminalScreenSize(int& Width_px, int& Height_px) {
  winsize Size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &Size) != 0 || Size.ws_col == 0 || Size.ws_row == 0) return false;
  Width_px = Cell_px * std::min<int>(Size.ws_col, MaxColumns);
  Height_px = Cell_px * std::min<int>(Size.ws_row, MaxRows);
  return true;
}

Device* TerminalDevice() { return &Terminal; }

}  // namespace platform
