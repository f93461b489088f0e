// A prompt: one line of text typed into a box in the middle of the screen, drawn like the marker
// notice: a label, the end of the text that fits and a cursor. Find, the filter and going to a
// line each open one.
//
// A character of the PC character set (20h..FFh but 7Fh) adds itself, up to MaxFindLength; one
// more is refused with a notice, and so is a typed character the PC set lacks or bytes that are
// no UTF-8 (the notice closes with a key, and the prompt goes on). Backspace takes the last one
// off. Where the prompt takes a regular expression too, Tab switches between the two kinds and
// the label says which one the text is. Enter takes the text; Esc, a mouse button or Ctrl-Break
// close the prompt. What the box covered is put back either way.
#ifndef QUILBY_LISTER_PROMPT_H_
#define QUILBY_LISTER_PROMPT_H_

#include <string_view>

#include "lister/state.h"

namespace lister {

// The label before the text, for each kind of text. An empty Regex: the prompt takes plain text
// only, and Tab does nothing.
struct PromptLabels {
  std::string_view Plain;
  std::string_view Regex;
};

enum class PromptEnd : uint8_t {
  Taken,   // Enter: Text holds what was typed, perhaps nothing
  Closed,  // Esc, a button, Ctrl-Break: Text is as it came
};

// The prompt, starting from Text and its kind.
PromptEnd RunPrompt(Lister& L, const PromptLabels& Labels, FindText& Text);

}  // namespace lister

#endif  // QUILBY_LISTER_PROMPT_H_
