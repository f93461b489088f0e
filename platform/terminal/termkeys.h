// Turning the bytes a text terminal sends in raw mode into what the PC gave: BIOS key codes (scan
// code in the high byte, character in the low byte) and held-button masks.
//
// Terminals send a printable key as its character (UTF-8 beyond ASCII), a Ctrl-letter as a
// control byte, an Alt-key as ESC followed by the key, and the cursor block and function keys as
// escape sequences, which differ between xterm, tmux, rxvt and the Linux console; all of these
// are understood. Keys give the same codes as the window: the cursor block 4700h..5300h, with Ctrl
// or Alt their combined codes (Ctrl-PgUp 8400h, Ctrl-PgDn 7600h), F1 3B00h, Alt-H 2300h, Ctrl-K
// 250Bh, and Ctrl-C 2E03h as an ordinary key. A typed character has the scan code of the key that
// types it on a US keyboard, 0 for one beyond ASCII.
//
// The mouse comes as xterm's SGR reports (ESC [ < b ; x ; y M for a press, m for a release) or
// the older X10 ones (ESC [ M b x y); each change of the buttons held gives the new mask, and each
// notch of the wheel (buttons 64 and 65) a wheel code (keycode.h).
//
// A lone ESC is the Esc key only if nothing follows it soon: the decoder keeps an unfinished
// sequence and its owner calls FinishKeys when no byte has come for the escape delay. Over SSH or
// tmux the bytes of one key can come tens of milliseconds apart, so the delay is as curses
// programs have it: ESCDELAY in the environment, in milliseconds.
#ifndef QUILBY_PLATFORM_TERMINAL_TERMKEYS_H_
#define QUILBY_PLATFORM_TERMINAL_TERMKEYS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/input/device.h"
#include "platform/input/ring.h"

namespace platform {

// How long an unfinished escape sequence waits for the rest before it counts as typed keys, when
// ESCDELAY does not say. The owner ends a sequence so only when no byte of the terminal is waiting
// to be read: a sequence cut by the end of one read goes on in the next, however long the program
// took meanwhile.
constexpr int DefaultEscapeDelay_ms = 100;
constexpr int LongestEscapeDelay_ms = 10000;

// The escape delay that the value of ESCDELAY (null when it is not set) asks for: a whole number
// of milliseconds from 0 to LongestEscapeDelay_ms; DefaultEscapeDelay_ms for anything else (empty,
// not a number, negative, too long).
int EscapeDelay_ms(const char* Value);

struct KeyDecoder {
  std::string Pending;      // the start of a sequence or character that is not complete yet
  uint8_t HeldButtons = 0;  // ButtonMaskLeft | ButtonMaskRight | ButtonMaskCentre
};

// Decodes Bytes after whatever was pending and adds the events they complete to Events. Every byte
// completes at most one event, and a sequence pending from before one more: with room for one more
// than Bytes holds, no event is dropped.
void DecodeKeys(KeyDecoder& Decoder, std::string_view Bytes, EventRing& Events);

// True when an unfinished sequence is pending, so that the owner must call FinishKeys once no
// more bytes have come for the escape delay and none is waiting.
bool KeysPending(const KeyDecoder& Decoder);

// No more bytes came: a lone ESC is the Esc key, ESC and one more byte is that key with Alt (ESC [
// is Alt-[), and anything else unfinished is dropped.
void FinishKeys(KeyDecoder& Decoder, EventRing& Events);

}  // namespace platform

#endif  // QUILBY_PLATFORM_TERMINAL_TERMKEYS_H_
