// The input layer turns the open device's raw events into the key codes that the reads return.
//
// Two queues keep what arrived and was not yet read: keys, and finished button combinations. A
// combination is built from the device's held-button masks: while any button is down the largest
// set held at one time is remembered (the first of equal size wins), and when the last button comes
// up that set becomes one code. The reads take the device's events one at a time, in order, and
// look at the queues after each. A key wins over a button whenever both are waiting: before a
// button is returned, the events the device already holds are taken up to the first key, which then
// goes first. ReadKey passes buttons by without disturbing their order.
//
// WaitForCode waits as the reads do, in the same loop, but returns instead of taking the code, and
// gives up at its timeout or at a WakeInput from another thread (work done off the program's thread
// telling the command loop that it has news). CodeQueued takes what the device holds without
// waiting and looks through the queues without taking from them: a long wait that reads no input
// (the print) asks it whether the user wants out.
//
// A change of the screen's size is a code among the keys (keycode.h), so that whatever waits for a
// key gives way to it in its turn.
//
// A quit (the window's close, SIGTERM, SIGHUP) is sticky: once the keys and buttons that came
// before it are read, every read returns KeyCtrlBreak at once.
//
// Signals: SIGINT is the console's Ctrl-Break, a key 0000h in its turn; SIGTERM and SIGHUP ask the
// program to end (the sticky quit). All three make a stop request (platform/os/process.h), so that
// a load or the print's wait gives way at once; a Ctrl-Break taken as a key answers its request. The handlers
// only count and write a byte into a pipe. A watcher thread, started the first time a read has to block,
// turns each byte into a Wake of the device, so that a signal ends a wait at once. The reads themselves run
// on the program's thread only.
#include "platform/input/input.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "platform/input/device.h"
#include "platform/input/inputlink.h"
#include "platform/input/ring.h"
#include "platform/os/process.h"
#include "platform/os/thread.h"

namespace platform {
namespace {

// The BIOS kept 15 keys; a little more does no harm, but a runaway source must not eat memory.
constexpr size_t QueueLimit = 256;
// A blocking wait is cut into slices as a safety net; every slice waits without spinning.
constexpr int WaitSlice_ms = 1000;
constexpr char StopByte = 'S';
constexpr char SignalByte = 'I';
// The watcher only reads a pipe; it needs far less than a default thread's stack.
constexpr size_t WatcherStackBytes = 256 * 1024;

Device* Dev = nullptr;
bool MouseOn = false;
bool QuitAsked = false;
// Codes in fixed rings: input never allocates.
using CodeQueue = Ring<KeyCode, QueueLimit>;
CodeQueue Keys;
CodeQueue Buttons;
uint8_t HeldMask = 0;
uint8_t LargestMask = 0;

std::atomic<int> PendingInterrupts{0};
std::atomic<bool> PendingQuit{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the signal handlers need lock-free atomics");
int WakePipe[2] = {-1, -1};

// Set by WakeInput on any thread; taken by the WaitForCode it ends. Kept across a change of
// device: news from other work does not depend on the screen.
std::atomic<bool> WakeAsked{false};

Lock WatchLock;
Device* WatchedDevice = nullptr;  // guarded by WatchLock
Thread Watcher;

void OnInterrupt(int) {
  const int Saved = errno;  // the interrupted code may be about to read it
  PendingInterrupts.fetch_add(1);
  RequestStop();  // work that reads no input (a load, the print's wait) gives way to it
  if (WakePipe[1] >= 0) (void)!write(WakePipe[1], &SignalByte, 1);
  errno = Saved;
}

void OnQuit(int) {
  const int Saved = errno;
  PendingQuit.store(true);
  RequestStop();
  if (WakePipe[1] >= 0) (void)!write(WakePipe[1], &SignalByte, 1);
  errno = Saved;
}

void InstallSignalsOnce() {
  static bool Installed = false;
  if (Installed) return;
  Installed = true;
  (void)StopHandle();  // made before any handler can make a request
  if (pipe2(WakePipe, O_CLOEXEC) != 0) {
    WakePipe[0] = WakePipe[1] = -1;  // signals still count; they are then seen at the next slice
  } else {
    (void)fcntl(WakePipe[1], F_SETFL, O_NONBLOCK);
  }
  // A signal that was ignored when the program started (a job started in the background, or under
  // nohup) stays ignored, as the shell meant.
  (void)CatchSignal(SIGINT, OnInterrupt);
  (void)CatchSignal(SIGTERM, OnQuit);
  (void)CatchSignal(SIGHUP, OnQuit);
}

void* WatchSignals(void*) {
  for (;;) {
    char Byte = 0;
    const ssize_t Count = read(WakePipe[0], &Byte, 1);
    if (Count == 0) return nullptr;
    if (Count < 0) continue;  // interrupted by a signal
    if (Byte == StopByte) return nullptr;
    Held Guard(WatchLock);
    if (WatchedDevice != nullptr) WatchedDevice->Wake();
  }
}

// The first blocking read comes after the store has taken its memory, so the thread may not be had
// when memory is short. That must not end the program: without the watcher a signal is still seen,
// only at the end of the current wait slice instead of at once.
void StartWatcher() {
  if (Watcher.Running || WakePipe[0] < 0) return;
  (void)StartThread(Watcher, WatchSignals, nullptr, WatcherStackBytes);
}

void StopWatcher() {
  if (!Watcher.Running) return;
  // The byte must arrive even when the pipe is full of signal bytes: retry until it is taken.
  while (write(WakePipe[1], &StopByte, 1) != 1) sched_yield();
  JoinThread(Watcher);
}

void TakeSignals() {
  if (PendingQuit.exchange(false)) QuitAsked = true;
  const int Interrupts = PendingInterrupts.exchange(0);
  for (int Count = Interrupts; Count > 0; --Count) AddToRing(Keys, KeyCtrlBreak);
  // A Ctrl-Break read as a key goes on as one (a prompt may take it); a quit stays asked for.
  if (Interrupts > 0 && !QuitAsked && !PendingQuit.load()) ClearStopRequest();
}

int BitCount(uint8_t Mask) { return (Mask & 1) + ((Mask >> 1) & 1) + ((Mask >> 2) & 1); }

void TakeButtons(uint8_t Mask) {
  Mask &= ButtonMaskLeft | ButtonMaskRight | ButtonMaskCentre;
  if (BitCount(Mask) > BitCount(LargestMask)) LargestMask = Mask;
  HeldMask = Mask;
  if (HeldMask != 0 || LargestMask == 0) return;
  // Left EFh, right EEh, both EDh, centre ECh, ... all three E9h: F0h less the mask.
  if (MouseOn) AddToRing(Buttons, static_cast<KeyCode>((0xF0 - LargestMask) << 8));
  LargestMask = 0;
}

bool AnyQueued(const CodeQueue& Queue, bool (*Wanted)(KeyCode)) {
  for (size_t N = 0; N < Queue.Count; ++N) {
    if (Wanted(RingAt(Queue, N))) return true;
  }
  return false;
}

void Take(const DeviceEvent& Event) {
  switch (Event.Kind) {
    case DeviceEventKind::Key:
      AddToRing(Keys, Event.Key);
      break;
    case DeviceEventKind::Buttons:
      TakeButtons(Event.Buttons);
      break;
    case DeviceEventKind::Quit:
      QuitAsked = true;
      RequestStop();
      break;
    case DeviceEventKind::Resize:
      // The size is the device's to tell when the code is taken: one code stands for every
      // change until then, so that a storm of them never crowds out a key.
      if (!AnyQueued(Keys, [](KeyCode Code) { return Code == KeyResize; })) AddToRing(Keys, KeyResize);
      break;
  }
}

// Takes the events the device holds already, without waiting, into the queues: until a quit or a
// full queue, and with UntilKey only until a key is queued (a signal may stand for one).
void TakeWaiting(bool UntilKey) {
  TakeSignals();
  DeviceEvent Event;
  while (!(UntilKey && !RingEmpty(Keys)) && !QuitAsked && Dev != nullptr && RingRoom(Keys) > 0 &&
         RingRoom(Buttons) > 0 && Dev->WaitEvent(Event, 0)) {
    Take(Event);
    TakeSignals();
  }
}

// True when a read would return without waiting: a key, a button when WithButtons, or the end
// (a quit, or no screen, from which nothing could ever arrive). With Wanted, only a code that it
// takes counts (the end as KeyCtrlBreak).
bool CodeWaiting(bool WithButtons, bool (*Wanted)(KeyCode) = nullptr) {
  TakeSignals();
  if (Wanted != nullptr) {
    return AnyQueued(Keys, Wanted) || (WithButtons && AnyQueued(Buttons, Wanted)) ||
           ((QuitAsked || Dev == nullptr) && Wanted(KeyCtrlBreak));
  }
  return !RingEmpty(Keys) || (WithButtons && !RingEmpty(Buttons)) || QuitAsked || Dev == nullptr;
}

// Held while a wait for wanted codes finds the queues full: the device keeps the rest, and only a
// wake (or the time) ends the wait.
Lock FullLock;
Condition FullWake;

// Waits until CodeWaiting(WithButtons): true then. Timeout_ms -1 sets no limit; false once it has
// passed, or at a WakeInput when Wakeable. Both the reads and WaitForCode wait here.
bool AwaitCode(bool WithButtons, int Timeout_ms, bool Wakeable, bool (*Wanted)(KeyCode) = nullptr) {
  // The program is about to wait: everything drawn so far is shown first.
  if (Dev != nullptr) Dev->Present();
  const int64_t Deadline_us = Timeout_ms >= 0 ? MonotonicNow_us() + int64_t{Timeout_ms} * 1000 : 0;
  for (;;) {
    if (CodeWaiting(WithButtons, Wanted)) return true;
    // Codes that are not wanted stay queued; once the queues are full the device keeps the rest.
    const bool Room = RingRoom(Keys) > 0 && RingRoom(Buttons) > 0;
    // One event at a time, in the order the device got them: what is already queued here is
    // "waiting", what the device still holds comes after it.
    DeviceEvent Event;
    if (Room && Dev->WaitEvent(Event, 0)) {
      Take(Event);
      continue;
    }
    // The flag, not the device, tells a wake: a look that does not wait may take the device's.
    if (Wakeable && WakeAsked.exchange(false)) return false;
    int Slice_ms = WaitSlice_ms;
    if (Timeout_ms >= 0) {
      const int64_t Left_us = Deadline_us - MonotonicNow_us();
      if (Left_us <= 0) return false;
      if (Left_us < int64_t{Slice_ms} * 1000) Slice_ms = static_cast<int>((Left_us + 999) / 1000);
    }
    StartWatcher();
    // A signal from before the watcher ran left its byte in the pipe; one from now on wakes the wait.
    if (PendingInterrupts.load() != 0 || PendingQuit.load()) continue;
    if (!Room) {
      Held Guard(FullLock);
      if (!WakeAsked.load()) (void)WaitUntil(FullWake, Guard, MonotonicNow_us() + int64_t{Slice_ms} * 1000);
      continue;
    }
    if (Dev->WaitEvent(Event, Slice_ms)) Take(Event);
  }
}

KeyCode Read(bool WithButtons) {
  (void)AwaitCode(WithButtons, -1, false);
  KeyCode Code = KeyCtrlBreak;
  if (TakeFromRing(Keys, Code)) return Code;
  if (WithButtons && !RingEmpty(Buttons)) {
    // A key the device already holds is waiting too, and wins over the button. Events are taken
    // only until the first key, so the key queue never grows here.
    TakeWaiting(true);
    if (!TakeFromRing(Keys, Code)) (void)TakeFromRing(Buttons, Code);
    return Code;
  }
  return KeyCtrlBreak;  // the end: a quit, or no screen
}

}  // namespace

void AttachInput(Device* Device) {
  InstallSignalsOnce();
  Dev = Device;
  MouseOn = false;
  QuitAsked = false;
  ClearRing(Keys);
  ClearRing(Buttons);
  HeldMask = LargestMask = 0;
  PendingInterrupts.store(0);
  PendingQuit.store(false);
  Held Guard(WatchLock);
  WatchedDevice = Device;
}

void DetachInput() {
  {
    Held Guard(WatchLock);
    WatchedDevice = nullptr;
  }
  StopWatcher();
  Dev = nullptr;
}

bool MousePresent() { return Dev != nullptr && Dev->HasMouse(); }

void EnableMouseButtons() { MouseOn = true; }

KeyCode ReadKeyOrButton() { return Read(true); }

KeyCode ReadKey() { return Read(false); }

bool WaitForCode(int Timeout_ms, bool WithButtons, bool (*Wanted)(KeyCode)) {
  return AwaitCode(WithButtons, Timeout_ms, true, Wanted);
}

void WakeInput() {
  WakeAsked.store(true);
  {
    Held Waking(FullLock);
    WakeAll(FullWake);
  }
  Held Guard(WatchLock);
  if (WatchedDevice != nullptr) WatchedDevice->Wake();
}

bool CodeQueued(bool (*Wanted)(KeyCode)) {
  TakeWaiting(false);
  if (AnyQueued(Keys, Wanted) || AnyQueued(Buttons, Wanted)) return true;
  return (QuitAsked || Dev == nullptr) && Wanted(KeyCtrlBreak);
}

}  // namespace platform
