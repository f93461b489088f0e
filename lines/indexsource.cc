#include "lines/indexsource.h"

#include <atomic>
#include <new>

#include "lines/feeder.h"
#include "lines/filefind.h"
#include "lines/lineindex.h"
#include "lines/widetext.h"
#include "platform/os/memory.h"
#include "platform/os/readat.h"
#include "platform/os/status.h"
#include "platform/os/thread.h"

namespace lines {
namespace {

// How long the searcher waits for the index at a time before it looks at the stop again.
constexpr int IndexWait_ms = 5;
// How often a followed file is looked at, and the most often progress is news.
constexpr int64_t LookEvery_us = 100000;
constexpr size_t PrintBlockBytes = 65536;

constexpr std::string_view CutEnd = " (first 4,294,967,295 lines)";
constexpr std::string_view FullNotice = "4,294,967,295 lines, the most there can be";

class IndexSource final : public LineSource {
 public:
  explicit IndexSource(const IndexStart& Start) : Start_(Start) {
    if (Start_.CopyFolder.empty()) Start_.CopyFolder.assign(1, '.');
  }
  ~IndexSource() override { Stop(); }

  bool Begin(Fault& Failure, std::string& Reason);

  const ViewRules& Rules() const override { return ScreenfulRules; }
  std::string_view CutTitleEnd() const override { return CutEnd; }
  std::string_view FullText() const override { return FullNotice; }
  SourceNews Look() override;
  RowText Characters(uint32_t Line, int64_t Column, size_t Max) override;
  void StartFind(const FindRequest& Request) override;
  FindOutcome LookAtFind() override;
  void StopFind() override;
  void SetFollowing(bool On) override;
  bool PrintsByName() const override {
    return !Start_.FromStandardInput && Kind != platform::ReadAtKind::Stream;
  }
  void RewindPrint() override { PrintAt = 0; }
  const uint8_t* NextPrintBlock(size_t& Count, Fault& Failure) override;
  std::string FaultReason() const override { return Reason_; }
  void Stop() override;

 private:
  static void* SearcherMain(void* Self) { return static_cast<IndexSource*>(Self)->Search(); }
  static void* WatcherMain(void* Self) { return static_cast<IndexSource*>(Self)->Watch(); }
  static void BuildEnded(void* Self);
  static void FirstScreenIn(void* Self);
  void* Search();
  void* Watch();
  void Tell() const {
    if (Start_.Post != nullptr) Start_.Post();
  }
  bool IndexFromStart();
  void Restart();
  void AfterBuild();
  void LookAtFollowedFile();
  void AwaitSearcherStart();
  void Failed(Fault Failure);

  // Fixed once started.
  IndexStart Start_;
  platform::ReadAtKind Kind = platform::ReadAtKind::File;
  int StreamHandle = -1;  // a stream's own descriptor, copied to Handle
  bool SkipMark = false;
  bool IndexUp = false, FindUp = false, FeederUp = false;

  // The source's parts: the index, what grows it from a stream or a device, the find through the
  // file and the rows' kept positions (the program thread's own).
  LineIndex Index;
  Feeder Feed{Index};
  FileFind Finder;
  WideText Wide{Index};

  // What the index and the find read; replaced on the watcher's thread when another file takes
  // the followed name. The one it replaced stays open until the next, so that a find or a print
  // that took it still reads a file.
  std::atomic<int> Handle{-1};
  int Retired = -1;  // the watcher's own

  // Set by the watcher, read by anyone.
  std::atomic<uint32_t> Restarts{0};
  std::atomic<int64_t> Started_us{0};
  std::atomic<uint64_t> SizeAtStart{0};
  std::atomic<bool> Following{false};
  std::atomic<int> FirstFailure{static_cast<int>(Fault::None)};

  // The program thread's own.
  std::string Reason_;
  uint32_t RestartsSeen = 0;  // the kept positions of the wide text belong to this start
  uint8_t Row[MaxRowCharacters] = {};
  uint8_t* PrintBuffer = nullptr;
  uint64_t PrintAt = 0;
  bool FindAsked = false;

  // The watcher's (a file on disk only): woken at a build's end, and while following or building
  // every LookEvery_us; under WatchLock.
  platform::Thread Watcher;
  platform::Lock WatchLock;
  platform::Condition WatchMoved;
  bool BuildOver = false;
  bool WatcherEnds = false;
  uint64_t CheckedEnd = 0;  // the watcher's own: the indexed end at which the size was last looked at

  // The searcher's thread and what it is asked, under SearchLock.
  enum class Readiness : uint8_t { Starting, Ready, Failed };
  platform::Thread Searcher;
  platform::Lock SearchLock;
  platform::Condition SearchMoved;
  Readiness SearcherReadiness = Readiness::Starting;
  bool SearchAsked = false;
  bool SearchOver = true;
  bool SearcherEnds = false;
  FileFindRequest Asked;
  FindText AskedText;
  FileFindMatch Found;
  uint32_t FoundLine = 0;
  int64_t SearchStartedAt_us = 0;
  std::atomic<bool> SearchStop{false};
};

void IndexSource::Failed(Fault Failure) {
  int None = static_cast<int>(Fault::None);
  (void)FirstFailure.compare_exchange_strong(None, static_cast<int>(Failure));
}

// The index from the start of the file as it is now; false when it cannot start.
bool IndexSource::IndexFromStart() {
  const int File = Handle.load();
  const int64_t Size = platform::HandleSize(File);
  SizeAtStart.store(Size > 0 ? static_cast<uint64_t>(Size) : 0);
  CheckedEnd = 0;
  const IndexResult Begun = Index.Start(File, SkipMark);
  if (Begun == IndexResult::Ok) return true;
  Failed(Begun == IndexResult::ReadError ? Fault::ReadFile : Fault::Memory);
  return false;
}

void IndexSource::Restart() {
  if (!IndexFromStart()) return;
  Started_us.store(platform::MonotonicNow_us());
  Restarts.fetch_add(1);
}

bool IndexSource::Begin(Fault& Failure, std::string& Reason) {
  Failure = Fault::None;
  Reason.clear();
  (void)platform::IoResult();
  const int Opened =
      Start_.FromStandardInput ? platform::DuplicateStandardInput() : platform::OpenForReadAt(Start_.Path);
  Handle.store(Opened);
  if (Opened < 0 || platform::IoResult() != 0) {
    Failure = Fault::OpenFile;
    return false;
  }
  if (platform::HandleSize(Opened) < 0) {
    Failure = Fault::ReadFile;
    return false;
  }
  Kind = platform::KindOfHandle(Opened);
  // Standard input from a file that was read partly starts where it stands, as a stream does.
  if (Start_.FromStandardInput && Kind == platform::ReadAtKind::File && platform::HandleOffset(Opened) > 0)
    Kind = platform::ReadAtKind::Stream;
  SkipMark = Start_.Encoding == TextEncoding::Utf8;
  PrintBuffer = static_cast<uint8_t*>(platform::Allocate(PrintBlockBytes));
  if (PrintBuffer == nullptr) {
    Failure = Fault::Memory;
    return false;
  }
  // A file's first few KB, which mostly hold the first screen's lines, are counted here, so that
  // the screen needs no other thread; the build's threads are started by the searcher's, beside
  // the first screen. An input that the feeder brings has its build's threads from the set-up on.
  LineIndexSettings Settings;
  Settings.ThreadsLater = Kind == platform::ReadAtKind::File;
  if (Index.SetUp(Settings) != IndexResult::Ok) {
    Failure = Fault::Memory;
    return false;
  }
  IndexUp = true;
  Started_us.store(platform::MonotonicNow_us());
  Index.WakeAtBuildEnd({BuildEnded, this});
  if (Kind == platform::ReadAtKind::File) {
    if (!IndexFromStart()) {
      Failure = static_cast<Fault>(FirstFailure.load());
      return false;
    }
    // Lines the start did not reach are needed at once: the build's threads start here then.
    if (Index.WakeWhenIndexed(Start_.RowsPerScreen, {FirstScreenIn, this}) &&
        Index.StartEveryThread() != IndexResult::Ok) {
      Failure = Fault::Memory;
      return false;
    }
    if (!platform::StartThread(Watcher, WatcherMain, this, platform::WorkerStackBytes)) {
      Failure = Fault::Memory;
      return false;
    }
  } else {
    if (Kind == platform::ReadAtKind::Stream) {
      // Read once, in order: the index reads a copy of it.
      StreamHandle = Opened;
      int Why = 0;
      Handle.store(platform::CreateUnnamedFile(Start_.CopyFolder, Why));
      if (Handle.load() < 0) {
        Failure = Fault::Memory;
        Reason = "cannot make the copy of the input in " + Start_.CopyFolder + ": " +
                 platform::SystemErrorText(Why);
        return false;
      }
    }
    const FeedSource Source = Kind == platform::ReadAtKind::Stream ? FeedSource::Stream : FeedSource::Device;
    FeederUp = true;
    if (!Feed.Start(Source, StreamHandle >= 0 ? StreamHandle : Handle.load(), Handle.load(), SkipMark,
                    Start_.Post)) {
      Failure = Fault::Memory;
      return false;
    }
  }
  if (!platform::StartThread(Searcher, SearcherMain, this, platform::WorkerStackBytes)) {
    Failure = Fault::Memory;
    return false;
  }
  return true;
}

void IndexSource::BuildEnded(void* Self) {
  IndexSource& S = *static_cast<IndexSource*>(Self);
  if (S.Kind != platform::ReadAtKind::File) {
    S.Tell();
    return;
  }
  platform::Held Guard(S.WatchLock);
  S.BuildOver = true;
  platform::WakeAll(S.WatchMoved);
}

void IndexSource::FirstScreenIn(void* Self) { static_cast<IndexSource*>(Self)->Tell(); }

// At a build's end: a file cut short while it was indexed is indexed again from its start; one
// that grew is indexed on to its new end.
void IndexSource::AfterBuild() {
  const LineIndexProgress Progress = Index.Progress();
  if (!Progress.Done) return;
  if (Progress.Result == IndexResult::Truncated) {
    Restart();
  } else if (Progress.Result == IndexResult::Ok && Progress.IndexedEnd != CheckedEnd) {
    CheckedEnd = Progress.IndexedEnd;
    if (Index.Refresh() == IndexResult::Truncated) Restart();
  }
}

// For a followed file: indexes on to its new end, or from its start when it got shorter than what
// was indexed or another file took its name (then that one).
void IndexSource::LookAtFollowedFile() {
  if (!Start_.FromStandardInput && !platform::NamesHandle(Start_.Path, Handle.load())) {
    // A log rotated: the file now under the name is followed from its start. Until one is there,
    // the old file is kept.
    const int Renamed = platform::OpenForReadAt(Start_.Path);
    (void)platform::IoResult();
    if (Renamed >= 0 && platform::KindOfHandle(Renamed) == platform::ReadAtKind::File) {
      platform::CloseReadAt(Retired);
      Retired = Handle.exchange(Renamed);
      Restart();
      return;
    }
    platform::CloseReadAt(Renamed);
  }
  if (Index.Refresh() == IndexResult::Truncated) Restart();
}

void* IndexSource::Watch() {
  int64_t LastTold_us = 0;
  for (;;) {
    const bool Building = !Index.Progress().Done;
    const bool Looking = Following.load();
    bool Ended;
    {
      platform::Held Guard(WatchLock);
      if (Building || Looking) {
        (void)platform::WaitUntil(WatchMoved, Guard, platform::MonotonicNow_us() + LookEvery_us);
      } else {
        while (!BuildOver && !WatcherEnds && !Following.load()) platform::Wait(WatchMoved, Guard);
      }
      if (WatcherEnds) return nullptr;
      Ended = BuildOver;
      BuildOver = false;
    }
    if (Ended) {
      AfterBuild();
      Tell();
      LastTold_us = platform::MonotonicNow_us();
      continue;
    }
    if (Following.load() && Index.Progress().Done) LookAtFollowedFile();
    const int64_t Now_us = platform::MonotonicNow_us();
    if (Building && Now_us - LastTold_us >= LookEvery_us) {
      LastTold_us = Now_us;
      Tell();
    }
  }
}

void* IndexSource::Search() {
  const bool Ready = Index.StartEveryThread() == IndexResult::Ok && Finder.SetUp();
  FindUp = Ready;
  {
    platform::Held Guard(SearchLock);
    SearcherReadiness = Ready ? Readiness::Ready : Readiness::Failed;
    platform::WakeAll(SearchMoved);
  }
  if (!Ready) {
    Failed(Fault::Memory);
    Tell();
    return nullptr;
  }
  for (;;) {
    FileFindRequest Request;
    FindText Text;
    {
      platform::Held Guard(SearchLock);
      while (!SearchAsked && !SearcherEnds) platform::Wait(SearchMoved, Guard);
      if (SearcherEnds) return nullptr;
      SearchAsked = false;
      Request = Asked;
      Text = AskedText;
    }
    FileFindMatch Match = Finder.Find(Request, Text);
    // The find reads the file itself and may find a match beyond what is indexed so far: its line
    // is known once the index gets there.
    uint32_t Line = 0;
    while (Match.Result == FileFindResult::Found) {
      const IndexResult Result =
          Index.LineOfOffset(static_cast<uint64_t>(Match.LineStart), Line, WaitMode::NoWait);
      if (Result == IndexResult::Ok) break;
      if (Result != IndexResult::NotYet) {
        Match.Result =
            Result == IndexResult::ReadError ? FileFindResult::ReadError : FileFindResult::NotFound;
      } else if (SearchStop.load()) {
        Match.Result = FileFindResult::Stopped;
      } else {
        (void)Index.WaitBuild(IndexWait_ms);
      }
    }
    {
      platform::Held Guard(SearchLock);
      Found = Match;
      FoundLine = Line;
      SearchOver = true;
      platform::WakeAll(SearchMoved);
    }
    Tell();
  }
}

void IndexSource::AwaitSearcherStart() {
  platform::Held Guard(SearchLock);
  while (Searcher.Running && SearcherReadiness == Readiness::Starting) platform::Wait(SearchMoved, Guard);
}

SourceNews IndexSource::Look() {
  SourceNews News;
  LineIndexProgress Progress = Index.Progress();
  FeedNews Fed;
  if (Kind != platform::ReadAtKind::File) {
    Fed = Feed.TakeNews();
    if (Fed.Failure == FeedFailure::Write && Reason_.empty()) {
      Reason_ = "cannot write the copy of the input in " + Start_.CopyFolder + ": " +
                platform::SystemErrorText(Fed.Reason);
      Failed(Fault::WriteSwap);
    }
    if (Fed.Failure == FeedFailure::Read) Failed(Fault::ReadFile);
    // Until the input ends, there may be more of its last line.
    Progress.Done = Progress.Done && Fed.Ended;
    News.Waiting = Fed.Waiting;
    News.Bytes = Kind == platform::ReadAtKind::Stream ? Fed.Bytes : Progress.IndexedEnd;
  } else {
    News.Bytes = Progress.IndexedEnd;
  }
  if (Progress.Done && Progress.Result == IndexResult::ReadError) Failed(Fault::ReadFile);
  News.Lines = Progress.Lines;
  News.Restarts = Restarts.load();
  // The index's end moves with every chunk put together: that is each change a view can see.
  News.Changes =
      static_cast<uint32_t>(Progress.IndexedEnd ^ (Progress.IndexedEnd >> 32)) ^ (News.Restarts << 24);
  News.LastInPart = !Progress.Done;
  News.Done = Progress.Done;
  News.Cut = News.Full = Progress.Done && Progress.Result == IndexResult::Cut;
  News.Following = Following.load();
  News.Failure = static_cast<Fault>(FirstFailure.load());
  News.Started_us = Started_us.load();
  if (!Progress.Done && !News.Waiting) News.Doing = Work::Indexing;
  if (Kind == platform::ReadAtKind::File) {
    const uint64_t Size = SizeAtStart.load();
    const uint64_t Percent = Progress.Done || Size == 0 ? 100 : Progress.IndexedEnd * 100 / Size;
    News.Percent = Percent > 99 && !Progress.Done ? 99 : static_cast<int>(Percent);
  }
  return News;
}

RowText IndexSource::Characters(uint32_t Line, int64_t Column, size_t Max) {
  RowText Text;
  const uint32_t Generation = Restarts.load();
  if (Generation != RestartsSeen) {
    Wide.ForgetKeptPositions();
    RestartsSeen = Generation;
  }
  if (Max > MaxRowCharacters) Max = MaxRowCharacters;
  size_t Count = 0;
  bool More = false;
  const IndexResult Read = Wide.LineCharacters(Line, static_cast<uint64_t>(Column < 1 ? 1 : Column),
                                               Start_.Encoding, Row, Max, Count, More);
  if (Read == IndexResult::ReadError) {
    Text.Failure = Fault::ReadFile;
    return Text;
  }
  if (Read != IndexResult::Ok) return Text;
  Text.Chars = Row;
  Text.Count = Count;
  Text.More = More;
  return Text;
}

void IndexSource::StartFind(const FindRequest& Request) {
  AwaitSearcherStart();
  FindAsked = true;
  FileFindRequest Find;
  uint64_t From = 0;
  if (Request.From >= 1 && Index.LineStart(Request.From, From) != IndexResult::Ok) From = 0;
  Find.Handle = Handle.load();
  Find.Start = static_cast<int64_t>(From);
  // All of the file, not only what is indexed so far; a device's size is what has been read.
  const int64_t Indexed = static_cast<int64_t>(Index.Progress().IndexedEnd);
  const int64_t Size = Kind == platform::ReadAtKind::Device ? -1 : platform::HandleSize(Find.Handle);
  Find.End = Size > Indexed ? Size : Indexed;
  Find.Forward = Request.Forward;
  Find.Encoding = Start_.Encoding;
  Find.SkipByteOrderMark = SkipMark;
  Find.Stop = &SearchStop;
  SearchStop.store(false);
  platform::Held Guard(SearchLock);
  if (SearcherReadiness != Readiness::Ready) return;
  Asked = Find;
  AskedText = Request.Text;
  Found = FileFindMatch{};
  SearchStartedAt_us = platform::MonotonicNow_us();
  SearchOver = false;
  SearchAsked = true;
  platform::WakeAll(SearchMoved);
}

FindOutcome IndexSource::LookAtFind() {
  FindOutcome Outcome;
  if (!FindAsked) return Outcome;
  FileFindMatch Result;
  uint32_t Line;
  {
    platform::Held Guard(SearchLock);
    if (SearcherReadiness == Readiness::Failed) {
      Outcome.State = FindState::NotFound;
      Outcome.Failure = Fault::Memory;
      return Outcome;
    }
    if (!SearchOver) {
      const int64_t Whole = Asked.End > 0 ? Asked.End : 1;
      const int64_t Done = Finder.Progress() * 100 / Whole;
      Outcome.State = FindState::Running;
      Outcome.Percent = Done > 99 ? 99 : static_cast<int>(Done);
      Outcome.Started_us = SearchStartedAt_us;
      return Outcome;
    }
    Result = Found;
    Line = FoundLine;
  }
  switch (Result.Result) {
    case FileFindResult::Found:
      Outcome.State = FindState::Found;
      Outcome.Line = Line;
      Outcome.Column = Result.Column;
      break;
    case FileFindResult::ReadError:
      Outcome.State = FindState::NotFound;
      Outcome.Failure = Fault::ReadFile;
      break;
    case FileFindResult::NotSetUp:
      Outcome.State = FindState::NotFound;
      Outcome.Failure = Fault::Memory;
      break;
    case FileFindResult::Stopped:
      Outcome.State = FindState::Idle;
      break;
    case FileFindResult::NotFound:
      Outcome.State = FindState::NotFound;
      break;
  }
  return Outcome;
}

void IndexSource::StopFind() {
  SearchStop.store(true);
  platform::Held Guard(SearchLock);
  while (!SearchOver) platform::Wait(SearchMoved, Guard);
}

void IndexSource::SetFollowing(bool On) {
  Following.store(On);
  platform::Held Guard(WatchLock);
  platform::WakeAll(WatchMoved);
}

const uint8_t* IndexSource::NextPrintBlock(size_t& Count, Fault& Failure) {
  Count = 0;
  Failure = Fault::None;
  const uint64_t End = Index.Progress().IndexedEnd;
  if (PrintBuffer == nullptr || PrintAt >= End) return nullptr;
  const size_t Want = End - PrintAt < PrintBlockBytes ? static_cast<size_t>(End - PrintAt) : PrintBlockBytes;
  const int64_t Got = platform::ReadAt(Handle.load(), PrintBuffer, Want, PrintAt);
  if (Got < 0) {
    Failure = Fault::ReadFile;
    return nullptr;
  }
  if (Got == 0) return nullptr;
  PrintAt += static_cast<uint64_t>(Got);
  Count = static_cast<size_t>(Got);
  return PrintBuffer;
}

void IndexSource::Stop() {
  if (Searcher.Running) {
    StopFind();
    {
      platform::Held Guard(SearchLock);
      SearcherEnds = true;
      platform::WakeAll(SearchMoved);
    }
    platform::JoinThread(Searcher);
  }
  if (Watcher.Running) {
    {
      platform::Held Guard(WatchLock);
      WatcherEnds = true;
      platform::WakeAll(WatchMoved);
    }
    platform::JoinThread(Watcher);
  }
  if (FeederUp) Feed.Stop();
  FeederUp = false;
  if (FindUp) Finder.End();
  FindUp = false;
  if (IndexUp) {
    Index.WakeAtBuildEnd({});
    Index.End();
  }
  IndexUp = false;
  platform::CloseReadAt(Handle.exchange(-1));
  platform::CloseReadAt(StreamHandle);
  platform::CloseReadAt(Retired);
  StreamHandle = Retired = -1;
  platform::Release(PrintBuffer, PrintBlockBytes);
  PrintBuffer = nullptr;
}

}  // namespace

std::unique_ptr<LineSource> StartIndexSource(const IndexStart& Start, Fault& Failure, std::string& Reason) {
  std::unique_ptr<IndexSource> Source(new (std::nothrow) IndexSource(Start));
  if (Source == nullptr) {
    Failure = Fault::Memory;
    Reason.clear();
    return nullptr;
  }
  if (!Source->Begin(Failure, Reason)) return nullptr;
  return Source;
}

}  // namespace lines
