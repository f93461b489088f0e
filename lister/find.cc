#include "lister/find.h"

#include <string_view>

#include "lines/textmatch.h"
#include "lister/endings.h"
#include "lister/live.h"
#include "lister/loader.h"
#include "lister/saveunder.h"
#include "lister/view.h"
#include "lister/wholefile.h"
#include "platform/graph/graph.h"
#include "platform/input/input.h"

namespace lister {

using namespace lines;
namespace {

constexpr int Cell_px = 8;
constexpr int LastColumnStop = MaxLineLength;
constexpr int ColumnStep = 20;

// The prompt's box: like the notice, white on red with a margin of one cell, but as wide as the
// longest text needs (label, text, cursor and a blank cell), so that it keeps its place while
// the text grows. On a screen too small for that it takes the whole width (or height) without a
// margin and shows as much of the text's end as fits. It sits on whole cells, so that a terminal
// shows it where the window does.
constexpr std::string_view PromptLabel = "Find: ";
constexpr uint8_t PromptCursor = '_';
constexpr int PromptCells = static_cast<int>(PromptLabel.size()) + MaxFindLength + 2;
constexpr int PromptMargin_px = 8;
constexpr uint16_t PromptBoxColour = graph::Red;
constexpr uint16_t PromptTextColour = graph::White;

constexpr uint8_t KeyEnter = 0x0D;
constexpr uint8_t KeyEsc = 0x1B;
constexpr uint8_t KeyBackspace = 0x08;
constexpr uint8_t KeyCtrlBackspace = 0x7F;  // a character, but not one to look for

constexpr std::string_view NotFoundSuffix = "\" not found";
// A search through the whole file looks at the keys, and shows how far it is, this often.
constexpr int ProgressEvery_ms = 50;

struct Box {
  int Left, Top, Right, Bottom;
  int TextX, TextY;
  int Cells;  // character cells inside the margins
};

Box PlacePrompt() {
  const int Screen_px = graph::GetMaxX() + 1;
  const int ScreenHeight_px = graph::GetMaxY() + 1;
  const int MarginX = Screen_px >= PromptCells * Cell_px + 2 * PromptMargin_px ? PromptMargin_px : 0;
  const int MarginY = ScreenHeight_px >= Cell_px + 2 * PromptMargin_px ? PromptMargin_px : 0;
  const int Cells = MarginX > 0 ? PromptCells : Screen_px / Cell_px;
  const int Width = Cells * Cell_px + 2 * MarginX;
  const int Height = Cell_px + 2 * MarginY;
  Box B;
  B.Left = (Screen_px - Width) / 2 / Cell_px * Cell_px;
  B.Top = (ScreenHeight_px - Height) / 2 / Cell_px * Cell_px;
  B.Right = B.Left + Width - 1;
  B.Bottom = B.Top + Height - 1;
  B.TextX = B.Left + MarginX;
  B.TextY = B.Top + MarginY;
  B.Cells = Cells;
  return B;
}

// Draws the box with the label, the end of Text that fits and the cursor.
void DrawPrompt(const Box& B, const FindText& Text) {
  uint8_t Shown[PromptCells];
  int Length = 0;
  for (const char C : PromptLabel) Shown[Length++] = static_cast<uint8_t>(C);
  const int Room = B.Cells - static_cast<int>(PromptLabel.size()) - 1;
  const int Kept = Room < 0 ? 0 : (Text.Length < Room ? Text.Length : Room);
  for (int I = Text.Length - Kept; I < Text.Length; ++I) Shown[Length++] = Text.Chars[I];
  Shown[Length++] = PromptCursor;

  graph::SetFillStyle(graph::SolidFill, PromptBoxColour);
  graph::Bar(B.Left, B.Top, B.Right, B.Bottom);
  graph::SetColor(PromptTextColour);
  graph::MoveTo(B.TextX, B.TextY);
  graph::OutText(std::string_view(reinterpret_cast<const char*>(Shown), Length));
}

bool IsTextCharacter(uint8_t C) { return C >= 0x20 && C != KeyCtrlBackspace; }

// The prompt, from the last text. Enter makes what it holds the last text and gives true when that
// is not empty; Esc, a button or Ctrl-Break give false with the last text unchanged. Other extended
// keys, control characters and characters beyond the limit are ignored.
bool RunPrompt() {
  const Box B = PlacePrompt();
  SavedArea Under = SaveUnder(B.Left, B.Top, B.Right, B.Bottom);

  FindText Text = SearchText;
  bool Taken = false;
  for (;;) {
    DrawPrompt(B, Text);
    const platform::KeyCode Code = platform::ReadKeyOrButton();
    const uint8_t C = Code & 0xFF;
    if (C == 0) {
      // Ctrl-Break gives way here too, so that an end asked for from outside reaches the loop.
      if (Code == platform::KeyCtrlBreak || (Code >> 8) >= platform::ButtonAll) break;
    } else if (C == KeyEsc) {
      break;
    } else if (C == KeyEnter) {
      SearchText = Text;
      Taken = Text.Length > 0;
      break;
    } else if (C == KeyBackspace) {
      if (Text.Length > 0) --Text.Length;
    } else if (IsTextCharacter(C) && Text.Length < MaxFindLength) {
      Text.Chars[Text.Length++] = C;
    }
  }

  RestoreUnder(Under, WithoutImage::RedrawView);
  return Taken;
}

// The matched characters on the match's row, in colour 0 on a bar of the text colour, where the
// row drew them: row 1 from x 0, the later rows from x 1.
void Highlight(const FindMatch& Match, uint8_t Length) {
  if (WholeFile) {
    // The matched characters as the row shows them, from the file.
    LineBuffer.Length =
        static_cast<uint8_t>(WholeLineCharacters(Match.Line, Match.Column, LineBuffer.Chars, Length));
    if (LineBuffer.Length < Length) return;
  } else {
    FetchLine(static_cast<uint16_t>(Match.Line));
  }
  const int X = static_cast<int>(Match.Column - ViewState.FirstColumn) * Cell_px +
                (Match.Line == ViewState.TopLine ? 0 : 1);
  const int Y = static_cast<int>(Match.Line - ViewState.TopLine) * Cell_px;
  const uint16_t TextColour = graph::GetColor();
  graph::SetFillStyle(graph::SolidFill, TextColour);
  graph::Bar(X, Y, X + Length * Cell_px - 1, Y + Cell_px - 1);
  graph::SetColor(graph::Black);
  graph::MoveTo(X, Y);
  graph::OutText(std::string_view(
      reinterpret_cast<const char*>(LineBuffer.Chars + (WholeFile ? 0 : Match.Column - 1)), Length));
  graph::SetColor(TextColour);
}

void NotFound() {
  char Text[1 + MaxFindLength + NotFoundSuffix.size()];
  size_t Length = 0;
  Text[Length++] = '"';
  for (int I = 0; I < SearchText.Length; ++I) Text[Length++] = static_cast<char>(SearchText.Chars[I]);
  for (const char C : NotFoundSuffix) Text[Length++] = C;
  ShowNotice(std::string_view(Text, Length));
}

// The last match and the top line it gave, to go on from it while the view has not moved since.
FindMatch LastMatch;
uint32_t LastMatchTop = 0;

// While the file still loads, the lines that come are searched as they come, from the first line
// not yet looked at (or the line in part, which may have grown), until one holds the text, the load
// ends, or a key or button comes; that code is taken and does nothing else.
FindMatch SearchLinesToCome(bool& Stopped) {
  Stopped = false;
  while (StillLoading()) {
    const uint16_t Looked = static_cast<uint16_t>(ViewState.LineCount);
    if (!WaitForMoreLines()) {
      if (!StillLoading()) break;
      (void)platform::ReadKeyOrButton();
      Stopped = true;
      return {};
    }
    const uint16_t From = Looked > 0 ? static_cast<uint16_t>(Looked - 1) : 0;
    const FindMatch Match =
        SearchRange(SearchText, static_cast<uint16_t>(From + 1), static_cast<uint16_t>(ViewState.LineCount));
    if (Match.Line != 0) return Match;
  }
  return {};
}

// The whole file's search, on its own thread: the keys are watched meanwhile, and one of them stops
// it and is taken, with no notice. Stopped then.
FindMatch SearchWholeFileWatching(bool Forward, uint32_t From, bool& Stopped) {
  Stopped = false;
  if (SearchText.Length == 0 || ViewState.LineCount == 0) return {};
  StartWholeSearch(SearchText, From, Forward);
  FindMatch Match;
  while (!WholeSearchDone(Match)) {
    ShowStatusNow();  // its progress, once it has taken a while
    if (platform::WaitForCode(ProgressEvery_ms)) {
      StopWholeSearch();
      (void)platform::ReadKeyOrButton();
      Stopped = true;
      ShowStatusNow();
      return {};
    }
  }
  // The match may lie beyond the lines the view knew of when the search began.
  CatchUp();
  ShowStatusNow();
  return Match;
}

void FindAndShow(bool Forward) {
  uint32_t From = ViewState.TopLine < ViewState.LineCount ? ViewState.TopLine : ViewState.LineCount;
  if (LastMatch.Line != 0 && LastMatchTop == ViewState.TopLine && LastMatch.Line <= ViewState.LineCount) {
    From = LastMatch.Line;
  }
  FindMatch Match;
  if (WholeFile) {
    bool Stopped;
    Match = SearchWholeFileWatching(Forward, From, Stopped);
    if (Stopped) return;
  } else {
    Match = SearchLines(SearchText, static_cast<uint16_t>(From), Forward);
  }
  if (Match.Line == 0 && !WholeFile) {
    bool Stopped;
    Match = SearchLinesToCome(Stopped);
    if (Stopped) return;
  }
  if (Match.Line == 0) {
    NotFound();
    return;
  }
  // The match's line goes to the top, but not past the last full screen of a loaded file.
  ViewState.TopLine = Match.Line;
  if (ViewState.LastTopLine >= 1 && Match.Line > ViewState.LastTopLine)
    ViewState.TopLine = ViewState.LastTopLine;
  // A match that is shown whole where the view stands needs no sideways move.
  const int ShownColumns = (graph::GetMaxX() + 1) / Cell_px;
  const bool ShownWhole = Match.Column >= ViewState.FirstColumn &&
                          Match.Column + SearchText.Length <= ViewState.FirstColumn + ShownColumns;
  if (!ShownWhole) ViewState.FirstColumn = ColumnStopFor(Match.Column);
  LastMatch = Match;
  LastMatchTop = ViewState.TopLine;
  RedrawScreen();
  Highlight(Match, SearchText.Length);
}

void PromptAndFind(bool Forward) {
  if (RunPrompt()) FindAndShow(Forward);
}

}  // namespace

namespace {

// Looks at Looking lines from the one after (or before) From, wrapping round at Count, for the
// folded text Folded[0, Length).
FindMatch LookThrough(const uint8_t* Folded, int Length, uint16_t From, uint32_t Looking, uint16_t Count,
                      bool Forward) {
  FindMatch Match;
  bool Read = true;
  {
    StoreHeld Guard;
    uint16_t Line = From;
    for (uint32_t Looked = 0; Looked < Looking; ++Looked) {
      if (Forward) {
        Line = Line >= Count ? 1 : Line + 1;
      } else {
        Line = Line <= 1 ? Count : Line - 1;
      }
      Read = ReadStoredLine(Line);
      if (!Read) break;
      const int At = FindInLine(LineBuffer.Chars, LineBuffer.Length, Folded, Length);
      if (At >= 0) {
        Match = {Line, static_cast<uint8_t>(At + 1)};
        break;
      }
    }
  }
  // Reported once the store is free again: the end waits for the loader.
  if (!Read) FatalError(MsgReadSwap);
  return Match;
}

}  // namespace

FindMatch SearchLines(const FindText& Text, uint16_t From, bool Forward) {
  const uint16_t Count = static_cast<uint16_t>(ViewState.LineCount);
  if (Text.Length == 0 || Count == 0) return {};
  if (From > Count) From = Count;
  uint8_t Folded[MaxFindLength];
  FoldText(Text, Folded);
  return LookThrough(Folded, Text.Length, From, Count, Count, Forward);
}

FindMatch SearchRange(const FindText& Text, uint16_t First, uint16_t Last) {
  if (Text.Length == 0 || First == 0 || First > Last) return {};
  uint8_t Folded[MaxFindLength];
  FoldText(Text, Folded);
  return LookThrough(Folded, Text.Length, static_cast<uint16_t>(First - 1), Last - First + 1u, Last, true);
}

int64_t ColumnStopFor(int64_t Column) {
  if (!WholeFile && Column >= LastColumnStop) return LastColumnStop;
  return (Column - 1) / ColumnStep * ColumnStep + 1;
}

void OpenFind() { PromptAndFind(true); }

void FindNext() {
  if (SearchText.Length == 0) {
    PromptAndFind(true);
  } else {
    FindAndShow(true);
  }
}

void FindPrevious() {
  if (SearchText.Length == 0) {
    PromptAndFind(false);
  } else {
    FindAndShow(false);
  }
}

}  // namespace lister
