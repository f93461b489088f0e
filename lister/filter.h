// The filter's command: "&" opens the prompt "Only lines with:" (Tab switches to a regular
// expression, "Only lines with (regex):"), which starts from the last filter's text. Enter shows
// only the lines that hold the text, or with a text that starts with "!" those that do not hold
// the rest ("\!" starts a text with a real "!"); the view starts at the first of them and takes
// them as they are found. An empty text shows all lines again, with the line that was on top
// still in view. On input that has ended, a filter that no line passes is the notice "TEXT" not
// found and all lines stay as they were.
#ifndef QUILBY_LISTER_FILTER_H_
#define QUILBY_LISTER_FILTER_H_

#include "lister/state.h"

namespace lister {

// "&": the prompt, then the filter.
void OpenFilter(Lister& L);

// All lines again, with the source's line File on top (or, near the end, in view).
void ShowAllLines(Lister& L, uint32_t File);

}  // namespace lister

#endif  // QUILBY_LISTER_FILTER_H_
