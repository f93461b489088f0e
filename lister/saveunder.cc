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
  // A text wider than the screen goes on over as many rows as it needs, so that its end (what was
  // not found, a damage's reason) is seen too; one that fits keeps to one row.
  const int ScreenColumns = (graph::GetMaxX() + 1) / Cell_px;
  const size_t RowChars = ScreenColumns > 3 ? static_cast<size_t>(ScreenColumns - 2) : 1;
  const size_t Rows = Text.empty() ? 1 : (Text.size() + RowChars - 1) / RowChars;
  const std::string_view Widest = Text.substr(0, RowChars);
  const int Width_px = graph::TextWidth(Widest) + 2 * NoticeMargin_px;
  const int RowHeight_px = graph::TextHeight(Widest);
  const int Height_px = static_cast<int>(Rows) * RowHeight_px + 2 * NoticeMargin_px;
  const int Left = (graph::GetMaxX() + 1 - Width_px) / 2;
  const int Top = (graph::GetMaxY() + 1 - Height_px) / 2;
  SavedArea Under = SaveUnder(Left, Top, Left + Width_px - 1, Top + Height_px - 1);

  graph::SetFillStyle(graph::SolidFill, NoticeBoxColour);
  graph::Bar(Left, Top, Left + Width_px - 1, Top + Height_px - 1);
  graph::SetColor(NoticeTextColour);
  for (size_t Row = 0; Row < Rows; ++Row) {
    const std::string_view Part = Text.substr(Row * RowChars, RowChars);
    graph::MoveTo(Left + NoticeMargin_px, Top + NoticeMargin_px + static_cast<int>(Row) * RowHeight_px);
    graph::OutText(Part);
  }

  // The wheel turns on while a notice is up; only a key or a button closes it.
  while (platform::IsWheel(ReadBoxCode(L, true))) {
  }

  RestoreUnder(L, Under, WithoutImage::LeaveBox);
}

}  // namespace lister
