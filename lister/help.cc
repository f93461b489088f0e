#include "lister/help.h"

#include "lister/view.h"
#include "platform/graph/graph.h"
#include "platform/input/input.h"
#include "platform/os/memory.h"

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
  const uint16_t SavedColour = graph::GetColor();

  const int Left = graph::GetMaxX() / 11;
  const int Top = graph::GetMaxX() / 25;
  const int Right = Left + graph::TextWidth(MeasuringText);
  const int Bottom = Top + PanelTextRows * graph::TextHeight("M");
  void* Saved = platform::Allocate(graph::ImageSize(Left, Top, Right, Bottom));
  if (Saved != nullptr) graph::GetImage(Left, Top, Right, Bottom, Saved);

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

  while (platform::IsWheel(platform::ReadKeyOrButton())) {
  }

  graph::SetColor(SavedColour);
  graph::SetBkColor(graph::Black);
  if (Saved != nullptr) {
    graph::PutImage(Left, Top, Saved, graph::NormalPut);
    platform::Release(Saved, graph::ImageSize(Left, Top, Right, Bottom));
  } else {
    RedrawScreen();
  }
}

}  // namespace lister
