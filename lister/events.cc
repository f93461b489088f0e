#include "lister/events.h"

#include <iterator>
#include <string_view>

#include "lister/endings.h"
#include "lister/endkeys.h"
#include "lister/saveunder.h"
#include "lister/view.h"
#include "platform/graph/graph.h"
#include "platform/input/pckeys.h"
#include "platform/os/thread.h"

namespace lister {
namespace {

void MoveToLine(Lister& L, const LineWait& Wait);
bool LineThere(Lister& L, LineWait& Wait, const lines::SourceNews& News);
void Redraw(Lister& L);

constexpr int64_t RedrawInterval_us = 16000;
constexpr int64_t StatusDelay_us = 1000000;
// Before the first screen the codes wait their turn, as they would for a file read in a moment;
// once the input has taken this long, a code that ends the program ends it at once.
constexpr int64_t EndAtOnceAfter_us = 50000;
// A find shows its progress once it has run this long.
constexpr int64_t FindProgressDelay_us = 500000;
constexpr uint16_t StatusColour = graph::LightGray;
constexpr uint8_t FollowKey = 'F';
// What a box is given for a resize: it closes as Esc closes it.
constexpr auto EscCode = static_cast<platform::KeyCode>(platform::pckey::Esc.Plain);
// The filter's key: it keeps following, so that a followed file's view can be filtered.
constexpr uint8_t FilterKey = '&';
constexpr std::string_view NotFoundSuffix = "\" not found";

// The notice's box: the text with a margin of one character cell on every side, white on red,
// centred on the screen.
constexpr int NoticeMargin_px = 8;
constexpr uint16_t NoticeBoxColour = graph::Red;
constexpr uint16_t NoticeTextColour = graph::White;

bool NoCode(platform::KeyCode) { return false; }
bool IsResize(platform::KeyCode Code) { return Code == platform::KeyResize; }
bool IsNoResize(platform::KeyCode Code) { return Code != platform::KeyResize; }

// Lines still come: the source is not done.
bool LinesComing(const Lister& L) { return !L.Live.Seen.Done; }

size_t PutCount(char* Out, uint64_t N) {
  char Digits[24];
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
    const size_t Length = PutCount(Out, Bytes);
    return Length + PutText(Out + Length, " bytes");
  }
  // Tenths of the unit, rounded down so that "1.0 GB" is never shown before a gigabyte has come.
  size_t Unit = 0;
  uint64_t Tenths = Bytes / 100;
  while (Tenths >= 10000 && Unit + 1 < std::size(Units)) {
    Tenths /= 1000;
    ++Unit;
  }
  size_t Length = PutCount(Out, Tenths / 10);
  if (Tenths < 1000) {
    Out[Length++] = '.';
    Out[Length++] = static_cast<char>('0' + Tenths % 10);
  }
  return Length + PutText(Out + Length, Units[Unit]);
}

// "Damaged at byte N of FILE: REASON" for a compressed input's damage, into Text, at most Room
// characters of it. Where the row is too short the file's name gives way first (its start, shown
// as "...", then all of it with " of "), so that the reason stays; a reason too long for the row
// alone loses its end.
size_t PutDamage(const Lister& L, const lines::SourceNews& News, char* Text, size_t Room) {
  char Whole[512];
  size_t Length = PutText(Whole, "Damaged at byte ");
  char Digits[24];
  size_t Count = 0;
  uint64_t At = News.DamagedAt;
  do {
    Digits[Count++] = static_cast<char>('0' + At % 10);
    At /= 10;
  } while (At != 0);
  while (Count > 0) Whole[Length++] = Digits[--Count];
  constexpr std::string_view Of = " of ", Cut = "...", Colon = ": ";
  const std::string_view Reason = News.Damage.substr(0, sizeof Whole / 2);
  std::string_view Name = std::string_view(L.Name).substr(0, sizeof Whole / 4);
  const size_t Fixed = Length + Colon.size() + Reason.size();
  std::string_view Shortened;
  if (Fixed + Of.size() + Name.size() > Room) {
    const size_t NameRoom = Room > Fixed + Of.size() + Cut.size() ? Room - Fixed - Of.size() - Cut.size() : 0;
    Shortened = NameRoom > 0 ? Cut : std::string_view();
    Name = NameRoom > 0 ? Name.substr(Name.size() - NameRoom) : std::string_view();
  }
  if (!Name.empty()) {
    Length += PutText(Whole + Length, Of);
    Length += PutText(Whole + Length, Shortened);
    Length += PutText(Whole + Length, Name);
  }
  Length += PutText(Whole + Length, Colon);
  Length += PutText(Whole + Length, Reason);
  if (Length > Room) Length = Room;
  return PutText(Text, std::string_view(Whole, Length));
}

// The filter's text on the status row: 'only "TEXT": 1,234 of 24,000,000 lines, top 5,001', with
// the text cut short where the row has no room for it all.
size_t PutFilter(Lister& L, char* Text, size_t Room) {
  const View& V = L.ViewState;
  char Counts[80];
  size_t Tail = PutText(Counts, "\": ");
  Tail += PutCount(Counts + Tail, V.LineCount);
  Tail += PutText(Counts + Tail, " of ");
  Tail += PutCount(Counts + Tail, L.Filter.AllLines());
  Tail += PutText(Counts + Tail, L.Filter.AllLines() == 1 ? " line" : " lines");
  if (V.LineCount > 0) {
    Tail += PutText(Counts + Tail, ", top ");
    Tail += PutCount(Counts + Tail, L.Filter.FileLineOf(V.TopLine));
  }
  size_t Length = PutText(Text, "only \"");
  const FindText& Typed = L.FilterTyped;
  const size_t Fits = Room > Length + Tail ? Room - Length - Tail : 0;
  for (size_t I = 0; I < Typed.Length && I < Fits; ++I) Text[Length++] = static_cast<char>(Typed.Chars[I]);
  for (size_t I = 0; I < Tail && Length < Room; ++I) Text[Length++] = Counts[I];
  return Length;
}

// The status row's text for now, into Text (room for 80 characters); its length.
size_t ComposeStatus(Lister& L, char* Text) {
  const Keeping& K = L.Live;
  const lines::SourceNews& News = K.Seen;
  const View& V = L.ViewState;
  const uint32_t Count = V.LineCount;
  const std::string_view Unit = Count == 1 ? " line" : " lines";
  const int64_t Now_us = platform::MonotonicNow_us();
  size_t Length = 0;
  if (K.Finding && Now_us - K.FindStarted_us >= FindProgressDelay_us) {
    Length += PutText(Text + Length, "Finding ");
    Length += PutCount(Text + Length, static_cast<uint64_t>(K.FindPercent));
    Length += PutText(Text + Length, "%");
  } else if (News.Doing == lines::Work::Filtering) {
    Length += PutText(Text + Length, "Filtering ");
    Length += PutCount(Text + Length, static_cast<uint64_t>(News.Percent < 0 ? 0 : News.Percent));
    Length += PutText(Text + Length, "%");
  } else if (LinesComing(L) && News.Doing == lines::Work::Indexing) {
    Length += PutText(Text + Length, "Indexing ");
    if (News.Percent >= 0) {
      Length += PutCount(Text + Length, static_cast<uint64_t>(News.Percent));
      Length += PutText(Text + Length, "%");
    } else {
      Length += PutBytes(Text + Length, News.Bytes);
    }
  } else if (K.Following) {
    Length += PutText(Text + Length, "Following, ");
    Length += PutCount(Text + Length, Count);
    Length += PutText(Text + Length, Unit);
    Length += PutText(Text + Length, " (any key stops)");
  } else if (LinesComing(L) && !News.Following && News.Doing == lines::Work::Loading &&
             Now_us - News.Started_us >= StatusDelay_us) {
    // (A file that was followed reads on until its source hears that following stopped: no load.)
    Length += PutText(Text + Length, "Loading... ");
    Length += PutCount(Text + Length, Count);
    Length += PutText(Text + Length, Unit);
  } else if (K.FullNoted) {
    const std::string_view Full = L.Source.FullText();
    Length += PutText(Text + Length, Full.substr(0, 79));
  } else if (L.Filter.Filtered()) {
    Length += PutFilter(L, Text + Length, 79);
  } else if (!News.Damage.empty()) {
    Length += PutDamage(L, News, Text + Length, 79);
  } else if (L.Rules.ShowsPosition && Count == 0) {
    Length += PutText(Text + Length, "no lines");
  } else if (L.Rules.ShowsPosition) {
    const uint64_t Last = uint64_t{V.TopLine} + V.RowsPerScreen - 1;
    Length += PutText(Text + Length, "lines ");
    Length += PutCount(Text + Length, V.TopLine);
    Length += PutText(Text + Length, "-");
    Length += PutCount(Text + Length, Last < Count ? Last : Count);
    Length += PutText(Text + Length, " of ");
    Length += PutCount(Text + Length, Count);
  }
  return Length;
}

bool HasStatusRow(const Lister& L) {
  return (L.ViewState.RowsPerScreen + 1) * Cell_px <= graph::GetMaxY() + 1;
}

// Draws the status row when its text changed, or whenever it shows something and Again is set
// (a redraw cleared it).
void DrawStatus(Lister& L, bool Again) {
  Keeping& K = L.Live;
  if (!K.FirstScreenShown || !HasStatusRow(L)) return;
  char Text[sizeof K.StatusText];
  const size_t Length = ComposeStatus(L, Text);
  const bool Same =
      Length == K.StatusLength && std::string_view(Text, Length) == std::string_view(K.StatusText, Length);
  if (Same && !(Again && Length > 0)) return;
  const int Y = L.ViewState.RowsPerScreen * Cell_px;
  const uint16_t Colour = graph::GetColor();
  graph::SetFillStyle(graph::SolidFill, graph::Black);
  graph::Bar(0, Y, graph::GetMaxX(), Y + Cell_px - 1);
  if (Length > 0) {
    graph::SetColor(StatusColour);
    graph::MoveTo(0, Y);
    graph::OutText(std::string_view(Text, Length));
    graph::SetColor(Colour);
  }
  for (size_t I = 0; I < Length; ++I) K.StatusText[I] = Text[I];
  K.StatusLength = Length;
}

void Redraw(Lister& L) {
  RedrawScreen(L);
  L.Live.LastRedraw_us = platform::MonotonicNow_us();
  L.Live.RedrawOwed = false;
  DrawStatus(L, true);
}

// The screen takes the terminal's new size: the rows, LastTopLine and the status row follow it,
// and everything is drawn again. The top line stays; a view kept at the end (by End or F, or
// showing the end where GoBottom puts it) stays at the end.
void FollowResize(Lister& L) {
  Keeping& K = L.Live;
  View& V = L.ViewState;
  K.ResizeOwed = false;
  if (!graph::FollowScreenSize()) return;
  const int Height_px = graph::GetMaxY() + 1;
  const bool AtEnd = K.KeepToEnd || K.Following || (V.TopLine == V.LastTopLine && V.TopLine > 1);
  V.RowsPerScreen = RowsPerScreenFor(static_cast<uint16_t>(Height_px / Cell_px), Height_px);
  V.LastTopLine = lines::LastTopLineFor(L.Rules, V.LineCount, V.RowsPerScreen);
  if (AtEnd) V.TopLine = V.LastTopLine;
  // Before the first screen the cleared screen waits for it.
  if (K.FirstScreenShown) Redraw(L);
}

void SetFollowing(Lister& L, bool On) {
  L.Live.Following = On;
  L.Source.SetFollowing(On);
}

void StopKeeping(Lister& L) {
  L.Live.KeepToEnd = false;
  L.Live.GoingTo.On = false;
  L.Live.FullNoted = false;
  if (L.Live.Following) SetFollowing(L, false);
  DrawStatus(L, false);
}

// How long a wait for input may last before the view needs looking at again; -1: no limit.
int WaitTimeout_ms(const Lister& L) {
  const Keeping& K = L.Live;
  const int64_t Now_us = platform::MonotonicNow_us();
  int64_t Left_us = -1;
  const auto Within = [&](int64_t Due_us) {
    const int64_t Wait_us = Due_us > Now_us ? Due_us - Now_us : 0;
    if (Left_us < 0 || Wait_us < Left_us) Left_us = Wait_us;
  };
  // A moment still to come; one that has passed has had its look.
  const auto Ahead = [&](int64_t Due_us) {
    if (Due_us > Now_us) Within(Due_us);
  };
  if (K.RedrawOwed) Within(K.LastRedraw_us + RedrawInterval_us);
  // The status row (and, for an input that gives nothing, the first screen) comes after a second;
  // before the first screen an ending code acts once the input has taken a moment.
  if (LinesComing(L)) Ahead(K.Seen.Started_us + StatusDelay_us);
  if (!K.FirstScreenShown) Ahead(K.Seen.Started_us + EndAtOnceAfter_us);
  return Left_us < 0 ? -1 : static_cast<int>((Left_us + 999) / 1000);
}

// Whether the line Wait asks for is there to go to: all lines once they are all there, else the
// source's line, or the input's end. While the input is still read, a share is of its bytes, where
// the source tells the line that holds one: Wait becomes that line.
bool LineThere(Lister& L, LineWait& Wait, const lines::SourceNews& News) {
  if (News.Done) return true;
  uint32_t Line = 0;
  if (Wait.Percent && Wait.Line < 100 && L.Source.LineAtShare(static_cast<int>(Wait.Line), Line)) {
    Wait.Percent = false;
    Wait.Line = Line;
  }
  return !Wait.Percent && L.Filter.AllLines() >= Wait.Line;
}

// The view's top line for Wait, with the column kept: the source's line (or, filtered, the first
// shown one after it), or the share of the lines; never beyond LastTopLine once they are all
// there, nor beyond the last line.
void MoveToLine(Lister& L, const LineWait& Wait) {
  View& V = L.ViewState;
  if (V.LineCount == 0) return;
  uint64_t Target;
  if (Wait.Percent) {
    Target = Wait.Line >= 100 ? V.LineCount : uint64_t{V.LineCount} * Wait.Line / 100;
  } else {
    bool Shown;
    Target = L.Filter.ShownLineOf(Wait.Line, Shown);
  }
  if (Target < 1) Target = 1;
  const bool Beyond = Target > V.LineCount;
  if ((Beyond || L.Live.Seen.Done) && V.LastTopLine >= 1 && Target > V.LastTopLine) Target = V.LastTopLine;
  if (Target > V.LineCount) Target = V.LineCount;
  V.TopLine = static_cast<uint32_t>(Target);
  Redraw(L);
}

void NoteFilterMiss(Lister& L) {
  Keeping& K = L.Live;
  if (!K.FilterMissed) return;
  K.FilterMissed = false;
  if (K.RedrawOwed) Redraw(L);
  ShowNotFound(L, L.FilterTyped);
}

}  // namespace

void ShowNotice(Lister& L, std::string_view Text) {
  // A text wider than the screen goes on over as many rows as it needs, so that its end (what was
  // not found, a damage's reason) is seen too; one that fits keeps to one row.
  const int ScreenColumns = (graph::GetMaxX() + 1) / Cell_px;
  const size_t RowChars = ScreenColumns > 3 ? static_cast<size_t>(ScreenColumns - 2) : 1;
  const size_t Rows = Text.empty() ? 1 : (Text.size() + RowChars - 1) / RowChars;
  const std::string_view Widest = Text.substr(0, RowChars);
  const int Width_px = graph::TextWidth(Widest) + 2 * NoticeMargin_px;
  const int RowHeight_px = graph::TextHeight(Widest);
  const int Height_px = static_cast<int>(Rows) * RowHeight_px + 2 * NoticeMargin_px;
  const int Left = (graph::GetMaxX() + 1 - Width_px) / 2;
  const int Top = (graph::GetMaxY() + 1 - Height_px) / 2;
  SavedArea Under = SaveUnder(Left, Top, Left + Width_px - 1, Top + Height_px - 1);

  graph::SetFillStyle(graph::SolidFill, NoticeBoxColour);
  graph::Bar(Left, Top, Left + Width_px - 1, Top + Height_px - 1);
  graph::SetColor(NoticeTextColour);
  for (size_t Row = 0; Row < Rows; ++Row) {
    const std::string_view Piece = Text.substr(Row * RowChars, RowChars);
    graph::MoveTo(Left + NoticeMargin_px, Top + NoticeMargin_px + static_cast<int>(Row) * RowHeight_px);
    graph::OutText(Piece);
  }

  // The wheel turns on while a notice is up; only a key or a button closes it.
  while (platform::IsWheel(ReadBoxCode(L, true))) {
  }

  RestoreUnder(L, Under, WithoutImage::LeaveBox);
}

void ShowNotFound(Lister& L, const FindText& Text) {
  char Shown[1 + MaxFindLength + NotFoundSuffix.size()];
  size_t Length = 0;
  Shown[Length++] = '"';
  for (int I = 0; I < Text.Length; ++I) Shown[Length++] = static_cast<char>(Text.Chars[I]);
  for (const char C : NotFoundSuffix) Shown[Length++] = C;
  ShowNotice(L, std::string_view(Shown, Length));
}

void FollowFromStart(Lister& L) { SetFollowing(L, true); }

void GoToLineWhenThere(Lister& L, const LineWait& Wait) {
  Keeping& K = L.Live;
  K.GoingTo = Wait;
  K.GoingTo.On = true;
  CatchUp(L);
}

void FilterChanged(Lister& L) {
  Keeping& K = L.Live;
  View& V = L.ViewState;
  // The lines shown are others now: the view takes them as they come.
  L.LastMatch = {};
  V.LineCount = 0;
  K.Seen.Lines = 0;
  K.Seen.LastInPart = false;
  K.RedrawOwed = true;
  CatchUp(L);
  if (K.RedrawOwed) Redraw(L);
  NoteFilterMiss(L);
}

void CatchUp(Lister& L) {
  Keeping& K = L.Live;
  View& V = L.ViewState;
  lines::SourceNews News = L.Source.Look();
  if (News.Failure != lines::Fault::None) FatalFault(L.Source, News.Failure);
  const uint16_t Rows = V.RowsPerScreen;
  bool Shows = false;
  if (L.Filter.Filtered() && L.Filter.FilterBuilt() && News.Done && News.Lines == 0) {
    // Nothing passes and nothing more comes: all lines stay, as they were, and a notice says so.
    L.Filter.ClearFilter();
    K.FilterMissed = true;
    News = L.Source.Look();
    V.LineCount = 0;
    V.TopLine = L.FilterFromTop;
    Shows = true;
  }
  const uint32_t Before = V.LineCount;
  if (News.Restarts != K.Seen.Restarts) {
    // Another file, or the same one cut short: the old positions mean nothing in it.
    L.MarkerTable = {};
    V.TopLine = 1;
    L.LastMatch = {};
    Shows = true;
  }
  V.LineCount = News.Lines;
  V.LastTopLine = lines::LastTopLineFor(L.Rules, News.Lines, Rows);
  if (News.Cut && !K.TitleCut) {
    K.TitleCut = true;
    if (!L.CutTitle.empty()) graph::SetCaption(L.CutTitle);
  }
  const int64_t Now_us = platform::MonotonicNow_us();
  const bool KeptToEnd = K.KeepToEnd || K.Following;
  if (!K.FirstScreenShown) {
    if (News.Lines >= Rows || News.Done || (News.Waiting && News.Lines > 0) ||
        Now_us - News.Started_us >= StatusDelay_us) {
      K.FirstScreenShown = true;
      if (KeptToEnd) V.TopLine = V.LastTopLine;
      K.Seen = News;
      Redraw(L);
    } else {
      K.Seen = News;
      return;
    }
  } else if (KeptToEnd && V.TopLine != V.LastTopLine) {
    V.TopLine = V.LastTopLine;
    Shows = true;
  } else if (News.Changes != K.Seen.Changes) {
    // The first line that changed: the one in part, else the first new one.
    const uint32_t Changed = K.Seen.LastInPart && Before > 0 ? Before : Before + 1u;
    const uint32_t LastShown = V.TopLine + Rows - 1;
    if (Changed <= News.Lines && Changed <= LastShown) Shows = true;
  }
  if (K.Following && News.Full) {
    // Following ends with a full source, the view at its end; the status row says why until the
    // next key.
    SetFollowing(L, false);
    K.FullNoted = true;
  } else if (K.Following && News.Done && !News.Following) {
    // An input that cannot grow any more (a pipe that has ended) is not followed.
    SetFollowing(L, false);
  }
  if (K.GoingTo.On && LineThere(L, K.GoingTo, News)) {
    K.GoingTo.On = false;
    K.Seen = News;
    MoveToLine(L, K.GoingTo);
    Shows = false;
  }
  if (Shows) K.RedrawOwed = true;
  // The input's end shows at once: it is what End waited for.
  const bool Final = News.Done && !K.Seen.Done;
  if (K.RedrawOwed && (Final || Now_us - K.LastRedraw_us >= RedrawInterval_us)) Redraw(L);
  if (News.Done) K.KeepToEnd = false;
  K.Seen = News;
  DrawStatus(L, false);
}

platform::KeyCode NextCode(Lister& L) {
  for (;;) {
    if (L.Live.ResizeOwed) FollowResize(L);
    CatchUp(L);
    if (!L.Live.FirstScreenShown) {
      const bool Slow = platform::MonotonicNow_us() - L.Live.Seen.Started_us >= EndAtOnceAfter_us;
      if (Slow && platform::CodeQueued(EndsLoop)) return platform::KeyCtrlBreak;
      // Codes wait their turn; news, the time, or (once slow) an ending code end the wait.
      (void)platform::WaitForCode(WaitTimeout_ms(L), true, Slow ? EndsLoop : NoCode);
      continue;
    }
    NoteFilterMiss(L);
    if (platform::WaitForCode(WaitTimeout_ms(L))) {
      CatchUp(L);  // the code acts on every line there by now
      NoteFilterMiss(L);
      const platform::KeyCode Code = platform::ReadKeyOrButton();
      if (Code == platform::KeyResize) {
        FollowResize(L);
        continue;
      }
      const uint8_t Character = Code & 0xFF;
      if (Character != FollowKey && Character != FilterKey) StopKeeping(L);
      return Code;
    }
  }
}

void AfterCommand(Lister& L) {
  if (L.Live.ResizeOwed) FollowResize(L);
  DrawStatus(L, true);
}

void ShowStatusNow(Lister& L) { DrawStatus(L, false); }

platform::KeyCode ReadBoxCode(Lister& L, bool WithButtons) {
  // Once the terminal is resized every box of the command closes, one after the other, and the
  // new size waits for the last: a box over the old screen means nothing on the new one.
  if (L.Live.ResizeOwed) return EscCode;
  const platform::KeyCode Code = WithButtons ? platform::ReadKeyOrButton() : platform::ReadKey();
  if (Code != platform::KeyResize) return Code;
  L.Live.ResizeOwed = true;
  return EscCode;
}

bool WaitForSourceOrCode(Lister& L, int Timeout_ms) {
  bool Code = platform::WaitForCode(Timeout_ms);
  // A resize alone is no key to stop the work: the screen follows it and the wait goes on.
  if (Code && platform::CodeQueued(IsResize) && !platform::CodeQueued(IsNoResize)) {
    (void)platform::ReadKeyOrButton();
    FollowResize(L);
    Code = false;
  }
  CatchUp(L);
  return Code;
}

void GoToEnd(Lister& L) {
  GoBottom(L);
  if (LinesComing(L)) L.Live.KeepToEnd = true;
}

void StartFollowing(Lister& L) {
  Keeping& K = L.Live;
  View& V = L.ViewState;
  K.KeepToEnd = false;
  if (K.Seen.Full) {
    // Nothing more can be taken: the end, and the row says why it does not follow.
    K.FullNoted = true;
  } else if (!K.Following) {
    SetFollowing(L, true);
  }
  if (V.TopLine != V.LastTopLine || V.FirstColumn != 1) {
    V.TopLine = V.LastTopLine;
    V.FirstColumn = 1;
    Redraw(L);
  }
  DrawStatus(L, false);
}

}  // namespace lister
