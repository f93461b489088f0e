/*
 * Parsing is kept apart from moving: the typed text becomes a kind and a number without a look at
 * the view, and only then are relative moves worked out from the top line and the filter. The
 * result is handed on as a LineWait, so this code never sets the top line itself.
 */
#include "lister/goto.h"

#include <string_view>

#include "lister/events.h"
#include "lister/prompt.h"

namespace lister {
namespace {

constexpr PromptLabels GoToLabels{"Go to line: ", ""};
constexpr std::string_view NotALine = "Not a line number: ";

bool IsDigit(uint8_t C) { return C >= '0' && C <= '9'; }

void NotALineNumber(Lister& L, const FindText& Text) {
  // Room for the longest text a prompt takes; ShowNotice waits for its key before it returns, so
  // the view into this array stays valid.
  char Shown[NotALine.size() + MaxFindLength];
  size_t Length = 0;
  for (const char C : NotALine) Shown[Length++] = C;
  for (int I = 0; I < Text.Length; ++I) Shown[Length++] = static_cast<char>(Text.Chars[I]);
  ShowNotice(L, std::string_view(Shown, Length));
}

}  // namespace

LineTarget ParseLineTarget(const FindText& Text) {
  int First = 0, End = Text.Length;
  while (First < End && Text.Chars[First] == ' ') ++First;
  while (End > First && Text.Chars[End - 1] == ' ') --End;
  LineTarget Target;
  LineTargetKind Kind = LineTargetKind::Line;
  // A sign rules out the percent branch, so "+5%" keeps its "%" and fails the digit test below.
  if (First < End && (Text.Chars[First] == '+' || Text.Chars[First] == '-')) {
    Kind = Text.Chars[First] == '+' ? LineTargetKind::Forward : LineTargetKind::Back;
    ++First;
  } else if (First < End && Text.Chars[End - 1] == '%') {
    Kind = LineTargetKind::Percent;
    --End;
  }
  if (First >= End) return Target;
  uint64_t N = 0;
  for (int I = First; I < End; ++I) {
    const uint8_t C = Text.Chars[I];
    // Only the neighbours are checked, not groups of three: "1,2" is 12, while "1,,2" is refused.
    if (C == ',' && I > First && I + 1 < End && IsDigit(Text.Chars[I - 1]) && IsDigit(Text.Chars[I + 1]))
      continue;
    if (!IsDigit(C)) return Target;
    N = N * 10 + (C - '0');
    // Tested after each digit, so N stays below 43 thousand million and cannot overflow.
    if (N > UINT32_MAX) return Target;
  }
  Target.Kind = Kind;
  Target.N = static_cast<uint32_t>(N);
  return Target;
}

void OpenGoToLine(Lister& L) {
  FindText Typed;
  if (RunPrompt(L, GoToLabels, Typed) != PromptEnd::Taken) return;
  const LineTarget Target = ParseLineTarget(Typed);
  const View& V = L.ViewState;
  LineWait Wait;
  switch (Target.Kind) {
    case LineTargetKind::Invalid:
      NotALineNumber(L, Typed);
      return;
    case LineTargetKind::Line:
      Wait.Line = Target.N;
      break;
    case LineTargetKind::Percent:
      Wait.Percent = true;
      Wait.Line = Target.N;
      break;
    case LineTargetKind::Forward:
    case LineTargetKind::Back: {
      const int64_t Shown = int64_t{V.TopLine} +
                            (Target.Kind == LineTargetKind::Forward ? int64_t{Target.N} : -int64_t{Target.N});
      // Lines still to come are the source's: a filter's moves stay among the lines it shows.
      if (L.Filter.Filtered()) {
        const uint32_t To = Shown < 1 ? 1 : Shown > V.LineCount ? V.LineCount : static_cast<uint32_t>(Shown);
        Wait.Line = L.Filter.FileLineOf(To);
      } else {
        Wait.Line = Shown < 1 ? 1 : Shown > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(Shown);
      }
      break;
    }
  }
  GoToLineWhenThere(L, Wait);
}

}  // namespace lister
