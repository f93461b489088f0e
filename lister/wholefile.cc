#include "lister/wholefile.h"

#include <atomic>
#include <string_view>

#include "lister/endings.h"
#include "lister/filefind.h"
#include "lister/lineindex.h"
#include "lister/state.h"
#include "lister/widetext.h"
#include "platform/graph/graph.h"
#include "platform/input/input.h"
#include "platform/os/readat.h"
#include "platform/os/status.h"
#include "platform/os/thread.h"

namespace lister {

bool WholeFile = false;

namespace {

constexpr int Cell_px = 8;
// The widest screen a terminal gives, in characters; a row never shows more.
constexpr size_t MaxRowCharacters = 1024;

int Handle = -1;  // the file, open for the run
LoadNews Started;
uint64_t SizeAtStart = 0;
bool RowsGoOn = false;
uint8_t Row[MaxRowCharacters];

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
std::atomic<bool> SearchStop{false};
int64_t SearchStartedAt_us = 0;

void* SearcherMain(void*) {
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
    const FileFindMatch Match = FindInFile(Request, Text);
    {
      platform::Held Guard(SearchLock);
      Found = Match;
      SearchOver = true;
      platform::WakeAll(SearchMoved);
    }
    platform::WakeInput();  // the program thread waits for keys meanwhile
  }
}

}  // namespace

void StartWholeFile(const std::string& Name) {
  ViewState.FirstColumn = 1;
  ViewState.TopLine = 1;
  ViewState.LineCount = 0;
  MarkerTable = {};
  (void)platform::IoResult();
  Handle = platform::OpenForReadAt(Name);
  if (Handle < 0 || platform::IoResult() != 0) FatalError(MsgOpenFile);
  const int64_t Size = platform::HandleSize(Handle);
  if (Size < 0) FatalError(MsgReadFile);
  SizeAtStart = static_cast<uint64_t>(Size);
  // The start indexes the file's first few KB itself, which mostly hold the first screen's lines:
  // the build's threads then start once the screen is out, and neither their start nor their work
  // competes with it. When the lines are not there, the build is needed at once, and the view
  // waits for them with the keys and hears of them as soon as they are indexed.
  LineIndexSettings Settings;
  Settings.ThreadsLater = true;
  if (SetUpLineIndex(Settings) != IndexResult::Ok) FatalError(MsgInsufficientMemory);
  ForgetKeptPositions();
  const IndexResult Begun = StartLineIndex(Handle, FileEncoding == TextEncoding::Utf8);
  if (Begun == IndexResult::ReadError) FatalError(MsgReadFile);
  if (Begun != IndexResult::Ok) FatalError(MsgInsufficientMemory);
  if (WakeWhenIndexed(ViewState.RowsPerScreen, platform::WakeInput) &&
      StartEveryLineIndexThread() != IndexResult::Ok)
    FatalError(MsgInsufficientMemory);
  Started = LoadNews{};
  static uint32_t Starts = 0;  // each start is a load of its own for the view
  Started.Load = ++Starts;
  Started.Started_us = platform::MonotonicNow_us();
}

void FinishWholeFileStart() {
  if (StartEveryLineIndexThread() != IndexResult::Ok) FatalError(MsgInsufficientMemory);
  if (Searcher.Running) return;
  if (!SetUpFileFind()) FatalError(MsgInsufficientMemory);
  SearcherEnds = false;
  if (!platform::StartThread(Searcher, SearcherMain, nullptr)) FatalError(MsgInsufficientMemory);
}

LoadNews WholeFileNews() {
  const LineIndexProgress Progress = LineIndexProgressNow();
  LoadNews News = Started;
  News.Lines = Progress.Lines;
  // The index's count moves with every chunk put together: that is each change a view can see.
  News.Changes = static_cast<uint32_t>(Progress.IndexedEnd ^ (Progress.IndexedEnd >> 32));
  News.LastInPart = !Progress.Done;
  News.Ended = Progress.Done;
  News.Cut = Progress.Done && Progress.Result == IndexResult::Cut;
  if (Progress.Done && Progress.Result == IndexResult::ReadError) News.Failure = MsgReadFile;
  return News;
}

int WholeFileIndexedPercent() {
  const LineIndexProgress Progress = LineIndexProgressNow();
  if (Progress.Done || SizeAtStart == 0) return 100;
  const uint64_t Percent = Progress.IndexedEnd * 100 / SizeAtStart;
  return Percent > 99 ? 99 : static_cast<int>(Percent);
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
  FileFindRequest Request;
  uint64_t Start = 0;
  if (From >= 1 && LineStart(From, Start) != IndexResult::Ok) Start = 0;
  Request.Handle = Handle;
  Request.Start = static_cast<int64_t>(Start);
  Request.End = static_cast<int64_t>(LineIndexProgressNow().IndexedEnd);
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
  {
    platform::Held Guard(SearchLock);
    if (!SearchOver) return false;
    Result = Found;
  }
  Match = {};
  if (Result.Result == FileFindResult::ReadError) FatalError(MsgReadFile);
  if (Result.Result != FileFindResult::Found) return true;
  uint32_t Line = 0;
  if (LineOfOffset(static_cast<uint64_t>(Result.LineStart), Line) == IndexResult::Ok)
    Match = {Line, Result.Column};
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
  ForgetKeptPositions();
  const int64_t Size = platform::HandleSize(Handle);
  SizeAtStart = Size > 0 ? static_cast<uint64_t>(Size) : 0;
  if (StartLineIndex(Handle, FileEncoding == TextEncoding::Utf8) != IndexResult::Ok) FatalError(MsgReadFile);
  ++Started.Restarts;
  Started.Started_us = platform::MonotonicNow_us();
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
  EndFileFind();
  EndLineIndex();
}

}  // namespace lister
