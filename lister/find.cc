#include "lister/find.h"

#include <string_view>

#include "lister/endings.h"
#include "lister/events.h"
#include "lister/saveunder.h"
#include "lister/view.h"
#include "platform/graph/graph.h"

namespace lister {
namespace {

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
// A find that runs shows how far it is this often.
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
bool RunPrompt(Lister& L) {
  const Box B = PlacePrompt();
  SavedArea Under = SaveUnder(B.Left, B.Top, B.Right, B.Bottom);

  FindText Text = L.SearchText;
  bool Taken = false;
  for (;;) {
    DrawPrompt(B, Text);
    const platform::KeyCode Code = ReadBoxCode(L, true);
    const uint8_t C = Code & 0xFF;
    if (C == 0) {
      // Ctrl-Break gives way here too, so that an end asked for from outside reaches the loop.
      if (Code == platform::KeyCtrlBreak || (Code >> 8) >= platform::ButtonAll) break;
    } else if (C == KeyEsc) {
      break;
    } else if (C == KeyEnter) {
      L.SearchText = Text;
      Taken = Text.Length > 0;
      break;
    } else if (C == KeyBackspace) {
      if (Text.Length > 0) --Text.Length;
    } else if (IsTextCharacter(C) && Text.Length < MaxFindLength) {
      Text.Chars[Text.Length++] = C;
    }
  }

  RestoreUnder(L, Under, WithoutImage::RedrawView);
  return Taken;
}

// The matched characters on the match's row, in colour 0 on a bar of the text colour, where the
// row drew them: row 1 from x 0, the later rows from x 1.
void Highlight(Lister& L, const FindMatch& Match, uint8_t Length) {
  const View& V = L.ViewState;
  const lines::RowText Matched = L.Source.Characters(Match.Line, Match.Column, Length);
  if (Matched.Failure != lines::Fault::None) FatalFault(L.Source, Matched.Failure);
  if (Matched.Count < Length) return;
  const int X = static_cast<int>(Match.Column - V.FirstColumn) * Cell_px + (Match.Line == V.TopLine ? 0 : 1);
  const int Y = static_cast<int>(Match.Line - V.TopLine) * Cell_px;
  const uint16_t TextColour = graph::GetColor();
  graph::SetFillStyle(graph::SolidFill, TextColour);
  graph::Bar(X, Y, X + Length * Cell_px - 1, Y + Cell_px - 1);
  graph::SetColor(graph::Black);
  graph::MoveTo(X, Y);
  graph::OutText(std::string_view(reinterpret_cast<const char*>(Matched.Chars), Length));
  graph::SetColor(TextColour);
}

void NotFound(Lister& L) {
  char Text[1 + MaxFindLength + NotFoundSuffix.size()];
  size_t Length = 0;
  Text[Length++] = '"';
  for (int I = 0; I < L.SearchText.Length; ++I) Text[Length++] = static_cast<char>(L.SearchText.Chars[I]);
  for (const char C : NotFoundSuffix) Text[Length++] = C;
  ShowNotice(L, std::string_view(Text, Length));
}

// Runs a find through the source while the keys are watched; one of them stops it and is taken,
// with no notice (Stopped then).
FindMatch FindWatching(Lister& L, bool Forward, uint32_t From, bool& Stopped) {
  Stopped = false;
  L.Source.StartFind({L.SearchText, From, Forward});
  Keeping& K = L.Live;
  lines::FindOutcome Outcome;
  for (;;) {
    Outcome = L.Source.LookAtFind();
    if (Outcome.Failure != lines::Fault::None) FatalFault(L.Source, Outcome.Failure);
    if (Outcome.State != lines::FindState::Running) break;
    K.Finding = true;
    K.FindPercent = Outcome.Percent;
    K.FindStarted_us = Outcome.Started_us;
    ShowStatusNow(L);  // its progress, once it has taken a while
    if (WaitForSourceOrCode(L, ProgressEvery_ms)) {
      L.Source.StopFind();
      K.Finding = false;
      (void)ReadBoxCode(L, true);
      Stopped = true;
      ShowStatusNow(L);
      return {};
    }
  }
  K.Finding = false;
  // The match may lie beyond the lines the view knew of when the find began.
  CatchUp(L);
  ShowStatusNow(L);
  if (Outcome.State != lines::FindState::Found) return {};
  return {Outcome.Line, Outcome.Column};
}

void FindAndShow(Lister& L, bool Forward) {
  View& V = L.ViewState;
  if (L.SearchText.Length == 0) return;
  uint32_t From = V.TopLine < V.LineCount ? V.TopLine : V.LineCount;
  if (L.LastMatch.Line != 0 && L.LastMatchTop == V.TopLine && L.LastMatch.Line <= V.LineCount) {
    From = L.LastMatch.Line;
  }
  bool Stopped;
  const FindMatch Match = FindWatching(L, Forward, From, Stopped);
  if (Stopped) return;
  if (Match.Line == 0) {
    NotFound(L);
    return;
  }
  // The match's line goes to the top, but not past the last full screen.
  V.TopLine = Match.Line;
  if (V.LastTopLine >= 1 && Match.Line > V.LastTopLine) V.TopLine = V.LastTopLine;
  // A match that is shown whole where the view stands needs no sideways move.
  const int Shown = ShownColumns();
  const bool ShownWhole =
      Match.Column >= V.FirstColumn && Match.Column + L.SearchText.Length <= V.FirstColumn + Shown;
  if (!ShownWhole) V.FirstColumn = ColumnStopFor(L, Match.Column);
  L.LastMatch = Match;
  L.LastMatchTop = V.TopLine;
  RedrawScreen(L);
  Highlight(L, Match, L.SearchText.Length);
}

void PromptAndFind(Lister& L, bool Forward) {
  if (RunPrompt(L)) FindAndShow(L, Forward);
}

}  // namespace

int64_t ColumnStopFor(const Lister& L, int64_t Column) {
  const int64_t Last = L.Rules.LastColumnStop;
  if (Last > 0 && Column >= Last) return Last;
  return (Column - 1) / ColumnStep * ColumnStep + 1;
}

void OpenFind(Lister& L) { PromptAndFind(L, true); }

void FindNext(Lister& L) {
  if (L.SearchText.Length == 0) {
    PromptAndFind(L, true);
  } else {
    FindAndShow(L, true);
  }
}

void FindPrevious(Lister& L) {
  if (L.SearchText.Length == 0) {
    PromptAndFind(L, false);
  } else {
    FindAndShow(L, false);
  }
}

}  // namespace lister
