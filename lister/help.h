// The help panel: the lister's keys in a yellow panel over the view, until one key or mouse button.
//
// The panel's rectangle and its text are placed with different divisors of the screen's size, so on
// screens taller than 200 pixels the lower lines fall below the rectangle: they are drawn straight
// over the view, are not covered by the saved image and stay until the next full redraw.
//   rectangle: left GetMaxX/11, top GetMaxX/25, 37 characters wide, 16 rows high
//   text:      x GetMaxX/9, first line at y GetMaxY/5, 14 lines of 34 characters in colour 1
#ifndef QUILBY_LISTER_HELP_H_
#define QUILBY_LISTER_HELP_H_

namespace lister {

// Saves the rectangle's screen contents, draws the panel, waits for one key or button (consumed)
// and puts the rectangle back; the drawing colour is as before and the background colour 0. When
// the memory to save the rectangle cannot be had the panel is still shown, and closing it redraws
// the whole view instead.
void ShowHelp();

}  // namespace lister

#endif  // QUILBY_LISTER_HELP_H_
