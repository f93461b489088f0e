#include "lister/find.h"

#include <cstring>
#include <string_view>

#include "lister/endings.h"
#include "lister/events.h"
#include "lister/prompt.h"
#include "lister/view.h"
#include "platform/graph/graph.h"

namespace lister {
namespace {

constexpr int ColumnStep = 20;

constexpr PromptLabels FindLabels{"Find: ", "Find (regex): "};

// A find that runs shows how far it is this often.
constexpr int ProgressEvery_ms = 50;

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

// The last text compiled, when the pattern shown is not of it (the text was set some other way
// than through the prompt). False when it does not compile.
bool PatternOfLastText(Lister& L) {
  const FindText& Was = L.SearchPattern.Source();
  if (Was.Kind == L.SearchText.Kind && Was.Length == L.SearchText.Length &&
      std::memcmp(Was.Chars, L.SearchText.Chars, Was.Length) == 0)
    return true;
  lines::PatternError Error;
  return L.SearchPattern.Compile(L.SearchText, Error);
}

void FindAndShow(Lister& L, bool Forward) {
  View& V = L.ViewState;
  if (L.SearchText.Length == 0 || !PatternOfLastText(L)) return;
  uint32_t From = V.TopLine < V.LineCount ? V.TopLine : V.LineCount;
  if (L.LastMatch.Line != 0 && L.LastMatchTop == V.TopLine && L.LastMatch.Line <= V.LineCount) {
    From = L.LastMatch.Line;
  }
  bool Stopped;
  const FindMatch Match = FindWatching(L, Forward, From, Stopped);
  if (Stopped) return;
  if (Match.Line == 0) {
    ShowNotFound(L, L.SearchText);
    return;
  }
  // The match's line goes to the top, but not past the last full screen.
  V.TopLine = Match.Line;
  if (V.LastTopLine >= 1 && Match.Line > V.LastTopLine) V.TopLine = V.LastTopLine;
  // A match that is shown whole where the view stands needs no sideways move (of a regular
  // expression, whose length the find does not tell, its first character).
  const int Shown = ShownColumns();
  const int Length = L.SearchText.Kind == FindKind::Regex ? 1 : L.SearchText.Length;
  const bool ShownWhole = Match.Column >= V.FirstColumn && Match.Column + Length <= V.FirstColumn + Shown;
  if (!ShownWhole) V.FirstColumn = ColumnStopFor(L, Match.Column);
  L.LastMatch = Match;
  L.LastMatchTop = V.TopLine;
  // The redraw shows every match on the screen, this one with them.
  RedrawScreen(L);
}

// The prompt, from the last text and kind. Enter makes what it holds the last text and finds it
// when that is not empty; an empty text clears the matches shown. A regular expression that does
// not compile is a notice of why, and the last text stays.
void PromptAndFind(Lister& L, bool Forward) {
  FindText Typed = L.SearchText;
  if (RunPrompt(L, FindLabels, Typed) != PromptEnd::Taken) return;
  lines::Pattern Compiled;
  lines::PatternError Error;
  if (!Compiled.Compile(Typed, Error)) {
    ShowNotice(L, Error.View());
    return;
  }
  const bool WasShown = !L.SearchPattern.Empty();
  L.SearchText = Typed;
  L.SearchPattern = std::move(Compiled);
  if (Typed.Length == 0) {
    if (WasShown) RedrawScreen(L);
    return;
  }
  FindAndShow(L, Forward);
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
