#include "lister/saveunder.h"

#include "lister/events.h"
#include "lister/view.h"
#include "platform/graph/graph.h"
#include "platform/os/memory.h"

namespace lister {
namespace {

// The notice's box: the text with a margin of one character cell on every side, white on red,
// centred on the screen.
constexpr int NoticeMargin_px = 8;
constexpr uint16_t NoticeBoxColour = graph::Red;
constexpr uint16_t NoticeTextColour = graph::White;

}  // namespace

SavedArea SaveUnder(int Left, int Top, int Right, int Bottom) {
  SavedArea Area;
  Area.Left = Left;
  Area.Top = Top;
  Area.Colour = graph::GetColor();
  Area.Bytes = graph::ImageSize(Left, Top, Right, Bottom);
  Area.Image = platform::Allocate(Area.Bytes);
  if (Area.Image != nullptr) graph::GetImage(Left, Top, Right, Bottom, Area.Image);
  return Area;
}

void RestoreUnder(Lister& L, SavedArea& Area, WithoutImage Fallback) {
  graph::SetColor(Area.Colour);
  if (Area.Image != nullptr) {
    graph::PutImage(Area.Left, Area.Top, Area.Image, graph::NormalPut);
    platform::Release(Area.Image, Area.Bytes);
    Area.Image = nullptr;
  } else if (Fallback == WithoutImage::RedrawView) {
    RedrawScreen(L);
  }
}

void ShowNotice(Lister& L, std::string_view Text) {
  const int Width_px = graph::TextWidth(Text) + 2 * NoticeMargin_px;
  const int Height_px = graph::TextHeight(Text) + 2 * NoticeMargin_px;
  const int Left = (graph::GetMaxX() + 1 - Width_px) / 2;
  const int Top = (graph::GetMaxY() + 1 - Height_px) / 2;
  SavedArea Under = SaveUnder(Left, Top, Left + Width_px - 1, Top + Height_px - 1);

  graph::SetFillStyle(graph::SolidFill, NoticeBoxColour);
  graph::Bar(Left, Top, Left + Width_px - 1, Top + Height_px - 1);
  graph::SetColor(NoticeTextColour);
  graph::MoveTo(Left + NoticeMargin_px, Top + NoticeMargin_px);
  graph::OutText(Text);

  // The wheel turns on while a notice is up; only a key or a button closes it.
  while (platform::IsWheel(ReadBoxCode(L, true))) {
  }

  RestoreUnder(L, Under, WithoutImage::LeaveBox);
}

}  // namespace lister
