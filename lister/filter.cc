#include "lister/filter.h"

#include "lines/pattern.h"
#include "lister/events.h"
#include "lister/prompt.h"
#include "lister/view.h"

namespace lister {
namespace {

constexpr PromptLabels FilterLabels{"Only lines with: ", "Only lines with (regex): "};
constexpr uint8_t NotMark = '!';
constexpr uint8_t Escape = '\\';

}  // namespace

void ShowAllLines(Lister& L, uint32_t File) {
  L.Filter.ClearFilter();
  View& V = L.ViewState;
  FilterChanged(L);
  uint32_t Top = File < 1 ? 1 : File;
  if (V.LastTopLine >= 1 && Top > V.LastTopLine) Top = V.LastTopLine;
  if (Top > V.LineCount) Top = V.LineCount;
  V.TopLine = Top;
  RedrawScreen(L);
}

void OpenFilter(Lister& L) {
  FindText Typed = L.FilterTyped;
  if (RunPrompt(L, FilterLabels, Typed) != PromptEnd::Taken) return;
  View& V = L.ViewState;
  const uint32_t Top = L.Filter.FileLineOf(V.TopLine);
  // "!" asks for the lines without the rest; "\!" is a text that starts with "!".
  FindText Text = Typed;
  bool Negated = false;
  int Skip = 0;
  if (Typed.Length >= 1 && Typed.Chars[0] == NotMark) {
    Negated = true;
    Skip = 1;
  } else if (Typed.Length >= 2 && Typed.Chars[0] == Escape && Typed.Chars[1] == NotMark) {
    Skip = 1;
  }
  Text.Length = static_cast<uint8_t>(Typed.Length - Skip);
  for (int I = 0; I < Text.Length; ++I) Text.Chars[I] = Typed.Chars[I + Skip];
  if (Text.Length == 0) {
    L.FilterTyped = FindText{};
    L.FilterTyped.Kind = Typed.Kind;
    if (L.Filter.Filtered()) ShowAllLines(L, Top);
    return;
  }
  // An expression that does not compile is a notice of why, and the filter stays as it was.
  lines::Pattern Compiled;
  lines::PatternError Error;
  if (!Compiled.Compile(Text, Error)) {
    ShowNotice(L, Error.View());
    return;
  }
  L.FilterTyped = Typed;
  if (!L.Filter.Filtered()) L.FilterFromTop = Top;
  L.Filter.SetFilter(Text, Negated);
  V.TopLine = 1;
  FilterChanged(L);
}

}  // namespace lister
