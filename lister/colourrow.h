// A row's characters drawn in their own colours, for a source that reads the text's colour codes
// (lines/colourcodes.h): each run of characters of the same colours is drawn as OutText draws, in its
// foreground, on a bar of its background where it has one of its own. Text that no code coloured
// takes the drawing colour (the one the text colour keys set) on the screen's background.
#ifndef QUILBY_LISTER_COLOURROW_H_
#define QUILBY_LISTER_COLOURROW_H_

#include <cstddef>
#include <cstdint>

#include "lines/colourcodes.h"

namespace lister {

// Draws Chars[0, Count) with the colours Colours[0, Count) from the current position, which
// advances as OutText's does; the drawing colour is as it was afterwards. Allocates nothing.
void OutTextInColours(const uint8_t* Chars, const lines::CharColours* Colours, size_t Count);

}  // namespace lister

#endif  // QUILBY_LISTER_COLOURROW_H_
