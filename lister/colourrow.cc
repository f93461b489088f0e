/*
 * Splits a row into runs of equal colours, so that each run takes one OutText and at most one bar.
 */
#include "lister/colourrow.h"

#include <string_view>

#include "lister/state.h"
#include "platform/graph/graph.h"

namespace lister {

void OutTextInColours(const uint8_t* Chars, const lines::CharColours* Colours, size_t Count) {
  const uint16_t Text = graph::GetColor();
  for (size_t First = 0; First < Count;) {
    size_t End = First + 1;
    while (End < Count && Colours[End] == Colours[First]) ++End;
    const lines::CharColours Run = Colours[First];
    const int Width_px = static_cast<int>(End - First) * Cell_px;
    if (Run.Back != lines::ScreenColour) {
      const int X = graph::GetX(), Y = graph::GetY();
      graph::SetFillStyle(graph::SolidFill, Run.Back);
      // Bar fills both corners, hence the - 1; drawn after the text, it would cover it.
      graph::Bar(X, Y, X + Width_px - 1, Y + Cell_px - 1);
    }
    // Text is the colour from before the first run; GetColor here would give the previous run's.
    graph::SetColor(lines::ForeIndex(Run.Fore, static_cast<uint8_t>(Text)));
    graph::OutText(std::string_view(reinterpret_cast<const char*>(Chars + First), End - First));
    First = End;
  }
  graph::SetColor(Text);
}

}  // namespace lister
