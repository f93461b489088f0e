// Key codes, as the PC BIOS keyboard gave them: the key's scan code in the high byte and its
// character in the low byte (0 for a key without one, such as the cursor keys, F1 or an
// Alt-letter). Ctrl-Break (Ctrl+Pause, or SIGINT) gives 0000h. A mouse button gives low byte 0 and
// a high byte that names the combination of buttons that was held: left EFh, right EEh, left+right
// EDh, centre ECh, left+centre EBh, right+centre EAh, all three E9h.
//
// The mouse wheel, which the PC had not, gives low byte 0 and a high byte just below the buttons'
// (no PC key has these): a turn towards the screen's top E7h, towards its bottom E8h, one code for
// each notch. Its codes come as keys, in their place among the keys typed.
#ifndef QUILBY_PLATFORM_INPUT_KEYCODE_H_
#define QUILBY_PLATFORM_INPUT_KEYCODE_H_

#include <cstdint>

namespace platform {

using KeyCode = uint16_t;

constexpr KeyCode KeyCtrlBreak = 0x0000;
constexpr uint8_t ButtonLeft = 0xEF;
constexpr uint8_t ButtonRight = 0xEE;
constexpr uint8_t ButtonLeftRight = 0xED;
constexpr uint8_t ButtonCentre = 0xEC;
constexpr uint8_t ButtonLeftCentre = 0xEB;
constexpr uint8_t ButtonRightCentre = 0xEA;
constexpr uint8_t ButtonAll = 0xE9;
constexpr KeyCode KeyWheelUp = 0xE700;
constexpr KeyCode KeyWheelDown = 0xE800;

// Typed text the PC could not have typed, low byte 0 and a high byte below the wheel's: a character
// the PC character set lacks ("Ï", "Œ"), and bytes from a terminal that are no UTF-8. A prompt
// refuses them with a notice, rather than drop them without a word; no command has them.
constexpr KeyCode KeyNoPcCharacter = 0xE600;
constexpr KeyCode KeyBadUtf8 = 0xE500;

// True for a code of the wheel: a wait for a key that means "go on" passes it by.
constexpr bool IsWheel(KeyCode Code) { return Code == KeyWheelUp || Code == KeyWheelDown; }

}  // namespace platform

#endif  // QUILBY_PLATFORM_INPUT_KEYCODE_H_
