// Boxes drawn over the view for a while (the help panel, the find prompt, a notice): the screen
// under the box is saved when it opens and put back when it closes, so that the view need not be
// redrawn. (A notice, which waits for its key, is the event loop's: lister/events.h.)
//
// The image's memory is taken from the heap when the box opens and given back when it closes, with
// the size it was asked for; nothing is kept between boxes. When it cannot be had the box is still
// shown, and the caller says what closing it does instead.
#ifndef QUILBY_LISTER_SAVEUNDER_H_
#define QUILBY_LISTER_SAVEUNDER_H_

#include <cstdint>

#include "lister/state.h"

namespace lister {

// The screen under one open box, and the drawing colour from before it opened.
struct SavedArea {
  int Left = 0;
  int Top = 0;
  void* Image = nullptr;  // null when the memory could not be had
  uint32_t Bytes = 0;
  uint16_t Colour = 0;
};

// What closing a box does when there is no image to put back.
enum class WithoutImage {
  LeaveBox,    // the box stays until the next redraw
  RedrawView,  // the whole view is drawn again
};

// Saves the rectangle Left..Right x Top..Bottom (inclusive) and the drawing colour.
SavedArea SaveUnder(int Left, int Top, int Right, int Bottom);

// Sets the drawing colour back, then puts the image back where it was and gives its memory back,
// or, with no image, does what Fallback says. Area holds no image afterwards.
void RestoreUnder(Lister& L, SavedArea& Area, WithoutImage Fallback);

}  // namespace lister

#endif  // QUILBY_LISTER_SAVEUNDER_H_
