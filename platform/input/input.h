// Keyboard and mouse input, as key codes.
//
// A KeyCode is what the PC BIOS keyboard gives: the key's scan code in the high byte and its
// character in the low byte (0 for a key without one, such as the cursor keys, F1 or an Alt-letter).
// Ctrl-Break (Ctrl+Pause, or SIGINT) gives 0000h. A mouse button gives low byte 0 and a high byte
// that names the combination of buttons that was held: left EFh, right EEh, left+right EDh,
// centre ECh, left+centre EBh, right+centre EAh, all three E9h. The code comes when every button of
// the combination is up again, and names the largest combination held since the first went down.
//
// Input that arrives while the program is busy is kept, in order. The reads wait without spinning;
// while they wait the screen shows everything drawn so far.
#ifndef QUILBY_PLATFORM_INPUT_INPUT_H_
#define QUILBY_PLATFORM_INPUT_INPUT_H_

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

// True when the open screen has a pointing device (the window always has; a memory device when
// it is made with one). False before InitGraph.
bool MousePresent();

// From now on ReadKeyOrButton delivers mouse buttons too. Without it buttons are dropped.
void EnableMouseButtons();

// Waits for a key or, once enabled, a mouse button, and returns its code. A waiting key is returned
// before a waiting button.
KeyCode ReadKeyOrButton();

// Waits for a key alone and returns its code. Buttons pressed meanwhile are not taken here; they
// stay queued for ReadKeyOrButton.
KeyCode ReadKey();

// The end of the program was asked for from outside (the window was closed, SIGTERM or SIGHUP).
// From then on, once the keys and buttons that came before it have been read, every read returns
// KeyCtrlBreak at once, so that whatever the program is waiting for gives way and the command loop
// ends as it does for Ctrl-Break. The input layer calls this itself
// for the window's close and for the signals; it is public for the devices that report a close.
void RequestQuit();

}  // namespace platform

#endif  // QUILBY_PLATFORM_INPUT_INPUT_H_
