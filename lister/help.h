// The help panel: the lister's keys in a yellow panel over the view, until one key or mouse button.
//
// The text is placed from the screen's size and the rectangle round it, as both stand on the
// 640 x 200 screen, so that on every screen each line lies on the panel and closing it puts the
// whole screen back:
//   text:      x GetMaxX/9, first line at y GetMaxY/5, 14 lines of 34 characters in colour 1
//   rectangle: left = text x - 13, top = text y - 14, 37 characters wide, 16 rows high, in
//              colour 14, cut at the screen's edges (58, 25, 354, 153 on 640 x 200)
#ifndef QUILBY_LISTER_HELP_H_
#define QUILBY_LISTER_HELP_H_

#include "lister/state.h"

namespace lister {

// Saves the rectangle's screen contents, draws the panel, waits for one key or button (consumed)
// and puts the rectangle back; the drawing colour is as before and the background colour 0. When
// the memory to save the rectangle cannot be had the panel is still shown, and closing it redraws
// the whole view instead.
void ShowHelp(Lister& L);

}  // namespace lister

#endif  // QUILBY_LISTER_HELP_H_
