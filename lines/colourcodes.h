// The colour codes of a text (-R): the Select Graphic Rendition sequences a terminal colours its text
// with, read out of a line so that it shows in the 16 colours of the screen and the codes take no
// columns.
//
// A colour code is ESC, "[", parameters and "m": decimal numbers separated by ";" (an empty one is 0),
// and no other byte. Each parameter acts in turn: 0 ends every colour and bold; 1 is bold and 22 ends
// it; 30-37 and 90-97 set the foreground to one of the eight colours or its bright one, 40-47 and
// 100-107 the background likewise; 39 and 49 end the foreground and the background; 38 and 48 take the
// parameters "5;N" (N 0..255, the 256 colours of xterm) or "2;R;G;B" (0..255 each) and set the
// foreground or the background to the nearest of the 16 colours. A colour out of range is no change;
// every other parameter is none either. Bold shows a dark foreground (0..7) as its bright one, as the PC
// did. Any other sequence that starts with ESC is no colour code: its characters show as they are.
//
// Every line starts with no colour: the text colour the keys set, on the screen's background. Nothing
// here allocates.
#ifndef QUILBY_LINES_COLOURCODES_H_
#define QUILBY_LINES_COLOURCODES_H_

#include <cstddef>
#include <cstdint>

namespace lines {

constexpr uint8_t Escape = 0x1B;

// A colour index 0..15, or for the foreground TextColour (no code set one: the text colour the keys
// set) or BrightTextColour (that colour, bold), and for the background ScreenColour (the screen's).
constexpr uint8_t TextColour = 16;
constexpr uint8_t BrightTextColour = 17;
constexpr uint8_t ScreenColour = 16;

// The colours a character shows in.
struct CharColours {
  uint8_t Fore = TextColour;
  uint8_t Back = ScreenColour;
  bool operator==(const CharColours&) const = default;
};

// The colours in force at a place in a line.
struct ColourState {
  uint8_t Fore = TextColour;  // as the codes set it, before bold
  uint8_t Back = ScreenColour;
  bool Bold = false;
  bool operator==(const ColourState&) const = default;
  CharColours Shown() const;
};

// The foreground colour index of Colours.Fore where the text colour is Text (1..15).
uint8_t ForeIndex(uint8_t Fore, uint8_t Text);

// The longest colour code that is read as one; a longer one shows as its characters.
constexpr size_t MaxColourCodeBytes = 4096;

// The length of the colour code that starts at P (P < End, where the bytes at hand end), with State
// changed by it; 0 when none starts there (State stays, and P[0] is a character). Unfinished is set
// when the bytes end before that can be told, less than MaxColourCodeBytes from P: a reader with more
// of the line asks again with them; at the line's end the bytes are characters.
size_t ReadColourCode(const uint8_t* P, const uint8_t* End, ColourState& State, bool& Unfinished);

// The characters of the line Chars[0, Count) as they show with its codes read out, from the shown
// column From (1-based) on: at most Max of them into Out, with their colours into Colours when it is
// not null. Returns how many. Out may be Chars: the characters only move towards the front.
size_t ShownCharacters(const uint8_t* Chars, size_t Count, size_t From, size_t Max, uint8_t* Out,
                       CharColours* Colours);

}  // namespace lines

#endif  // QUILBY_LINES_COLOURCODES_H_
