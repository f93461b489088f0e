#include "lines/indexsource.h"

#include <atomic>
#include <new>

#include "lines/feeder.h"
#include "lines/filefind.h"
#include "lines/lineindex.h"
#include "lines/widetext.h"
#include "platform/os/bytereader.h"
#include "platform/os/memory.h"
#include "platform/os/readat.h"
#include "platform/os/status.h"
#include "platform/os/thread.h"

namespace lines {
namespace {

// Progress is news at most this often; a build's end, the first screen and a pause at once.
constexpr int64_t NewsEvery_us = 100000;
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
  void StartMarking(const MarkRequest& Request) override;
  FindOutcome LookAtMarking() override;
  void StopMarking() override { StopFind(); }
  bool LineAtShare(int Percent, uint32_t& Line) override;
  void SetFollowing(bool On) override;
  bool PrintsByName() const override {
    return !Start_.FromStandardInput && Kind != platform::ReadAtKind::Stream;
  }
  void RewindPrint() override { Program.PrintAt = 0; }
  const uint8_t* NextPrintBlock(size_t& Count, Fault& Failure) override;
  const uint8_t* LinePrintPiece(uint32_t Line, uint64_t& Done, size_t& Count, Fault& Failure) override;
  std::string FaultReason() const override { return Program.Reason; }
  void Stop() override;

 private:
  static void* SearcherMain(void* Self) { return static_cast<IndexSource*>(Self)->Search(); }
  static void BuildEnded(void* Self);
  static void Progressed(void* Self);
  static void FirstScreenIn(void* Self);
  static void FeedCame(void* Self, bool Now);
  void* Search();
  // Hands a run's lines on to whoever asked for them, with news for the program's thread.
  struct MarkRelay {
    IndexSource* Source;
    LineMarks To;
    bool First;
  };
  static void RelayMarks(void* Context, uint32_t FirstLine, uint32_t Count, const uint64_t* Bits,
                         MarkPlace Next) {
    MarkRelay& R = *static_cast<MarkRelay*>(Context);
    R.To.Take(R.To.Context, FirstLine, Count, Bits, Next);
    R.Source->Tell(R.First);
    R.First = false;
  }
  void Tell(bool Now);
  void Moved();
  bool AwaitMove(uint64_t Seen);
  IndexResult LineOfMatch(uint64_t Offset, uint32_t& Line);
  bool MayGrow(uint64_t& Copied);
  void AwaitSearcherStart();
  void Ask(uint64_t From, const FindText& Text, bool Forward, bool Marking, const MarkRequest* Marks);
  // How the searcher's last task stands: false while it runs (Outcome says how far), else its result.
  bool TaskOver(FindOutcome& Outcome, FileFindMatch& Result, uint32_t& Line, uint32_t& Generation);
  void Failed(Fault Failure);

  // Fixed once started.
  IndexStart Start_;
  platform::ReadAtKind Kind = platform::ReadAtKind::File;
  int OpenedHandle = -1;  // the input as opened
  int CopyHandle = -1;    // a stream's copy, which the index reads
  bool SkipMark = false;
  bool IndexUp = false, FindUp = false, FeederUp = false;

  // The source's parts: the index, what grows it from a stream or a device, the find through the
  // file and the rows' kept positions (the program thread's own).
  LineIndex Index;
  Feeder Feed{Index};
  FileFind Finder;
  WideText Wide{Index};

  std::atomic<int> FirstFailure{static_cast<int>(Fault::None)};
  std::atomic<bool> Following{false};
  std::atomic<int64_t> LastNews_us{0};

  // The program thread's own.
  struct ProgramOwn {
    std::string Reason;
    uint8_t Row[MaxRowCharacters] = {};
    CharColours RowColours[MaxRowCharacters];
    uint8_t* PrintBuffer = nullptr;
    uint64_t PrintAt = 0;
    bool FindAsked = false;
  };
  ProgramOwn Program;

  // Every move of the index or the feed counts one, under MoveLock: a wait for the index's lines
  // or the input's bytes waits for the next.
  platform::Lock MoveLock;
  platform::Condition MoveCame;
  uint64_t Moves = 0;

  // The searcher's thread, and what it is asked and answers, shared under SearchLock.
  enum class Readiness : uint8_t { Starting, Ready, Failed };
  struct SearchShared {
    Readiness Start = Readiness::Starting;
    bool Asked = false;
    bool Over = true;
    bool Ends = false;
    FileFindRequest Request;
    FindText Text;
    bool Marking = false;  // every matching line to Marks, from MarkLine on
    LineMarks Marks;
    uint32_t MarkLine = 1;
    FileFindMatch Found;
    uint32_t FoundLine = 0;
    uint32_t FoundGeneration = 0;  // the index's start when the find began
    int64_t Started_us = 0;
  };
  platform::Thread Searcher;
  platform::Lock SearchLock;
  platform::Condition SearchMoved;
  SearchShared Searching;
  std::atomic<bool> SearchStop{false};
};

void IndexSource::Failed(Fault Failure) {
  int None = static_cast<int>(Fault::None);
  (void)FirstFailure.compare_exchange_strong(None, static_cast<int>(Failure));
}

bool IndexSource::Begin(Fault& Failure, std::string& Reason) {
  Failure = Fault::None;
  Reason.clear();
  (void)platform::IoResult();
  const int Opened =
      Start_.FromStandardInput ? platform::DuplicateStandardInput() : platform::OpenForReadAt(Start_.Path);
  OpenedHandle = Opened;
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
  // A compressed file's text is had only by reading it in order.
  if (Kind == platform::ReadAtKind::File && !Start_.AsBytes &&
      platform::CompressionOfFile(Opened, platform::HandleOffset(Opened)) != platform::Compression::None)
    Kind = platform::ReadAtKind::Stream;
  SkipMark = Start_.Encoding == TextEncoding::Utf8;
  Program.PrintBuffer = static_cast<uint8_t*>(platform::Allocate(PrintBlockBytes));
  if (Program.PrintBuffer == nullptr) {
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
  if (!Index.Listen({BuildEnded, this}, {Progressed, this})) {
    Failure = Fault::Memory;
    return false;
  }
  const FeedWake Told{FeedCame, this};
  if (Kind == platform::ReadAtKind::File) {
    const IndexResult Begun =
        Feed.StartFile(Opened, Start_.FromStandardInput ? std::string() : Start_.Path, SkipMark, Told);
    FeederUp = true;
    if (Begun != IndexResult::Ok) {
      Failure = Begun == IndexResult::ReadError ? Fault::ReadFile : Fault::Memory;
      return false;
    }
    // Lines the start did not reach are needed at once: the build's threads start here then.
    if (Index.WakeWhenIndexed(Start_.RowsPerScreen, {FirstScreenIn, this}) &&
        Index.StartEveryThread() != IndexResult::Ok) {
      Failure = Fault::Memory;
      return false;
    }
  } else {
    int Copy = -1;
    if (Kind == platform::ReadAtKind::Stream) {
      // Read once, in order: the index reads a copy of it.
      int Why = 0;
      Copy = platform::CreateUnnamedFile(Start_.CopyFolder, Why);
      if (Copy < 0) {
        Failure = Fault::Memory;
        Reason = "cannot make the copy of the input in " + Start_.CopyFolder + ": " +
                 platform::SystemErrorText(Why);
        return false;
      }
      CopyHandle = Copy;
    }
    const FeedSource Source = Kind == platform::ReadAtKind::Stream ? FeedSource::Stream : FeedSource::Device;
    FeederUp = true;
    if (!Feed.Start(Source, Opened, Copy, SkipMark, Start_.AsBytes, Told)) {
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

// On a build thread with the index's lock held: these only signal.
void IndexSource::BuildEnded(void* Self) {
  IndexSource& S = *static_cast<IndexSource*>(Self);
  S.Moved();
  S.Tell(true);
}

void IndexSource::Progressed(void* Self) {
  IndexSource& S = *static_cast<IndexSource*>(Self);
  S.Moved();
  S.Tell(false);
}

void IndexSource::FirstScreenIn(void* Self) { static_cast<IndexSource*>(Self)->Tell(true); }

void IndexSource::FeedCame(void* Self, bool Now) {
  IndexSource& S = *static_cast<IndexSource*>(Self);
  S.Moved();
  S.Tell(Now);
}

// Tells the program's thread; progress at most every NewsEvery_us.
void IndexSource::Tell(bool Now) {
  if (Start_.Post == nullptr) return;
  const int64_t Now_us = platform::MonotonicNow_us();
  int64_t Last_us = LastNews_us.load();
  if (Now) {
    LastNews_us.store(Now_us);
  } else if (Now_us - Last_us < NewsEvery_us || !LastNews_us.compare_exchange_strong(Last_us, Now_us)) {
    return;
  }
  Start_.Post();
}

void IndexSource::Moved() {
  platform::Held Guard(MoveLock);
  ++Moves;
  platform::WakeAll(MoveCame);
}

// Waits for a move after the count Seen; false when the find is stopped first.
bool IndexSource::AwaitMove(uint64_t Seen) {
  platform::Held Guard(MoveLock);
  while (Moves == Seen && !SearchStop.load()) platform::Wait(MoveCame, Guard);
  return !SearchStop.load();
}

// For a stream not yet ended: true, with what has been copied so far in Copied (also when false).
bool IndexSource::MayGrow(uint64_t& Copied) {
  Copied = 0;
  if (Kind != platform::ReadAtKind::Stream) return false;
  const FeedNews Fed = Feed.TakeNews();
  Copied = Fed.Bytes;
  return !Fed.Ended && Fed.Failure == FeedFailure::None;
}

// The line of a match at Offset, which the find read from the file itself and may lie beyond what
// is indexed so far: waits until the index gets there, also when a build has ended while the
// feeder has copied more. NotYet when the find is stopped first.
IndexResult IndexSource::LineOfMatch(uint64_t Offset, uint32_t& Line) {
  for (;;) {
    uint64_t Seen;
    {
      platform::Held Guard(MoveLock);
      Seen = Moves;
    }
    const IndexResult Result = Index.LineOfOffset(Offset, Line, WaitMode::NoWait);
    if (Result == IndexResult::NoLine) {
      // Past the index once its build has ended: a stream's copy may hold more, which the feeder
      // is to index; a file's index goes no further until it is looked at again.
      if (Kind != platform::ReadAtKind::Stream) return Result;
      const FeedNews Fed = Feed.TakeNews();
      if (Offset >= Fed.Bytes || Fed.Failure != FeedFailure::None ||
          Index.Progress().Result != IndexResult::Ok)
        return Result;
    } else if (Result != IndexResult::NotYet) {
      return Result;
    }
    if (!AwaitMove(Seen)) return IndexResult::NotYet;
  }
}

void* IndexSource::Search() {
  const bool Ready = Index.StartEveryThread() == IndexResult::Ok && Finder.SetUp();
  FindUp = Ready;
  {
    platform::Held Guard(SearchLock);
    Searching.Start = Ready ? Readiness::Ready : Readiness::Failed;
    platform::WakeAll(SearchMoved);
  }
  if (!Ready) {
    Failed(Fault::Memory);
    Tell(true);
    return nullptr;
  }
  for (;;) {
    FileFindRequest Request;
    FindText Text;
    bool Marking;
    LineMarks Marks;
    uint32_t MarkLine;
    {
      platform::Held Guard(SearchLock);
      while (!Searching.Asked && !Searching.Ends) platform::Wait(SearchMoved, Guard);
      if (Searching.Ends) return nullptr;
      Searching.Asked = false;
      Request = Searching.Request;
      Text = Searching.Text;
      Marking = Searching.Marking;
      Marks = Searching.Marks;
      MarkLine = Searching.MarkLine;
    }
    if (Marking) {
      // What comes later is marked by a later run, from where this one leaves off. The program's
      // thread hears of the first lines at once and of more as progress; of the end at once.
      MarkRelay Relay{this, Marks, true};
      const FileFindMatch Marked = Finder.MarkLines(Request, Text, MarkLine, {RelayMarks, &Relay});
      {
        platform::Held Guard(SearchLock);
        Searching.Found = Marked;
        Searching.FoundLine = 0;
        Searching.Over = true;
        platform::WakeAll(SearchMoved);
      }
      Tell(true);
      continue;
    }
    const uint32_t Generation = Index.Generation();
    FileFindMatch Match = Finder.Find(Request, Text);
    // Nothing holds the text, but a stream not yet ended may bring it: the find looks in what
    // comes, from the start of the last line it looked at, which may have grown.
    while (Match.Result == FileFindResult::NotFound) {
      uint64_t Seen;
      {
        platform::Held Guard(MoveLock);
        Seen = Moves;
      }
      uint64_t Copied = 0;
      const bool More = MayGrow(Copied);
      if (Copied > static_cast<uint64_t>(Request.End)) {
        uint32_t Last = 0;
        uint64_t From = 0;
        if (Request.End > 0) {
          const IndexResult Result = LineOfMatch(static_cast<uint64_t>(Request.End) - 1, Last);
          if (Result == IndexResult::NotYet) {
            Match.Result = FileFindResult::Stopped;
            break;
          }
          if (Result != IndexResult::Ok || Index.LineStart(Last, From, WaitMode::NoWait) != IndexResult::Ok) {
            Match.Result =
                Result == IndexResult::ReadError ? FileFindResult::ReadError : FileFindResult::NotFound;
            break;
          }
        }
        Request.Start = static_cast<int64_t>(From);
        Request.End = static_cast<int64_t>(Copied);
        Request.Wrap = false;
        Match = Finder.Find(Request, Text);
        continue;
      }
      if (!More) break;
      if (!AwaitMove(Seen)) {
        Match.Result = FileFindResult::Stopped;
        break;
      }
    }
    uint32_t Line = 0;
    if (Match.Result == FileFindResult::Found) {
      const IndexResult Result = LineOfMatch(static_cast<uint64_t>(Match.LineStart), Line);
      if (Result == IndexResult::NotYet) {
        Match.Result = FileFindResult::Stopped;
      } else if (Result != IndexResult::Ok) {
        Match.Result =
            Result == IndexResult::ReadError ? FileFindResult::ReadError : FileFindResult::NotFound;
      }
    }
    {
      platform::Held Guard(SearchLock);
      Searching.Found = Match;
      Searching.FoundLine = Line;
      Searching.FoundGeneration = Generation;
      Searching.Over = true;
      platform::WakeAll(SearchMoved);
    }
    Tell(true);
  }
}

void IndexSource::AwaitSearcherStart() {
  platform::Held Guard(SearchLock);
  while (Searcher.Running && Searching.Start == Readiness::Starting) platform::Wait(SearchMoved, Guard);
}

SourceNews IndexSource::Look() {
  SourceNews News;
  LineIndexProgress Progress = Index.Progress();
  const FeedNews Fed = Feed.TakeNews();
  if (Fed.Failure == FeedFailure::Write && Program.Reason.empty()) {
    Program.Reason = "cannot write the copy of the input in " + Start_.CopyFolder + ": " +
                     platform::SystemErrorText(Fed.Reason);
    Failed(Fault::WriteSwap);
  }
  if (Fed.Failure == FeedFailure::Read) Failed(Fault::ReadFile);
  if (Progress.Done && Progress.Result == IndexResult::ReadError) Failed(Fault::ReadFile);
  if (Kind != platform::ReadAtKind::File) {
    // Until the input ends, there may be more of its last line; a damaged stream gives no more,
    // though a followed file's feed goes on looking at it.
    Progress.Done = Progress.Done && (Fed.Ended || !Fed.Damage.empty());
    News.Waiting = Fed.Waiting;
  } else {
    // A file cut short, or whose reads end before its size, is being started again.
    Progress.Done =
        Progress.Done && Progress.Result != IndexResult::Truncated &&
        (!Fed.ReadsToEnd || Progress.InputEnded || Progress.Result != IndexResult::Ok) &&
        (Fed.ReadsToEnd || Progress.Result != IndexResult::Ok || Fed.LookedAtEnd == Progress.IndexedEnd);
  }
  News.Bytes = Kind == platform::ReadAtKind::Stream ? Fed.Bytes : Progress.IndexedEnd;
  News.Lines = Progress.Lines;
  News.Restarts = Fed.Restarts;
  // The index's end moves with every chunk put together: that is each change a view can see.
  News.Changes =
      static_cast<uint32_t>(Progress.IndexedEnd ^ (Progress.IndexedEnd >> 32)) ^ (News.Restarts << 24);
  News.LastInPart = !Progress.Done;
  News.Done = Progress.Done;
  News.Cut = News.Full = Progress.Done && Progress.Result == IndexResult::Cut;
  // Nothing comes after a damage: there is nothing to follow, as at a pipe's end.
  News.Following = Following.load() && Fed.Damage.empty();
  News.Failure = static_cast<Fault>(FirstFailure.load());
  News.Started_us = Fed.Started_us;
  News.Damage = Fed.Damage;
  News.DamagedAt = Fed.DamagedAt;
  if (!Progress.Done) News.Doing = Work::Indexing;
  if (Kind == platform::ReadAtKind::File && Fed.SizeAtStart > 0) {
    const uint64_t Percent = Progress.Done ? 100 : Progress.IndexedEnd * 100 / Fed.SizeAtStart;
    News.Percent = Percent > 99 && !Progress.Done ? 99 : static_cast<int>(Percent);
  }
  return News;
}

RowText IndexSource::Characters(uint32_t Line, int64_t Column, size_t Max) {
  RowText Text;
  if (Max > MaxRowCharacters) Max = MaxRowCharacters;
  size_t Count = 0;
  bool More = false;
  CharColours* const Colours = Start_.Colours ? Program.RowColours : nullptr;
  const IndexResult Read = Wide.LineCharacters(Line, static_cast<uint64_t>(Column < 1 ? 1 : Column),
                                               Start_.Encoding, Program.Row, Max, Count, More, Colours);
  if (Read == IndexResult::ReadError) {
    Text.Failure = Fault::ReadFile;
    return Text;
  }
  if (Read != IndexResult::Ok) return Text;
  Text.Chars = Program.Row;
  Text.Count = Count;
  Text.More = More;
  Text.Colours = Colours;
  return Text;
}

void IndexSource::Ask(uint64_t From, const FindText& Text, bool Forward, bool Marking,
                      const MarkRequest* Marks) {
  AwaitSearcherStart();
  Program.FindAsked = true;
  FileFindRequest Find;
  Find.Handle = Feed.Handle();
  Find.Start = static_cast<int64_t>(From);
  // All of the file, not only what is indexed so far; a device's size is what has been read.
  const int64_t Indexed = static_cast<int64_t>(Index.Progress().IndexedEnd);
  const int64_t Size = Kind == platform::ReadAtKind::Device ? -1 : platform::HandleSize(Find.Handle);
  Find.End = Size > Indexed ? Size : Indexed;
  Find.Forward = Forward;
  Find.Encoding = Start_.Encoding;
  Find.Colours = Start_.Colours;
  Find.SkipByteOrderMark = SkipMark;
  Find.Stop = &SearchStop;
  SearchStop.store(false);
  platform::Held Guard(SearchLock);
  if (Searching.Start != Readiness::Ready) return;
  Searching.Request = Find;
  Searching.Text = Text;
  Searching.Marking = Marking;
  if (Marks != nullptr) {
    Searching.Marks = Marks->Marks;
    Searching.MarkLine = Marks->From.Line;
  }
  Searching.Found = FileFindMatch{};
  Searching.Started_us = platform::MonotonicNow_us();
  Searching.Over = false;
  Searching.Asked = true;
  platform::WakeAll(SearchMoved);
}

void IndexSource::StartFind(const FindRequest& Request) {
  uint64_t From = 0;
  if (Request.From >= 1 && Index.LineStart(Request.From, From) != IndexResult::Ok) From = 0;
  Ask(From, Request.Text, Request.Forward, false, nullptr);
}

void IndexSource::StartMarking(const MarkRequest& Request) {
  Ask(Request.From.Offset, Request.Text, true, true, &Request);
}

bool IndexSource::TaskOver(FindOutcome& Outcome, FileFindMatch& Result, uint32_t& Line,
                           uint32_t& Generation) {
  Outcome = FindOutcome{};
  if (!Program.FindAsked) return false;
  platform::Held Guard(SearchLock);
  if (Searching.Start == Readiness::Failed) {
    Outcome.State = FindState::NotFound;
    Outcome.Failure = Fault::Memory;
    return false;
  }
  if (!Searching.Over) {
    // A find looks through the whole file, a run of marking from where it starts.
    const int64_t Looked = Searching.Request.End - (Searching.Marking ? Searching.Request.Start : 0);
    const int64_t Done = Finder.Progress() * 100 / (Looked > 0 ? Looked : 1);
    Outcome.State = FindState::Running;
    Outcome.Percent = Done > 99 ? 99 : static_cast<int>(Done);
    Outcome.Started_us = Searching.Started_us;
    return false;
  }
  Result = Searching.Found;
  Line = Searching.FoundLine;
  Generation = Searching.FoundGeneration;
  return true;
}

FindOutcome IndexSource::LookAtFind() {
  FindOutcome Outcome;
  FileFindMatch Result;
  uint32_t Line = 0, Generation = 0;
  if (!TaskOver(Outcome, Result, Line, Generation)) return Outcome;
  switch (Result.Result) {
    case FileFindResult::Found:
      Outcome.State = FindState::Found;
      Outcome.Line = Line;
      Outcome.Column = Result.Column;
      // The row of a match far into a long line is read from near it, not from the line's start.
      // A kept place holds the colours in force there, which the find does not know.
      if (Result.NearColumn > 1 && !Start_.Colours && Result.NearByte >= Result.LineStart)
        Wide.KeepPosition(Line, static_cast<uint64_t>(Result.NearColumn),
                          static_cast<uint64_t>(Result.NearByte - Result.LineStart), Generation);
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

FindOutcome IndexSource::LookAtMarking() { return LookAtFind(); }

void IndexSource::StopFind() {
  SearchStop.store(true);
  {
    platform::Held Guard(MoveLock);
    platform::WakeAll(MoveCame);
  }
  platform::Held Guard(SearchLock);
  while (!Searching.Over) platform::Wait(SearchMoved, Guard);
}

bool IndexSource::LineAtShare(int Percent, uint32_t& Line) {
  const int64_t Size = Kind == platform::ReadAtKind::Device ? -1 : platform::HandleSize(Feed.Handle());
  if (Size <= 0 || Percent < 0 || Percent > 99) return false;
  const uint64_t Offset = static_cast<uint64_t>(Size) * static_cast<uint64_t>(Percent) / 100;
  return Index.LineOfOffset(Offset, Line, WaitMode::NoWait) == IndexResult::Ok;
}

void IndexSource::SetFollowing(bool On) {
  Following.store(On);
  Feed.SetFollowing(On);
}

const uint8_t* IndexSource::NextPrintBlock(size_t& Count, Fault& Failure) {
  Count = 0;
  Failure = Fault::None;
  const uint64_t End = Index.Progress().IndexedEnd;
  if (Program.PrintBuffer == nullptr || Program.PrintAt >= End) return nullptr;
  const size_t Want =
      End - Program.PrintAt < PrintBlockBytes ? static_cast<size_t>(End - Program.PrintAt) : PrintBlockBytes;
  const int64_t Got = platform::ReadAt(Feed.Handle(), Program.PrintBuffer, Want, Program.PrintAt);
  if (Got < 0) {
    Failure = Fault::ReadFile;
    return nullptr;
  }
  if (Got == 0) return nullptr;
  Program.PrintAt += static_cast<uint64_t>(Got);
  Count = static_cast<size_t>(Got);
  return Program.PrintBuffer;
}

const uint8_t* IndexSource::LinePrintPiece(uint32_t Line, uint64_t& Done, size_t& Count, Fault& Failure) {
  Count = 0;
  Failure = Fault::None;
  const LineIndexProgress Progress = Index.Progress();
  uint64_t Begin = 0, End = Progress.IndexedEnd;
  if (Program.PrintBuffer == nullptr || Line == 0 || Line > Progress.Lines ||
      Index.LineStart(Line, Begin, WaitMode::NoWait) != IndexResult::Ok)
    return nullptr;
  if (Line < Progress.Lines && Index.LineStart(Line + 1, End, WaitMode::NoWait) != IndexResult::Ok)
    return nullptr;
  if (Begin + Done >= End) return nullptr;
  const uint64_t Left = End - (Begin + Done);
  const size_t Want = Left < PrintBlockBytes ? static_cast<size_t>(Left) : PrintBlockBytes;
  const int64_t Got = platform::ReadAt(Feed.Handle(), Program.PrintBuffer, Want, Begin + Done);
  if (Got < 0) {
    Failure = Fault::ReadFile;
    return nullptr;
  }
  if (Got == 0) return nullptr;
  Done += static_cast<uint64_t>(Got);
  Count = static_cast<size_t>(Got);
  return Program.PrintBuffer;
}

void IndexSource::Stop() {
  if (Searcher.Running) {
    StopFind();
    {
      platform::Held Guard(SearchLock);
      Searching.Ends = true;
      platform::WakeAll(SearchMoved);
    }
    platform::JoinThread(Searcher);
  }
  if (FeederUp) Feed.Stop();
  FeederUp = false;
  if (FindUp) Finder.End();
  FindUp = false;
  if (IndexUp) Index.End();
  IndexUp = false;
  platform::CloseReadAt(OpenedHandle);
  platform::CloseReadAt(CopyHandle);
  OpenedHandle = CopyHandle = -1;
  platform::Release(Program.PrintBuffer, PrintBlockBytes);
  Program.PrintBuffer = nullptr;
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
