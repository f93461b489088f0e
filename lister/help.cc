#include "lister/help.h"

#include "lister/saveunder.h"
#include "platform/graph/graph.h"
#include "platform/input/input.h"

namespace lister {
namespace {

// Measured only, never drawn: three characters wider than the panel's lines.
constexpr const char* MeasuringText = "* Move Right          <Right Arrow> *";
constexpr int PanelTextRows = 16;

constexpr const char* PanelLines[] = {
    "**********************************", "* Move Up          <Up Arrow>    *",
    "* Move Down        <Down Arrow>  *", "* Move Left        <Left Arrow>  *",
    "* Move Right       <Right Arrow> *", "* Page Up          <PgUp>        *",
    "* Page Down        <PgDn>        *", "* Top of file      <Home>        *",
    "* Bottom of file   <End>         *", "* Set marker 0..9  <CtrlK>#      *",
    "* Goto marker 0..9 <CtrlQ>#      *", "* Print File       <AltP>        *",
    "* Exit             <Esc>         *", "**********************************",
};

constexpr uint16_t PanelTextColour = graph::Blue;
constexpr uint16_t PanelColour = graph::Yellow;

}  // namespace

void ShowHelp() {
  const int Left = graph::GetMaxX() / 11;
  const int Top = graph::GetMaxX() / 25;
  const int Right = Left + graph::TextWidth(MeasuringText);
  const int Bottom = Top + PanelTextRows * graph::TextHeight("M");
  SavedArea Under = SaveUnder(Left, Top, Right, Bottom);

  graph::SetColor(PanelTextColour);
  graph::SetFillStyle(graph::SolidFill, PanelColour);
  graph::Bar(Left, Top, Right, Bottom);
  const int TextX = graph::GetMaxX() / 9;
  graph::MoveTo(TextX, graph::GetMaxY() / 5);
  bool First = true;
  for (const char* Line : PanelLines) {
    if (!First) graph::MoveTo(TextX, graph::GetY() + graph::TextHeight("M"));
    First = false;
    graph::OutText(Line);
  }

  (void)platform::ReadKeyOrButton();

  graph::SetBkColor(graph::Black);
  RestoreUnder(Under, WithoutImage::RedrawView);
}

}  // namespace lister
