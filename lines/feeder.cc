#include "lines/feeder.h"

#include <atomic>

#include "lines/lineindex.h"
#include "platform/os/memory.h"
#include "platform/os/readat.h"
#include "platform/os/status.h"
#include "platform/os/thread.h"
#include "platform/os/wakeup.h"

namespace lines {
namespace {

// What is copied at a time: a pipe that flows fast fills it, and each write and each run of the
// index then covers a good stretch.
constexpr size_t BufferBytes = size_t{1} << 20;
// A device is indexed this far on at a time: a run short enough that a stop is taken soon.
constexpr uint64_t DeviceStep = uint64_t{16} << 20;
constexpr int64_t NewsInterval_us = 16000;
// How long a wait for the index lasts before the stop is looked at again.
constexpr int IndexWait_ms = 10;

}  // namespace

// Publishes the news; the program thread is woken at once when Now is set, else at most every
// NewsInterval_us.
void Feeder::Tell(uint64_t Bytes, bool Waiting, bool Ended, bool Now) {
  {
    platform::Held Guard(NewsLock);
    News.Bytes = Bytes;
    News.Waiting = Waiting;
    News.Ended = Ended;
  }
  const int64_t Now_us = platform::MonotonicNow_us();
  if (Now || Now_us - LastWake_us >= NewsInterval_us) {
    LastWake_us = Now_us;
    if (Post != nullptr) Post();
  }
}

void Feeder::Fail(FeedFailure Failure, int Reason, uint64_t Bytes) {
  {
    platform::Held Guard(NewsLock);
    News.Failure = Failure;
    News.Reason = Reason;
    News.Bytes = Bytes;
  }
  if (Post != nullptr) Post();
}

// Waits until the index has caught up with what it was given; false when the stop came first.
bool Feeder::AwaitIndex() {
  while (!Index.WaitBuild(IndexWait_ms)) {
    if (StopAsked.load()) return false;
  }
  return !StopAsked.load();
}

// After a start or a refresh of the index: true when it can take more; otherwise it holds all it
// may (the input is then at its end for the view) or failed.
bool Feeder::IndexGoesOn(IndexResult Result, uint64_t Bytes) {
  if (Result == IndexResult::Ok) return true;
  if (Result == IndexResult::Cut) {
    Tell(Bytes, false, true, true);
  } else {
    Fail(FeedFailure::Read, 0, Bytes);
  }
  return false;
}

// The stream is read as fast as it comes, and the index runs beside the reading over what has been
// written since its last run, so neither waits for the other; only once the input pauses is the
// index brought up to all of it, and the program told at once (a line typed into a pipe shows).
void Feeder::FeedStream() {
  platform::WidenPipe(Input, BufferBytes);
  uint64_t Written = 0;
  bool Indexing = false;
  bool AtEnd = false;
  bool Told = true;  // the program has been told of all there is
  for (;;) {
    bool Busy = false;  // an index run goes on
    if (Indexing) {
      const LineIndexProgress Progress = Index.Progress();
      Busy = !Progress.Done;
      if (!Busy && Progress.EndMark) {
        // Nothing after a Ctrl-Z counts: the rest of the input is not read.
        Tell(Written, false, true, true);
        return;
      }
      if (!Busy && Progress.IndexedEnd < Written) {
        if (!IndexGoesOn(Index.Refresh(), Written)) return;
        Busy = true;
      }
    }
    if (!Busy && (AtEnd || Indexing) && !Told) {
      Tell(Written, !AtEnd, AtEnd, true);
      Told = true;
      if (AtEnd) return;
    }
    // While a run goes on, the input is read and the run looked at again every millisecond.
    const int Timeout_ms = Busy ? 1 : -1;
    if (AtEnd) {
      if (!AwaitIndex()) return;
      continue;
    }
    const platform::WaitOutcome Outcome = platform::WaitReadableOrWoken(Input, StopWake, Timeout_ms);
    if (StopAsked.load()) return;
    if (Outcome != platform::WaitOutcome::Ready) continue;
    // What the input has now, up to the buffer.
    size_t Filled = 0;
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
    Told = false;
    if (!Indexing && (Written >= 3 || AtEnd)) {
      Indexing = true;
      if (!IndexGoesOn(Index.Start(Copy, SkipMark), Written)) return;
    }
    Tell(Written, false, false, false);
  }
}

void Feeder::FeedDevice() {
  if (!IndexGoesOn(Index.Start(Input, SkipMark), 0) || !AwaitIndex()) return;
  for (;;) {
    LineIndexProgress Progress = Index.Progress();
    if (!IndexGoesOn(Index.Extend(Progress.IndexedEnd + DeviceStep, true), Progress.IndexedEnd)) return;
    if (!AwaitIndex()) return;
    Progress = Index.Progress();
    const bool Over = Progress.InputEnded || Progress.EndMark || Progress.Result != IndexResult::Ok;
    if (Progress.Result == IndexResult::ReadError) {
      Fail(FeedFailure::Read, 0, Progress.IndexedEnd);
      return;
    }
    Tell(Progress.IndexedEnd, false, Over, Over);
    if (Over) return;
  }
}

void* Feeder::Main(void* Self) {
  Feeder& F = *static_cast<Feeder*>(Self);
  if (F.Source == FeedSource::Stream) {
    F.FeedStream();
  } else {
    F.FeedDevice();
  }
  return nullptr;
}

Feeder::~Feeder() {
  Stop();
  platform::CloseWakeup(StopWake);
  platform::Release(Buffer, BufferBytes);
}

bool Feeder::Start(FeedSource From, int InputHandle, int CopyHandle, bool SkipByteOrderMark,
                   PostNews PostTo) {
  Stop();
  Post = PostTo;
  Source = From;
  Input = InputHandle;
  Copy = CopyHandle;
  SkipMark = SkipByteOrderMark;
  News = FeedNews{};
  StopAsked.store(false);
  if (StopWake.Fds[0] < 0 && !platform::OpenWakeup(StopWake)) return false;
  if (Buffer == nullptr) Buffer = static_cast<uint8_t*>(platform::Allocate(BufferBytes));
  if (Buffer == nullptr) return false;
  return platform::StartThread(Thread, Main, this, platform::WorkerStackBytes);
}

FeedNews Feeder::TakeNews() {
  platform::Held Guard(NewsLock);
  return News;
}

void Feeder::Stop() {
  if (!Thread.Running) return;
  StopAsked.store(true);
  platform::RaiseWakeup(StopWake);
  platform::JoinThread(Thread);
}

}  // namespace lines
