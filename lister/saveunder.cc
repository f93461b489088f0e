/*
 * Copies a rectangle of the screen to a heap block and later puts it back and frees the block, so
 * each SaveUnder needs its RestoreUnder.
 */
#include "lister/saveunder.h"

#include "lister/view.h"
#include "platform/graph/graph.h"
#include "platform/os/memory.h"

namespace lister {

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
    // Keeps a second call with this Area from drawing or releasing the freed block; it would
    // follow Fallback instead.
    Area.Image = nullptr;
  } else if (Fallback == WithoutImage::RedrawView) {
    RedrawScreen(L);
  }
}

}  // namespace lister
