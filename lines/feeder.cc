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
// How often a followed file is looked at.
constexpr int64_t FollowEvery_us = 100000;

}  // namespace

// Publishes the news; Now for a pause, an end or a failure, which are news at once.
void Feeder::Tell(uint64_t Bytes, bool Waiting, bool Ended, bool Now) {
  {
    platform::Held Guard(NewsLock);
    News.Bytes = Bytes;
    News.Waiting = Waiting;
    News.Ended = Ended;
  }
  Announce(Now);
}

void Feeder::Fail(FeedFailure Failure, int Reason, uint64_t Bytes) {
  {
    platform::Held Guard(NewsLock);
    News.Failure = Failure;
    News.Reason = Reason;
    News.Bytes = Bytes;
  }
  Announce(true);
}

void Feeder::Announce(bool Now) {
  if (Told.Call != nullptr) Told.Call(Told.Context, Now);
}

void Feeder::BuildEnded(void* Self) { platform::RaiseWakeup(static_cast<Feeder*>(Self)->Wake); }

// Waits until the index has caught up with what it was given; false when the stop came first.
// Both wake the feeder: nothing is looked at meanwhile.
bool Feeder::AwaitIndex() {
  for (;;) {
    if (StopAsked.load()) return false;
    if (Index.Progress().Done) return true;
    (void)platform::WaitReadableOrWoken(-1, Wake, -1);
  }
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

void* Feeder::WriterMain(void* Self) {
  Feeder& F = *static_cast<Feeder*>(Self);
  CopyWriter& W = F.Writer;
  for (;;) {
    size_t Count;
    uint64_t At;
    {
      platform::Held Guard(W.Lock);
      while (!W.Busy && !W.Quit) platform::Wait(W.Moved, Guard);
      if (!W.Busy) return nullptr;
      Count = W.Count;
      At = W.At;
    }
    int Reason = 0;
    const bool Wrote = platform::WriteAt(F.Copy, F.Spare, Count, At, Reason);
    platform::Held Guard(W.Lock);
    W.Busy = false;
    if (Wrote) {
      W.Done = At + Count;
    } else {
      W.Reason = Reason;
    }
    platform::WakeAll(W.Moved);
    if (!Wrote) return nullptr;
  }
}

// Waits until the writer has written what it was given; false, with the reason, when a write
// failed.
bool Feeder::AwaitCopy(int& Reason) {
  platform::Held Guard(Writer.Lock);
  while (Writer.Busy) platform::Wait(Writer.Moved, Guard);
  Reason = Writer.Reason;
  return Reason == 0;
}

uint64_t Feeder::Copied() {
  platform::Held Guard(Writer.Lock);
  return Writer.Done;
}

// Writes the buffer's first Count bytes at At in the copy: a full buffer on the writer's thread
// while the next fills, any other (the input paused or ended) here, after what the writer has, so
// that all that came is written when this returns.
bool Feeder::CopyOut(size_t Count, uint64_t At, int& Reason) {
  if (!AwaitCopy(Reason)) return false;
  if (Count == 0) return true;
  const bool Behind = Count == BufferBytes && Spare != nullptr &&
                      (Writer.Thread.Running ||
                       platform::StartThread(Writer.Thread, WriterMain, this, platform::WorkerStackBytes));
  if (!Behind) {
    if (!platform::WriteAt(Copy, Buffer, Count, At, Reason)) return false;
    platform::Held Guard(Writer.Lock);
    Writer.Done = At + Count;
    return true;
  }
  uint8_t* const Filled = Buffer;
  Buffer = Spare;
  Spare = Filled;
  platform::Held Guard(Writer.Lock);
  Writer.Count = Count;
  Writer.At = At;
  Writer.Busy = true;
  platform::WakeAll(Writer.Moved);
  return true;
}

void Feeder::StopWriter() {
  if (!Writer.Thread.Running) return;
  {
    platform::Held Guard(Writer.Lock);
    Writer.Quit = true;
    platform::WakeAll(Writer.Moved);
  }
  platform::JoinThread(Writer.Thread);
}

void Feeder::NoteDamage(bool AtRest) {
  uint64_t At = 0;
  const char* Why = platform::ByteDamage(Reader, AtRest, At);
  platform::Held Guard(NewsLock);
  News.Damage = Why != nullptr ? std::string_view(Why) : std::string_view();
  News.DamagedAt = Why != nullptr ? At : 0;
}

// The stream is read as fast as it comes, and the index runs beside the reading over what has been
// written since its last run, so neither waits for the other; only once the input pauses is the
// index brought up to all of it, and the program told at once (a line typed into a pipe shows).
// A file on disk (a compressed one) has no pause but its end: followed, it is looked at again
// every FollowEvery_us there; not followed, it rests at its end until it is.
void Feeder::FeedStream() {
  platform::WidenPipe(Input, BufferBytes);
  const bool OnDisk = platform::KindOfHandle(Input) == platform::ReadAtKind::File;
  platform::OpenByteReader(Reader, Input, !OnDisk, AsBytes);
  if (OnDisk) platform::SniffFile(Reader, platform::HandleOffset(Input));
  constexpr int FollowEvery_ms = static_cast<int>(FollowEvery_us / 1000);
  uint64_t Written = 0;
  bool Indexing = false;
  bool AtEnd = false;
  bool Idle = false;  // the input gave nothing at the last read
  bool Told = true;   // the program has been told of all there is
  for (;;) {
    if (OnDisk) {
      Reader.Live = Following.load();
      if (Reader.Live && AtEnd) {  // followed again: on from its end
        AtEnd = false;
        Idle = true;
      }
    }
    bool Busy = false;  // an index run goes on
    if (Indexing) {
      const LineIndexProgress Progress = Index.Progress();
      Busy = !Progress.Done;
      const uint64_t Done = Copied();
      if (!Busy && Progress.IndexedEnd < Done) {
        if (!IndexGoesOn(Index.Refresh(), Done)) return;
        Busy = true;
      }
    }
    if (!Busy && (AtEnd || Indexing) && !Told) {
      NoteDamage(!Reader.Live);
      Tell(Copied(), !AtEnd, AtEnd, true);
      Told = true;
      if (AtEnd && !OnDisk) return;
    }
    if (AtEnd) {
      if (!OnDisk) {
        if (!AwaitIndex()) return;
      } else {
        // A build's end, following turned on, or the stop.
        (void)platform::WaitReadableOrWoken(-1, Wake, -1);
        if (StopAsked.load()) return;
      }
      continue;
    }
    if (!platform::BytesPending(Reader)) {
      // The input is read while a run goes on; the run's end wakes the feeder, as a stop does.
      const platform::WaitOutcome Outcome =
          OnDisk ? (Idle ? platform::WaitReadableOrWoken(-1, Wake, FollowEvery_ms)
                         : platform::WaitOutcome::Ready)
                 : platform::WaitReadableOrWoken(Input, Wake, -1);
      if (StopAsked.load()) return;
      if (!OnDisk && Outcome != platform::WaitOutcome::Ready) continue;
    }
    Idle = false;
    // What the input has now, up to the buffer.
    size_t Filled = 0;
    for (;;) {
      size_t Got = 0;
      const platform::ByteRead Read =
          platform::ReadBytesNow(Reader, Buffer + Filled, BufferBytes - Filled, Got);
      Filled += Got;
      if (Read == platform::ByteRead::Failed) {
        Fail(FeedFailure::Read, Reader.FailedNumber, Written);
        return;
      }
      if (Read == platform::ByteRead::End) {
        AtEnd = true;
        break;
      }
      if (Read == platform::ByteRead::NoneNow) {
        Idle = true;
        break;
      }
      if (Filled == BufferBytes || StopAsked.load()) break;
    }
    if (StopAsked.load()) return;
    int Reason = 0;
    if (!CopyOut(Filled, Written, Reason)) {
      Fail(FeedFailure::Write, Reason, Copied());
      return;
    }
    Written += Filled;
    if (Filled > 0 || AtEnd) Told = false;
    const uint64_t Done = Copied();
    if (!Indexing && (Done >= 3 || AtEnd)) {
      Indexing = true;
      if (!IndexGoesOn(Index.Start(Copy, SkipMark), Done)) return;
    }
    if (Filled > 0) Tell(Done, false, false, false);
  }
}

void Feeder::FeedDevice() {
  if (!IndexGoesOn(Index.Start(Input, SkipMark), 0) || !AwaitIndex()) return;
  for (;;) {
    LineIndexProgress Progress = Index.Progress();
    if (!IndexGoesOn(Index.Extend(Progress.IndexedEnd + DeviceStep, true), Progress.IndexedEnd)) return;
    if (!AwaitIndex()) return;
    Progress = Index.Progress();
    const bool Over = Progress.InputEnded || Progress.Result != IndexResult::Ok;
    if (Progress.Result == IndexResult::ReadError) {
      Fail(FeedFailure::Read, 0, Progress.IndexedEnd);
      return;
    }
    Tell(Progress.IndexedEnd, false, Over, Over);
    if (Over) return;
  }
}

// A file on disk: indexed from its start again when it was cut short, on to its new end when it
// grew while it was indexed, and, while followed, looked at every FollowEvery_us. One whose reads
// end before its size (a file under /sys) or that tells a size of 0 (/proc) is read to where its
// reads end, and looked at again only when its size changes.
IndexResult Feeder::BeginFile(bool Again, bool Short) {
  const int File = Current.load();
  const int64_t Size = platform::HandleSize(File);
  Own.ShortReads = Short || Size == 0;
  Own.ShortSize = Size;
  Own.CheckedEnd = 0;
  const IndexResult Begun = Index.Start(File, SkipMark, Own.ShortReads);
  if (Begun == IndexResult::Ok && !Own.ShortReads) {
    // Reads that came short of the size at once: the file holds less than it says.
    const LineIndexProgress Now = Index.Progress();
    if (Now.Done && Now.Result == IndexResult::Truncated && platform::HandleSize(File) >= Size) {
      Own.ShortReads = true;
      (void)Index.Start(File, SkipMark, true);
    }
  }
  {
    platform::Held Guard(NewsLock);
    News.ReadsToEnd = Own.ShortReads;
    News.SizeAtStart = Size > 0 && !Own.ShortReads ? static_cast<uint64_t>(Size) : 0;
    News.Started_us = platform::MonotonicNow_us();
    if (Again) ++News.Restarts;
  }
  return Begun;
}

// For a followed file: another file under its name (a log rotated) is followed from its start;
// until one is there, the old file is kept.
void Feeder::LookAtFile() {
  if (!Path.empty() && !platform::NamesHandle(Path, Current.load())) {
    const int Renamed = platform::OpenForReadAt(Path);
    (void)platform::IoResult();
    if (Renamed >= 0 && platform::KindOfHandle(Renamed) == platform::ReadAtKind::File) {
      // The file replaced stays open until the next, for a find or print that took it.
      if (Own.Retired != Original) platform::CloseReadAt(Own.Retired);
      Own.Retired = Current.exchange(Renamed);
      (void)BeginFile(true, false);
      Announce(true);
      return;
    }
    platform::CloseReadAt(Renamed);
  }
  if (Own.ShortReads) {
    if (platform::HandleSize(Current.load()) != Own.ShortSize) {
      // Read again from the start; a restart for the view only when something had been read.
      (void)BeginFile(Index.Progress().IndexedEnd > 0, false);
      Announce(true);
    }
    return;
  }
  (void)Index.Refresh();  // cut short: the next look starts again
}

void Feeder::FeedFile() {
  int64_t LastLook_us = 0;
  for (;;) {
    if (StopAsked.load()) return;
    const LineIndexProgress Progress = Index.Progress();
    int64_t Wait_us = -1;
    if (Progress.Done) {
      if (Progress.Result == IndexResult::ReadError) {
        Fail(FeedFailure::Read, 0, Progress.IndexedEnd);
        return;
      }
      if (Progress.Result == IndexResult::Truncated) {
        // Cut short while it was indexed, or reads that end before the size it tells.
        const int64_t Size = platform::HandleSize(Current.load());
        const bool Short = Size >= 0 && static_cast<uint64_t>(Size) >= Progress.TargetEnd;
        (void)BeginFile(!Short, Short);
        Announce(true);
        continue;
      }
      if (Progress.Result == IndexResult::Ok && Own.ShortReads && !Progress.InputEnded) {
        (void)Index.Extend(Progress.IndexedEnd + DeviceStep, true);
        continue;
      }
      if (Progress.Result == IndexResult::Ok && !Own.ShortReads && Progress.IndexedEnd != Own.CheckedEnd) {
        // Grown while it was indexed: on to its new end.
        Own.CheckedEnd = Progress.IndexedEnd;
        (void)Index.Refresh();
        continue;
      }
      if (Progress.Result == IndexResult::Ok && !Own.ShortReads) {
        // Looked at: the file held no more than this when the build had ended.
        bool Told;
        {
          platform::Held Guard(NewsLock);
          Told = News.LookedAtEnd != Progress.IndexedEnd;
          News.LookedAtEnd = Progress.IndexedEnd;
        }
        if (Told) Announce(true);
      }
      if (Following.load()) {
        const int64_t Now_us = platform::MonotonicNow_us();
        if (Now_us - LastLook_us >= FollowEvery_us) {
          LastLook_us = Now_us;
          LookAtFile();
          continue;
        }
        Wait_us = LastLook_us + FollowEvery_us - Now_us;
      }
    }
    (void)platform::WaitReadableOrWoken(-1, Wake,
                                        Wait_us < 0 ? -1 : static_cast<int>((Wait_us + 999) / 1000));
  }
}

void* Feeder::Main(void* Self) {
  Feeder& F = *static_cast<Feeder*>(Self);
  if (F.Source == FeedSource::Stream) {
    F.FeedStream();
    F.StopWriter();
  } else if (F.Source == FeedSource::Device) {
    F.FeedDevice();
  } else {
    F.FeedFile();
  }
  return nullptr;
}

Feeder::~Feeder() {
  Stop();
  platform::CloseWakeup(Wake);
  platform::Release(Buffer, BufferBytes);
  platform::Release(Spare, BufferBytes);
  platform::CloseByteReader(Reader);
  if (Own.Retired != Original) platform::CloseReadAt(Own.Retired);
  if (Current.load() != Original) platform::CloseReadAt(Current.load());
}

// What every start takes: the wake, the index's word at a build's end, and (for a stream) the
// buffer.
bool Feeder::Prepare(FeedSource From, bool SkipByteOrderMark, FeedWake PostTo) {
  Stop();
  Told = PostTo;
  Source = From;
  SkipMark = SkipByteOrderMark;
  News = FeedNews{};
  News.Started_us = platform::MonotonicNow_us();
  StopAsked.store(false);
  if (Wake.Fds[0] < 0 && !platform::OpenWakeup(Wake)) return false;
  if (!Listening && !Index.Listen({BuildEnded, this}, {})) return false;
  Listening = true;
  if (From == FeedSource::Stream && Buffer == nullptr)
    Buffer = static_cast<uint8_t*>(platform::Allocate(BufferBytes));
  // Without the spare buffer, every write is made on the feeder's thread.
  if (From == FeedSource::Stream && Spare == nullptr)
    Spare = static_cast<uint8_t*>(platform::Allocate(BufferBytes));
  Writer.Done = 0;
  Writer.Reason = 0;
  Writer.Busy = Writer.Quit = false;
  return From != FeedSource::Stream || Buffer != nullptr;
}

IndexResult Feeder::StartFile(int File, const std::string& Name, bool SkipByteOrderMark, FeedWake PostTo) {
  if (!Prepare(FeedSource::File, SkipByteOrderMark, PostTo)) return IndexResult::NoResources;
  Path = Name;
  Original = File;
  Current.store(File);
  const IndexResult Begun = BeginFile(false, false);
  if (Begun != IndexResult::Ok) return Begun;
  return platform::StartThread(Thread, Main, this, platform::WorkerStackBytes) ? IndexResult::Ok
                                                                               : IndexResult::NoResources;
}

void Feeder::SetFollowing(bool On) {
  Following.store(On);
  platform::RaiseWakeup(Wake);
}

bool Feeder::Start(FeedSource From, int InputHandle, int CopyHandle, bool SkipByteOrderMark, bool Bytes,
                   FeedWake PostTo) {
  if (!Prepare(From, SkipByteOrderMark, PostTo)) return false;
  AsBytes = Bytes;
  Input = InputHandle;
  Copy = CopyHandle;
  Current.store(From == FeedSource::Stream ? CopyHandle : InputHandle);
  return platform::StartThread(Thread, Main, this, platform::WorkerStackBytes);
}

FeedNews Feeder::TakeNews() {
  platform::Held Guard(NewsLock);
  return News;
}

void Feeder::Stop() {
  if (!Thread.Running) return;
  StopAsked.store(true);
  platform::RaiseWakeup(Wake);
  platform::JoinThread(Thread);
}

}  // namespace lines
