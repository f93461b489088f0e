#include "lister/wholefile.h"

#include <atomic>
#include <string_view>

#include "lines/feeder.h"
#include "lines/filefind.h"
#include "lines/lineindex.h"
#include "lines/widetext.h"
#include "lister/endings.h"
#include "lister/state.h"
#include "platform/graph/graph.h"
#include "platform/input/input.h"
#include "platform/os/console.h"
#include "platform/os/readat.h"
#include "platform/os/status.h"
#include "platform/os/thread.h"

namespace lister {

using namespace lines;

bool WholeFile = false;

namespace {

constexpr int Cell_px = 8;
// How long the searcher waits for the index at a time before it looks at the stop again.
constexpr int IndexWait_ms = 5;
// The widest screen a terminal gives, in characters; a row never shows more.
constexpr size_t MaxRowCharacters = 1024;

int Handle = -1;  // what the index and the find read, open for the run
platform::ReadAtKind Kind = platform::ReadAtKind::File;
int StreamHandle = -1;  // a stream's own descriptor, copied to Handle
std::string FileName;   // the file's path, looked at while it is followed; empty for standard input
std::string CopyFolder;
LoadNews Started;
uint64_t SizeAtStart = 0;
uint64_t CheckedEnd = 0;  // the indexed end at which the file's size was last looked at
bool RowsGoOn = false;
uint8_t Row[MaxRowCharacters];

// Ends the program for a copy of a stream that could not be made or written, with the reason.
[[noreturn]] void CopyFailed(const char* What, int Reason, std::string_view Message) {
  graph::RestoreCrtMode();
  platform::WriteErrorLine(std::string("quilby: cannot ") + What + " the copy of the input in " + CopyFolder +
                           ": " + platform::SystemErrorText(Reason));
  FatalError(Message);
}

// The index from the start of the file as it is now.
void IndexFromStart() {
  ForgetKeptPositions();
  const int64_t Size = platform::HandleSize(Handle);
  SizeAtStart = Size > 0 ? static_cast<uint64_t>(Size) : 0;
  CheckedEnd = 0;
  const IndexResult Begun = StartLineIndex(Handle, FileEncoding == TextEncoding::Utf8);
  if (Begun == IndexResult::ReadError) FatalError(MsgReadFile);
  if (Begun != IndexResult::Ok) FatalError(MsgInsufficientMemory);
}

}  // namespace

namespace {

// The searcher's thread and what it is asked, under SearchLock.
platform::Thread Searcher;
platform::Lock SearchLock;
platform::Condition SearchMoved;
bool SearchAsked = false;
bool SearchOver = true;
bool SearcherEnds = false;
FileFindRequest Asked;
FindText AskedText;
FileFindMatch Found;
uint32_t FoundLine = 0;  // the line of Found, once the index has it
std::atomic<bool> SearchStop{false};
int64_t SearchStartedAt_us = 0;

// The searcher's start, done on its own thread so that the program's goes on meanwhile: the
// index's build threads and the search's threads and buffers. Under SearchLock.
enum class Readiness : uint8_t { Starting, Ready, Failed };
Readiness SearcherReadiness = Readiness::Starting;

void* SearcherMain(void*) {
  const bool Started = StartEveryLineIndexThread() == IndexResult::Ok && SetUpFileFind();
  {
    platform::Held Guard(SearchLock);
    SearcherReadiness = Started ? Readiness::Ready : Readiness::Failed;
    platform::WakeAll(SearchMoved);
  }
  if (!Started) {
    platform::WakeInput();  // the program hears of it at its next look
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
    FileFindMatch Match = FindInFile(Request, Text);
    // The search reads the file itself and may find a match beyond what is indexed so far: its
    // line is known once the index gets there, which a key may not wait for.
    uint32_t Line = 0;
    while (Match.Result == FileFindResult::Found) {
      const IndexResult Result = LineOfOffset(static_cast<uint64_t>(Match.LineStart), Line, WaitMode::NoWait);
      if (Result == IndexResult::Ok) break;
      if (Result != IndexResult::NotYet) {
        Match.Result =
            Result == IndexResult::ReadError ? FileFindResult::ReadError : FileFindResult::NotFound;
      } else if (SearchStop.load()) {
        Match.Result = FileFindResult::Stopped;
      } else {
        (void)WaitLineIndex(IndexWait_ms);
      }
    }
    {
      platform::Held Guard(SearchLock);
      Found = Match;
      FoundLine = Line;
      SearchOver = true;
      platform::WakeAll(SearchMoved);
    }
    platform::WakeInput();  // the program thread waits for keys meanwhile
  }
}

// Starts the searcher's thread (one thread here; it starts the others).
void StartSearcher() {
  if (Searcher.Running) return;
  SearcherEnds = false;
  SearcherReadiness = Readiness::Starting;
  if (!platform::StartThread(Searcher, SearcherMain, nullptr, platform::WorkerStackBytes))
    FatalError(MsgInsufficientMemory);
}

}  // namespace

void StartWholeFile(const std::string& Name, bool FromStandardInput, const std::string& Folder) {
  ViewState.FirstColumn = 1;
  ViewState.TopLine = 1;
  ViewState.LineCount = 0;
  MarkerTable = {};
  FileName = FromStandardInput ? std::string() : Name;
  CopyFolder = Folder.empty() ? std::string(".") : Folder;
  (void)platform::IoResult();
  Handle = FromStandardInput ? platform::DuplicateStandardInput() : platform::OpenForReadAt(Name);
  if (Handle < 0 || platform::IoResult() != 0) FatalError(MsgOpenFile);
  if (platform::HandleSize(Handle) < 0) FatalError(MsgReadFile);
  Kind = platform::KindOfHandle(Handle);
  // Standard input from a file that was read partly starts where it stands, as a stream does.
  if (FromStandardInput && Kind == platform::ReadAtKind::File && platform::HandleOffset(Handle) > 0)
    Kind = platform::ReadAtKind::Stream;
  // The start indexes a file's first few KB itself, which mostly hold the first screen's lines,
  // so that the screen needs no other thread; the build's threads are started by the searcher's
  // (StartSearcher), beside the first screen, not by this one before it. When the lines are not
  // there, the build is needed at once, and the view waits for them with the keys and hears of
  // them as soon as they are indexed. An input that the feeder brings has its build's threads from
  // the set-up on.
  LineIndexSettings Settings;
  Settings.ThreadsLater = Kind == platform::ReadAtKind::File;
  if (SetUpLineIndex(Settings) != IndexResult::Ok) FatalError(MsgInsufficientMemory);
  const bool SkipMark = FileEncoding == TextEncoding::Utf8;
  if (Kind == platform::ReadAtKind::File) {
    IndexFromStart();
    if (WakeWhenIndexed(ViewState.RowsPerScreen, platform::WakeInput) &&
        StartEveryLineIndexThread() != IndexResult::Ok)
      FatalError(MsgInsufficientMemory);
  } else {
    ForgetKeptPositions();
    SizeAtStart = 0;
    if (Kind == platform::ReadAtKind::Stream) {
      // Read once, in order: the index reads a copy of it.
      StreamHandle = Handle;
      int Reason = 0;
      Handle = platform::CreateUnnamedFile(CopyFolder, Reason);
      if (Handle < 0) CopyFailed("make", Reason, MsgInsufficientMemory);
    }
    const FeedSource Source = Kind == platform::ReadAtKind::Stream ? FeedSource::Stream : FeedSource::Device;
    if (!StartFeeder(Source, StreamHandle >= 0 ? StreamHandle : Handle, Handle, SkipMark))
      FatalError(MsgInsufficientMemory);
  }
  Started = LoadNews{};
  static uint32_t Starts = 0;  // each start is a load of its own for the view
  Started.Load = ++Starts;
  Started.Started_us = platform::MonotonicNow_us();
  // The build's end shows at once (End keeps to the end until then, the row below tells of it),
  // not at the view's next look.
  WakeAtBuildEnd(platform::WakeInput);
  StartSearcher();
}

namespace {

// A searcher's start that failed ends the program; with Wait, a start still going on is waited for.
void CheckSearcherStart(bool Wait) {
  bool Failed;
  {
    platform::Held Guard(SearchLock);
    while (Wait && Searcher.Running && SearcherReadiness == Readiness::Starting)
      platform::Wait(SearchMoved, Guard);
    Failed = SearcherReadiness == Readiness::Failed;
  }
  if (Failed) FatalError(MsgInsufficientMemory);
}

}  // namespace

void AwaitWholeFileStart() { CheckSearcherStart(true); }

LoadNews WholeFileNews() {
  CheckSearcherStart(false);
  LineIndexProgress Progress = LineIndexProgressNow();
  FeedNews Feed;
  if (Kind == platform::ReadAtKind::File) {
    if (Progress.Done && Progress.Result == IndexResult::Truncated) {
      // Cut short while it was indexed.
      RestartWholeFile();
      Progress = LineIndexProgressNow();
    } else if (Progress.Done && Progress.Result == IndexResult::Ok && Progress.IndexedEnd != CheckedEnd) {
      // Grown while it was indexed: indexed on to its new end.
      CheckedEnd = Progress.IndexedEnd;
      if (RefreshLineIndex() == IndexResult::Truncated) RestartWholeFile();
      Progress = LineIndexProgressNow();
    }
  } else {
    Feed = TakeFeedNews();
    if (Feed.Failure == FeedFailure::Write) CopyFailed("write", Feed.Reason, MsgWriteSwap);
    // Until the input ends, there may be more of its last line.
    Progress.Done = Progress.Done && Feed.Ended;
  }
  LoadNews News = Started;
  News.Lines = Progress.Lines;
  // The index's count moves with every chunk put together: that is each change a view can see.
  News.Changes = static_cast<uint32_t>(Progress.IndexedEnd ^ (Progress.IndexedEnd >> 32));
  News.LastInPart = !Progress.Done;
  News.Ended = Progress.Done;
  News.Cut = Progress.Done && Progress.Result == IndexResult::Cut;
  News.Waiting = Feed.Waiting;
  if ((Progress.Done && Progress.Result == IndexResult::ReadError) || Feed.Failure == FeedFailure::Read)
    News.Failure = MsgReadFile;
  return News;
}

int WholeFileIndexedPercent() {
  if (Kind != platform::ReadAtKind::File) return -1;
  const LineIndexProgress Progress = LineIndexProgressNow();
  if (Progress.Done || SizeAtStart == 0) return 100;
  const uint64_t Percent = Progress.IndexedEnd * 100 / SizeAtStart;
  return Percent > 99 ? 99 : static_cast<int>(Percent);
}

bool WholeFileIsCopy() { return StreamHandle >= 0; }

size_t WholeFileBytes(uint64_t At, uint8_t* Out, size_t Max) {
  const uint64_t End = LineIndexProgressNow().IndexedEnd;
  if (At >= End) return 0;
  const int64_t Got = platform::ReadAt(Handle, Out, End - At < Max ? static_cast<size_t>(End - At) : Max, At);
  return Got > 0 ? static_cast<size_t>(Got) : 0;
}

uint64_t WholeFileBytesRead() {
  if (Kind == platform::ReadAtKind::Stream) return TakeFeedNews().Bytes;
  return LineIndexProgressNow().IndexedEnd;
}

void DrawWholeRow(uint8_t RowNumber) {
  if (RowNumber == 1) RowsGoOn = false;
  const uint32_t Line = ViewState.TopLine + (RowNumber - 1u);
  size_t Count = 0;
  if (Line != 0 && Line <= ViewState.LineCount) {
    // Row 1 starts at x 0, the later ones at x 1: as many characters as reach the edge.
    const size_t Columns = static_cast<size_t>((graph::GetMaxX() + 1) / Cell_px);
    const size_t Shown = Columns < MaxRowCharacters ? Columns : MaxRowCharacters;
    bool More = false;
    const IndexResult Read = LineCharacters(Line, static_cast<uint64_t>(ViewState.FirstColumn), FileEncoding,
                                            Row, Shown, Count, More);
    if (Read == IndexResult::ReadError) FatalError(MsgReadFile);
    if (Read != IndexResult::Ok) Count = 0;
    if (More) RowsGoOn = true;
  }
  const std::string_view Text(reinterpret_cast<const char*>(Row), Count);
  graph::OutText(Text);
  graph::MoveTo(1, graph::GetY() + graph::TextHeight(Text));
}

bool WholeRowsGoOn() { return RowsGoOn; }

void StartWholeSearch(const FindText& Text, uint32_t From, bool Forward) {
  AwaitWholeFileStart();
  FileFindRequest Request;
  uint64_t Start = 0;
  if (From >= 1 && LineStart(From, Start) != IndexResult::Ok) Start = 0;
  Request.Handle = Handle;
  Request.Start = static_cast<int64_t>(Start);
  // All of the file, not only what is indexed so far; a device's size is what has been read.
  const int64_t Indexed = static_cast<int64_t>(LineIndexProgressNow().IndexedEnd);
  const int64_t Size = Kind == platform::ReadAtKind::Device ? -1 : platform::HandleSize(Handle);
  Request.End = Size > Indexed ? Size : Indexed;
  Request.Forward = Forward;
  Request.Encoding = FileEncoding;
  Request.SkipByteOrderMark = FileEncoding == TextEncoding::Utf8;
  Request.Stop = &SearchStop;
  SearchStop.store(false);
  platform::Held Guard(SearchLock);
  Asked = Request;
  AskedText = Text;
  Found = FileFindMatch{};
  SearchStartedAt_us = platform::MonotonicNow_us();
  SearchOver = false;
  SearchAsked = true;
  platform::WakeAll(SearchMoved);
}

bool WholeSearchDone(FindMatch& Match) {
  FileFindMatch Result;
  uint32_t Line;
  {
    platform::Held Guard(SearchLock);
    if (!SearchOver) return false;
    Result = Found;
    Line = FoundLine;
  }
  Match = {};
  if (Result.Result == FileFindResult::ReadError) FatalError(MsgReadFile);
  if (Result.Result == FileFindResult::Found) Match = {Line, Result.Column};
  return true;
}

void StopWholeSearch() {
  SearchStop.store(true);
  platform::Held Guard(SearchLock);
  while (!SearchOver) platform::Wait(SearchMoved, Guard);
}

bool WholeSearchRuns(int& Percent, int64_t& Started_us) {
  int64_t Whole;
  {
    platform::Held Guard(SearchLock);
    if (SearchOver) return false;
    Whole = Asked.End > 0 ? Asked.End : 1;
    Started_us = SearchStartedAt_us;
  }
  const int64_t Done = FileFindProgress() * 100 / Whole;
  Percent = Done > 99 ? 99 : static_cast<int>(Done);
  return true;
}

size_t WholeLineCharacters(uint32_t Line, int64_t Column, uint8_t* Out, size_t Max) {
  size_t Count = 0;
  bool More = false;
  if (LineCharacters(Line, static_cast<uint64_t>(Column), FileEncoding, Out, Max, Count, More) !=
      IndexResult::Ok)
    return 0;
  return Count;
}

void RestartWholeFile() {
  IndexFromStart();
  ++Started.Restarts;
  Started.Started_us = platform::MonotonicNow_us();
}

void LookAtFollowedFile() {
  if (Kind != platform::ReadAtKind::File) return;  // the feeder brings what comes
  if (!FileName.empty() && !platform::NamesHandle(FileName, Handle)) {
    // Another file has taken the name (a log rotated): that one is followed from its start. Until
    // one is there, the old file is kept.
    const int Renamed = platform::OpenForReadAt(FileName);
    (void)platform::IoResult();
    if (Renamed >= 0 && platform::KindOfHandle(Renamed) == platform::ReadAtKind::File) {
      const int Old = Handle;
      Handle = Renamed;
      RestartWholeFile();
      platform::CloseReadAt(Old);
      return;
    }
    platform::CloseReadAt(Renamed);
  }
  if (RefreshLineIndex() == IndexResult::Truncated) RestartWholeFile();
}

void StopWholeFile() {
  if (!WholeFile) return;
  if (Searcher.Running) {
    StopWholeSearch();
    {
      platform::Held Guard(SearchLock);
      SearcherEnds = true;
      platform::WakeAll(SearchMoved);
    }
    platform::JoinThread(Searcher);
  }
  StopFeeder();
  EndFileFind();
  EndLineIndex();
  platform::CloseReadAt(Handle);
  platform::CloseReadAt(StreamHandle);
  Handle = StreamHandle = -1;
}

}  // namespace lister
