#include "lister/feeder.h"

#include <atomic>

#include "lister/lineindex.h"
#include "platform/input/input.h"
#include "platform/os/memory.h"
#include "platform/os/readat.h"
#include "platform/os/status.h"
#include "platform/os/thread.h"
#include "platform/os/wakeup.h"

namespace lister {
namespace {

// What is copied at a time: a pipe that flows fast fills it, and each write and each run of the
// index then covers a good stretch.
constexpr size_t BufferBytes = size_t{1} << 20;
// A device is indexed this far on at a time: a run short enough that a stop is taken soon.
constexpr uint64_t DeviceStep = uint64_t{16} << 20;
constexpr int64_t NewsInterval_us = 16000;
// How long a wait for the index lasts before the stop is looked at again.
constexpr int IndexWait_ms = 10;

platform::Thread Thread;
platform::Wakeup StopWake;
std::atomic<bool> StopAsked{false};
FeedSource Source = FeedSource::Stream;
int Input = -1;
int Copy = -1;
bool SkipMark = false;
uint8_t* Buffer = nullptr;

platform::Lock NewsLock;
FeedNews News;  // under NewsLock
int64_t LastWake_us = 0;

// Publishes the news; the program thread is woken at once when Now is set, else at most every
// NewsInterval_us.
void Tell(uint64_t Bytes, bool Waiting, bool Ended, bool Now) {
  {
    platform::Held Guard(NewsLock);
    News.Bytes = Bytes;
    News.Waiting = Waiting;
    News.Ended = Ended;
  }
  const int64_t Now_us = platform::MonotonicNow_us();
  if (Now || Now_us - LastWake_us >= NewsInterval_us) {
    LastWake_us = Now_us;
    platform::WakeInput();
  }
}

void Fail(FeedFailure Failure, int Reason, uint64_t Bytes) {
  {
    platform::Held Guard(NewsLock);
    News.Failure = Failure;
    News.Reason = Reason;
    News.Bytes = Bytes;
  }
  platform::WakeInput();
}

// Waits until the index has caught up with what it was given; false when the stop came first.
bool AwaitIndex() {
  while (!WaitLineIndex(IndexWait_ms)) {
    if (StopAsked.load()) return false;
  }
  return !StopAsked.load();
}

// After an index run: true when the index can take more (else it holds all it may, or failed).
bool IndexGoesOn(IndexResult Result, uint64_t Bytes) {
  if (Result == IndexResult::Ok) return true;
  if (Result == IndexResult::ReadError) Fail(FeedFailure::Read, 0, Bytes);
  return false;
}

void FeedStream() {
  uint64_t Written = 0;
  bool Indexing = false;
  for (;;) {
    const platform::WaitOutcome Outcome = platform::WaitReadableOrWoken(Input, StopWake, -1);
    if (StopAsked.load()) return;
    if (Outcome != platform::WaitOutcome::Ready) continue;
    // What the input has now, up to the buffer.
    size_t Filled = 0;
    bool AtEnd = false;
    for (;;) {
      const int64_t Got = platform::ReadOn(Input, Buffer + Filled, BufferBytes - Filled);
      if (Got == platform::NothingNow) break;
      if (Got < 0) {
        Fail(FeedFailure::Read, platform::LastSystemErrorNumber(), Written);
        return;
      }
      if (Got == 0) {
        AtEnd = true;
        break;
      }
      Filled += static_cast<size_t>(Got);
      if (Filled == BufferBytes ||
          platform::WaitReadableOrWoken(Input, StopWake, 0) != platform::WaitOutcome::Ready)
        break;
    }
    if (StopAsked.load()) return;
    int Reason = 0;
    if (Filled > 0 && !platform::WriteAt(Copy, Buffer, Filled, Written, Reason)) {
      Fail(FeedFailure::Write, Reason, Written);
      return;
    }
    Written += Filled;
    // A full buffer says more is on its way: the index takes it when it is free. Otherwise the
    // input pauses (or ended), and the index is brought up to all of it first.
    const bool Flowing = !AtEnd && Filled == BufferBytes;
    if (!Indexing && (Written >= 3 || AtEnd)) {
      Indexing = true;
      if (!IndexGoesOn(StartLineIndex(Copy, SkipMark), Written)) return;
    } else if (Indexing && Flowing) {
      if (!IndexGoesOn(RefreshLineIndex(), Written)) return;
    } else if (Indexing) {
      if (!AwaitIndex()) return;
      if (!IndexGoesOn(RefreshLineIndex(), Written)) return;
    }
    if (Indexing && !Flowing && !AwaitIndex()) return;
    if (AtEnd) {
      // The last bytes may have come while a run went on.
      if (!IndexGoesOn(RefreshLineIndex(), Written) || !AwaitIndex()) return;
      Tell(Written, false, true, true);
      return;
    }
    Tell(Written, !Flowing && Indexing, false, !Flowing);
  }
}

void FeedDevice() {
  if (!IndexGoesOn(StartLineIndex(Input, SkipMark), 0) || !AwaitIndex()) return;
  for (;;) {
    LineIndexProgress Progress = LineIndexProgressNow();
    if (!IndexGoesOn(ExtendLineIndex(Progress.IndexedEnd + DeviceStep, true), Progress.IndexedEnd)) break;
    if (!AwaitIndex()) return;
    Progress = LineIndexProgressNow();
    const bool Over = Progress.InputEnded || Progress.EndMark || Progress.Result != IndexResult::Ok;
    if (Progress.Result == IndexResult::ReadError) {
      Fail(FeedFailure::Read, 0, Progress.IndexedEnd);
      return;
    }
    Tell(Progress.IndexedEnd, false, Over, Over);
    if (Over) return;
  }
  // The index holds all it may.
  Tell(LineIndexProgressNow().IndexedEnd, false, true, true);
}

void* FeederMain(void*) {
  if (Source == FeedSource::Stream) {
    FeedStream();
  } else {
    FeedDevice();
  }
  return nullptr;
}

}  // namespace

bool StartFeeder(FeedSource From, int InputHandle, int CopyHandle, bool SkipByteOrderMark) {
  StopFeeder();
  Source = From;
  Input = InputHandle;
  Copy = CopyHandle;
  SkipMark = SkipByteOrderMark;
  News = FeedNews{};
  StopAsked.store(false);
  if (StopWake.Fds[0] < 0 && !platform::OpenWakeup(StopWake)) return false;
  if (Buffer == nullptr) Buffer = static_cast<uint8_t*>(platform::Allocate(BufferBytes));
  if (Buffer == nullptr) return false;
  return platform::StartThread(Thread, FeederMain, nullptr);
}

FeedNews TakeFeedNews() {
  platform::Held Guard(NewsLock);
  return News;
}

void StopFeeder() {
  if (!Thread.Running) return;
  StopAsked.store(true);
  platform::RaiseWakeup(StopWake);
  platform::JoinThread(Thread);
}

}  // namespace lister
