#include "lister/help.h"

#include <algorithm>

#include "lister/events.h"
#include "lister/saveunder.h"
#include "platform/graph/graph.h"

namespace lister {
namespace {

// Measured only, never drawn: three characters wider than the panel's lines.
constexpr const char* MeasuringText = "* Move Right          <Right Arrow> *";
constexpr int PanelTextRows = 16;
constexpr int PanelMarginX_px = 13, PanelMarginY_px = 14;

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

void ShowHelp(Lister& L) {
  // The panel lies round its text as it does on the 640 x 200 screen, where text and panel were
  // first laid out together: 13 pixels left of the text and 14 above it. Placed from the screen's
  // width alone, as it once was, the lower lines fell off the panel onto the view on every taller
  // screen and stayed there after it closed.
  const int TextX = graph::GetMaxX() / 9;
  const int TextY = graph::GetMaxY() / 5;
  const int PlacedLeft = TextX - PanelMarginX_px, PlacedTop = TextY - PanelMarginY_px;
  // A screen of fewer than about 12 rows or 15 columns would put the panel beyond its edges.
  const int Left = std::max(PlacedLeft, 0);
  const int Top = std::max(PlacedTop, 0);
  const int Right = std::min(PlacedLeft + graph::TextWidth(MeasuringText), graph::GetMaxX());
  const int Bottom = std::min(PlacedTop + PanelTextRows * graph::TextHeight("M"), graph::GetMaxY());
  SavedArea Under = SaveUnder(Left, Top, Right, Bottom);

  graph::SetColor(PanelTextColour);
  graph::SetFillStyle(graph::SolidFill, PanelColour);
  graph::Bar(Left, Top, Right, Bottom);
  graph::MoveTo(TextX, TextY);
  bool First = true;
  for (const char* Line : PanelLines) {
    if (!First) graph::MoveTo(TextX, graph::GetY() + graph::TextHeight("M"));
    First = false;
    graph::OutText(Line);
  }

  while (platform::IsWheel(ReadBoxCode(L, true))) {
  }

  graph::SetBkColor(graph::Black);
  RestoreUnder(L, Under, WithoutImage::RedrawView);
}

}  // namespace lister
