// Turning SDL's keyboard and mouse events into what the PC gave: BIOS key codes (scan code in the
// high byte, character in the low byte) and held-button masks.
//
// A key that types a character (letters, digits, punctuation, the space, the keypad with NumLock on)
// comes from SDL in two events: the key going down, which names the key, and the text it typed,
// which follows the keyboard layout. The mapper remembers the key's scan code from the first and
// makes one code per character of the second. Keys without a character (Esc, Enter, Tab, the cursor
// keys, the function keys) and combinations with Ctrl or Alt are coded from the key-down alone; the
// text SDL may still send for them is dropped. A letter combined with Ctrl or Alt is the letter that
// the layout puts on that key, with the scan code the letter has on the PC keyboard, so that Alt-H
// (2300h) and Ctrl-K (250Bh) are the keys labelled H and K on any layout.
//
// With NumLock off the keypad is the cursor block (Home 4700h ... Del 5300h), and the grey cursor
// keys give the same codes. Ctrl+Pause and Ctrl+Break both arrive as Pause with Ctrl: 0000h.
#ifndef QUILBY_PLATFORM_WINDOW_SDLKEYS_H_
#define QUILBY_PLATFORM_WINDOW_SDLKEYS_H_

#include <cstddef>
#include <cstdint>

#include "platform/input/keycode.h"

// SDL's event, declared only: SDL's headers stay in the window's .cc files.
union SDL_Event;

namespace platform {

struct KeyMapper {
  uint8_t PendingScan = 0;  // scan code of the key whose text is expected
  bool DropText = false;    // the key down was coded from its key-down; its text is not a key
  uint16_t Modifiers = 0;   // SDL modifier state of the last key event
};

// The key codes one or more events gave, in a list of fixed room: nothing allocates while the
// window runs. An SDL text event holds at most 31 bytes, so never more than 31 characters.
struct KeyCodeList {
  static constexpr size_t Room = 32;
  KeyCode Codes[Room];
  size_t Count = 0;
};

// Feeds one SDL event; appends the key codes it gives to Codes (none for most events). A code
// that finds the list full is dropped.
void MapKeyEvent(KeyMapper& Mapper, const SDL_Event& Event, KeyCodeList& Codes);

// Feeds one SDL mouse-wheel event: a code of the wheel (KeyWheelUp, KeyWheelDown) for each notch
// it turned, whichever way the system says it turns.
void MapWheelEvent(const SDL_Event& Event, KeyCodeList& Codes);

// Feeds one SDL mouse-button event into the held-button mask (left 1, right 2, centre 4). True when
// the mask changed.
bool MapButtonEvent(uint8_t& HeldMask, const SDL_Event& Event);

}  // namespace platform

#endif  // QUILBY_PLATFORM_WINDOW_SDLKEYS_H_
