#include "lister/live.h"

#include <iterator>
#include <string_view>

#include "lines/lineindex.h"
#include "lister/endings.h"
#include "lister/endkeys.h"
#include "lister/loader.h"
#include "lister/state.h"
#include "lister/view.h"
#include "lister/wholefile.h"
#include "platform/graph/graph.h"
#include "platform/os/thread.h"
#include "platform/os/wakeup.h"

namespace lister {

using namespace lines;
namespace {

constexpr int64_t RedrawInterval_us = 16000;
constexpr int64_t StatusDelay_us = 1000000;
// Before the first screen the codes wait their turn, as they would for a file read in a moment;
// once the load has taken this long, a code that ends the program ends it at once.
constexpr int64_t EndAtOnceAfter_us = 50000;
// While a code waits that may not act yet, the loader is looked at this often.
constexpr int BeforeFirstScreenPoll_ms = 5;
constexpr int Row_px = 8;
constexpr uint16_t StatusColour = graph::LightGray;
constexpr uint8_t FollowKey = 'F';
// How often the whole file's index is asked how far it is, and a followed whole file whether it
// grew.
constexpr int64_t WholePoll_us = 100000;
constexpr int64_t WholeEagerPoll_us = 2000;
// A search through the whole file shows its progress once it has run this long.
constexpr int64_t SearchProgressDelay_us = 500000;

LoadNews Seen;  // the news as the view last took it
bool FirstScreenShown = false;
bool KeepToEnd = false;
bool Following = false;
bool FollowAtStart = false;
bool TitleCut = false;
int64_t LastRedraw_us = 0;
bool RedrawOwed = false;
std::string CutTitle;
// What the status row shows now; empty when nothing.
char StatusText[64];
size_t StatusLength = 0;
// Never woken: a wait on it is a pause.
platform::Wakeup Pause;

bool LoadRuns() { return Seen.Load != 0 && !Seen.OnThisThread && !Seen.Ended; }

size_t PutCount(char* Out, uint32_t N) {
  char Digits[16];
  size_t Count = 0;
  do {
    Digits[Count++] = static_cast<char>('0' + N % 10);
    N /= 10;
  } while (N != 0);
  size_t Length = 0;
  while (Count > 0) {
    Out[Length++] = Digits[--Count];
    if (Count > 0 && Count % 3 == 0) Out[Length++] = ',';
  }
  return Length;
}

size_t PutText(char* Out, std::string_view Text) {
  for (size_t I = 0; I < Text.size(); ++I) Out[I] = Text[I];
  return Text.size();
}

// A count of bytes as a user reads it: "812 bytes", "45.3 KB", "1.2 GB" (powers of 1,000, one
// decimal below 100 of a unit).
size_t PutBytes(char* Out, uint64_t Bytes) {
  constexpr std::string_view Units[] = {" KB", " MB", " GB", " TB", " PB", " EB"};
  if (Bytes < 1000) {
    const size_t Length = PutCount(Out, static_cast<uint32_t>(Bytes));
    return Length + PutText(Out + Length, " bytes");
  }
  // Tenths of the unit, rounded down so that "1.0 GB" is never shown before a gigabyte has come.
  size_t Unit = 0;
  uint64_t Tenths = Bytes / 100;
  while (Tenths >= 10000 && Unit + 1 < std::size(Units)) {
    Tenths /= 1000;
    ++Unit;
  }
  size_t Length = PutCount(Out, static_cast<uint32_t>(Tenths / 10));
  if (Tenths < 1000) {
    Out[Length++] = '.';
    Out[Length++] = static_cast<char>('0' + Tenths % 10);
  }
  return Length + PutText(Out + Length, Units[Unit]);
}

// The status row's text for now, into Text; its length.
size_t ComposeStatus(char* Text) {
  size_t Length = 0;
  const uint32_t Count = ViewState.LineCount;
  const std::string_view Unit = Count == 1 ? " line" : " lines";
  int Percent = 0;
  int64_t SearchStarted_us = 0;
  if (WholeFile && WholeSearchRuns(Percent, SearchStarted_us) &&
      platform::MonotonicNow_us() - SearchStarted_us >= SearchProgressDelay_us) {
    Length += PutText(Text + Length, "Finding ");
    Length += PutCount(Text + Length, static_cast<uint32_t>(Percent));
    Length += PutText(Text + Length, "%");
  } else if (WholeFile && LoadRuns()) {
    Length += PutText(Text + Length, "Indexing ");
    const int Indexed = WholeFileIndexedPercent();
    if (Indexed >= 0) {
      Length += PutCount(Text + Length, static_cast<uint32_t>(Indexed));
      Length += PutText(Text + Length, "%");
    } else {
      Length += PutBytes(Text + Length, WholeFileBytesRead());
    }
  } else if (Following) {
    Length += PutText(Text + Length, "Following, ");
    Length += PutCount(Text + Length, Count);
    Length += PutText(Text + Length, Unit);
    Length += PutText(Text + Length, " (any key stops)");
  } else if (LoadRuns() && !Seen.Following &&
             platform::MonotonicNow_us() - Seen.Started_us >= StatusDelay_us) {
    // (A file that was followed reads on until the loader hears that following stopped: no load.)
    Length += PutText(Text + Length, "Loading... ");
    Length += PutCount(Text + Length, Count);
    Length += PutText(Text + Length, Unit);
  } else if (WholeFile && Count == 0) {
    Length += PutText(Text + Length, "no lines");
  } else if (WholeFile) {
    const uint64_t Last = uint64_t{ViewState.TopLine} + ViewState.RowsPerScreen - 1;
    Length += PutText(Text + Length, "lines ");
    Length += PutCount(Text + Length, ViewState.TopLine);
    Length += PutText(Text + Length, "-");
    Length += PutCount(Text + Length, static_cast<uint32_t>(Last < Count ? Last : Count));
    Length += PutText(Text + Length, " of ");
    Length += PutCount(Text + Length, Count);
  }
  return Length;
}

bool HasStatusRow() { return (ViewState.RowsPerScreen + 1) * Row_px <= graph::GetMaxY() + 1; }

// Draws the status row when its text changed, or whenever it shows something and Again is set
// (a redraw cleared it).
void DrawStatus(bool Again) {
  if (!FirstScreenShown || !HasStatusRow()) return;
  char Text[sizeof StatusText];
  const size_t Length = ComposeStatus(Text);
  const bool Same =
      Length == StatusLength && std::string_view(Text, Length) == std::string_view(StatusText, Length);
  if (Same && !(Again && Length > 0)) return;
  const int Y = ViewState.RowsPerScreen * Row_px;
  const uint16_t Colour = graph::GetColor();
  graph::SetFillStyle(graph::SolidFill, graph::Black);
  graph::Bar(0, Y, graph::GetMaxX(), Y + Row_px - 1);
  if (Length > 0) {
    graph::SetColor(StatusColour);
    graph::MoveTo(0, Y);
    graph::OutText(std::string_view(Text, Length));
    graph::SetColor(Colour);
  }
  for (size_t I = 0; I < Length; ++I) StatusText[I] = Text[I];
  StatusLength = Length;
}

void Redraw() {
  RedrawScreen();
  LastRedraw_us = platform::MonotonicNow_us();
  RedrawOwed = false;
  DrawStatus(true);
}

void SetLastTopLine() {
  const uint32_t Count = ViewState.LineCount;
  const uint32_t Rows = ViewState.RowsPerScreen;
  ViewState.LastTopLine = Count < Rows ? Count : Count - Rows + 1;
}

int64_t LastLook_us = 0;

// Following the whole file: it is looked at every WholePoll_us.
void FollowWholeFile() {
  const int64_t Now_us = platform::MonotonicNow_us();
  if (!Following || Now_us - LastLook_us < WholePoll_us) return;
  LastLook_us = Now_us;
  LookAtFollowedFile();
}

void BeginLoad(const LoadNews& News) {
  FirstScreenShown = News.OnThisThread;
  KeepToEnd = false;
  Following = FollowAtStart;
  TitleCut = false;
  RedrawOwed = false;
  StatusLength = 0;
  Seen = LoadNews{};
  Seen.Load = News.Load;
  Seen.Lines = ViewState.LineCount;
  Seen.Started_us = News.Started_us;
}

void StopKeeping() {
  KeepToEnd = false;
  if (!Following) return;
  Following = false;
  SetFollowing(false);
  DrawStatus(false);
}

// How long a wait for input may last before the view needs looking at again.
int WaitTimeout_ms() {
  const int64_t Now_us = platform::MonotonicNow_us();
  int64_t Left_us = -1;
  const auto Within = [&](int64_t Due_us) {
    const int64_t Wait_us = Due_us > Now_us ? Due_us - Now_us : 0;
    if (Left_us < 0 || Wait_us < Left_us) Left_us = Wait_us;
  };
  if (RedrawOwed) Within(LastRedraw_us + RedrawInterval_us);
  // The status row (and, for a load that gives nothing, the first screen) comes after a second.
  if (LoadRuns() && StatusLength == 0) Within(Seen.Started_us + StatusDelay_us);
  // The index tells of its progress only when asked; a followed whole file grows only when looked at.
  // Waiting for the first screen or keeping to the end, it is asked often.
  if (WholeFile && (LoadRuns() || Following))
    Within(Now_us + (!FirstScreenShown || KeepToEnd ? WholeEagerPoll_us : WholePoll_us));
  return Left_us < 0 ? -1 : static_cast<int>((Left_us + 999) / 1000);
}

}  // namespace

void SetCutTitle(const std::string& Title, const std::string& Shown) {
  CutTitle = Title;
  // The caption keeps its text in a string of its own: given the longer text once now, it has the
  // room when the cut is found, long after start-up, and needs no memory then.
  graph::SetCaption(CutTitle);
  graph::SetCaption(Shown);
}

void FollowFromStart() {
  FollowAtStart = true;
  Following = true;
  SetFollowing(true);
}

bool StillLoading() { return LoadRuns(); }

void CatchUp() {
  if (WholeFile) FollowWholeFile();
  const LoadNews News = WholeFile ? WholeFileNews() : TakeLoadNews();
  if (News.Load != Seen.Load) BeginLoad(News);
  // A load that ran here has set the view itself, and with no load the view is the caller's.
  if (News.Load == 0 || News.OnThisThread) {
    FirstScreenShown = true;
    if (News.Cut && !TitleCut && !CutTitle.empty()) graph::SetCaption(CutTitle);
    TitleCut = News.Cut;
    Seen = News;
    return;
  }
  if (!News.Failure.empty()) FatalError(News.Failure);
  const uint16_t Rows = ViewState.RowsPerScreen;
  const uint32_t Before = ViewState.LineCount;
  bool Shows = false;
  if (News.Restarts != Seen.Restarts) {
    // Another file, or the same one cut short: the old positions mean nothing in it.
    MarkerTable = {};
    ViewState.TopLine = 1;
    Shows = true;
  }
  ViewState.LineCount = News.Lines;
  SetLastTopLine();
  if (News.Cut && !TitleCut) {
    TitleCut = true;
    FileCut = true;
    if (!CutTitle.empty()) graph::SetCaption(CutTitle);
  }
  const int64_t Now_us = platform::MonotonicNow_us();
  if (!FirstScreenShown) {
    if (News.Lines >= Rows || News.Ended || (News.Waiting && News.Lines > 0) ||
        Now_us - News.Started_us >= StatusDelay_us) {
      FirstScreenShown = true;
      if (Following) ViewState.TopLine = ViewState.LastTopLine;
      Seen = News;
      Redraw();
      return;
    }
  } else {
    if ((KeepToEnd || Following) && ViewState.TopLine != ViewState.LastTopLine) {
      ViewState.TopLine = ViewState.LastTopLine;
      Shows = true;
    } else if (News.Changes != Seen.Changes) {
      // The first line that changed: the one in part, else the first new one.
      const uint32_t Changed = Seen.LastInPart && Before > 0 ? Before : Before + 1u;
      const uint32_t LastShown = uint32_t{ViewState.TopLine} + Rows - 1;
      if (Changed <= News.Lines && Changed <= LastShown) Shows = true;
    }
    if (Shows) RedrawOwed = true;
    // The load's end shows at once: it is what End waited for.
    const bool Final = News.Ended && !Seen.Ended;
    if (RedrawOwed && (Final || Now_us - LastRedraw_us >= RedrawInterval_us)) Redraw();
  }
  if (News.Ended) KeepToEnd = false;
  // Following ends with a full store, once the view has come to its end.
  if (News.Cut && Following) {
    Following = false;
    SetFollowing(false);
  }
  Seen = News;
  DrawStatus(false);
}

platform::KeyCode NextCode() {
  for (;;) {
    CatchUp();
    if (!FirstScreenShown) {
      const bool Slow = platform::MonotonicNow_us() - Seen.Started_us >= EndAtOnceAfter_us;
      if (Slow && platform::CodeQueued(EndsLoop)) return platform::KeyCtrlBreak;
      if (platform::WaitForCode(0)) {
        (void)platform::WaitReadableOrWoken(-1, Pause, BeforeFirstScreenPoll_ms);
      } else {
        (void)platform::WaitForCode(WaitTimeout_ms());
      }
      continue;
    }
    if (platform::WaitForCode(WaitTimeout_ms())) {
      CatchUp();  // the code acts on every line stored by now
      const platform::KeyCode Code = platform::ReadKeyOrButton();
      if ((Code & 0xFF) != FollowKey) StopKeeping();
      return Code;
    }
  }
}

void AfterCommand() { DrawStatus(true); }

void ShowStatusNow() { DrawStatus(false); }

bool WaitForMoreLines() {
  for (;;) {
    const uint32_t Changes = Seen.Changes;
    CatchUp();
    if (Seen.Changes != Changes) return true;
    if (Seen.Ended) return false;
    if (platform::WaitForCode(WaitTimeout_ms())) return false;
  }
}

void GoToEnd() {
  GoBottom();
  if (StillLoading()) KeepToEnd = true;
}

void StartFollowing() {
  KeepToEnd = false;
  if (!Following) {
    Following = !Seen.Cut;
    if (Following) SetFollowing(true);
  }
  if (ViewState.TopLine != ViewState.LastTopLine || ViewState.FirstColumn != 1) {
    ViewState.TopLine = ViewState.LastTopLine;
    ViewState.FirstColumn = 1;
    Redraw();
  }
  DrawStatus(false);
}

}  // namespace lister
