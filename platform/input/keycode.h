// Key codes, as the PC BIOS keyboard gave them: the key's scan code in the high byte and its
// character in the low byte (0 for a key without one, such as the cursor keys, F1 or an
// Alt-letter). Ctrl-Break (Ctrl+Pause, or SIGINT) gives 0000h. A mouse button gives low byte 0 and
// a high byte that names the combination of buttons that was held: left EFh, right EEh, left+right
// EDh, centre ECh, left+centre EBh, right+centre EAh, all three E9h.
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

}  // namespace platform

#endif  // QUILBY_PLATFORM_INPUT_KEYCODE_H_
