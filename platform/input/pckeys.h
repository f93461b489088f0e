// The PC keyboard's BIOS key codes, for every device that turns its own keys into them: the keys
// without a character with their Shift, Ctrl and Alt codes, and the keys of the main block by the
// character they type on a US keyboard, with their scan code and their Ctrl and Alt codes. Data
// only, all of it constant: a device built as a module of its own takes it in without a link.
#ifndef QUILBY_PLATFORM_INPUT_PCKEYS_H_
#define QUILBY_PLATFORM_INPUT_PCKEYS_H_

#include <cstdint>

namespace platform {

// Beyond every key code (0000h is Ctrl-Break): the combination has no code on the PC.
constexpr uint32_t NoPcCode = 0x10000;

// A key's codes alone, with Shift, with Ctrl and with Alt.
struct PcKeyCodes {
  uint32_t Plain, Shift, Ctrl, Alt;
};

// Alt wins over Ctrl, Ctrl over Shift, as on the PC.
constexpr uint32_t PickPcCode(const PcKeyCodes& Codes, bool Shift, bool Ctrl, bool Alt) {
  return Alt ? Codes.Alt : Ctrl ? Codes.Ctrl : Shift ? Codes.Shift : Codes.Plain;
}

// The keys without a character of their own. The cursor block gives the same codes as the keypad
// with NumLock off; Centre is the keypad's 5.
namespace pckey {
constexpr PcKeyCodes Esc{0x011B, 0x011B, 0x011B, 0x0100};
constexpr PcKeyCodes Backspace{0x0E08, 0x0E08, 0x0E7F, 0x0E00};
constexpr PcKeyCodes Tab{0x0F09, 0x0F00, 0x9400, 0xA500};
constexpr PcKeyCodes Enter{0x1C0D, 0x1C0D, 0x1C0A, 0x1C00};
constexpr PcKeyCodes F1{0x3B00, 0x5400, 0x5E00, 0x6800};
constexpr PcKeyCodes F2{0x3C00, 0x5500, 0x5F00, 0x6900};
constexpr PcKeyCodes F3{0x3D00, 0x5600, 0x6000, 0x6A00};
constexpr PcKeyCodes F4{0x3E00, 0x5700, 0x6100, 0x6B00};
constexpr PcKeyCodes F5{0x3F00, 0x5800, 0x6200, 0x6C00};
constexpr PcKeyCodes F6{0x4000, 0x5900, 0x6300, 0x6D00};
constexpr PcKeyCodes F7{0x4100, 0x5A00, 0x6400, 0x6E00};
constexpr PcKeyCodes F8{0x4200, 0x5B00, 0x6500, 0x6F00};
constexpr PcKeyCodes F9{0x4300, 0x5C00, 0x6600, 0x7000};
constexpr PcKeyCodes F10{0x4400, 0x5D00, 0x6700, 0x7100};
constexpr PcKeyCodes F11{0x8500, 0x8700, 0x8900, 0x8B00};
constexpr PcKeyCodes F12{0x8600, 0x8800, 0x8A00, 0x8C00};
constexpr PcKeyCodes Home{0x4700, 0x4700, 0x7700, 0x9700};
constexpr PcKeyCodes Up{0x4800, 0x4800, 0x8D00, 0x9800};
constexpr PcKeyCodes PgUp{0x4900, 0x4900, 0x8400, 0x9900};
constexpr PcKeyCodes Left{0x4B00, 0x4B00, 0x7300, 0x9B00};
constexpr PcKeyCodes Centre{0x4C00, 0x4C00, 0x8F00, NoPcCode};
constexpr PcKeyCodes Right{0x4D00, 0x4D00, 0x7400, 0x9D00};
constexpr PcKeyCodes End{0x4F00, 0x4F00, 0x7500, 0x9F00};
constexpr PcKeyCodes Down{0x5000, 0x5000, 0x9100, 0xA000};
constexpr PcKeyCodes PgDn{0x5100, 0x5100, 0x7600, 0xA100};
constexpr PcKeyCodes Ins{0x5200, 0x5200, 0x9200, 0xA200};
constexpr PcKeyCodes Del{0x5300, 0x5300, 0x9300, 0xA300};
// The keypad's operators type their character; with Ctrl and Alt they have codes of their own.
constexpr PcKeyCodes PadDivide{NoPcCode, NoPcCode, 0x9500, 0xA400};
constexpr PcKeyCodes PadMultiply{NoPcCode, NoPcCode, 0x9600, 0x3700};
constexpr PcKeyCodes PadMinus{NoPcCode, NoPcCode, 0x8E00, 0x4A00};
constexpr PcKeyCodes PadPlus{NoPcCode, NoPcCode, 0x9000, 0x4E00};
}  // namespace pckey

// The scan code of the key that types each printable ASCII character 20h..7Eh on a US keyboard.
constexpr uint8_t PcScanOfChar[0x7F - 0x20] = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28,  //  !"#$%&'
    0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,  // ()*+,-./
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // 01234567
    0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,  // 89:;<=>?
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // @ABCDEFG
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // HIJKLMNO
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  // PQRSTUVW
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,  // XYZ[\]^_
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // `abcdefg
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // hijklmno
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  // pqrstuvw
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29,        // xyz{|}~
};

// The scan code of the key that types C on a US keyboard; 0 for a character no key types alone.
constexpr uint8_t PcScanOf(char C) { return C >= 0x20 && C < 0x7F ? PcScanOfChar[C - 0x20] : 0; }

// Ctrl and Alt with the keys of the main block, named by the character the key types without
// Shift. A letter with Ctrl is its control character (Ctrl-K 250Bh), with Alt its scan code alone.
struct PcCharCodes {
  char Char;
  uint32_t Ctrl, Alt;
};
constexpr PcCharCodes PcCharCombos[] = {
    {'1', NoPcCode, 0x7800},  {'2', 0x0300, 0x7900},   {'3', NoPcCode, 0x7A00}, {'4', NoPcCode, 0x7B00},
    {'5', NoPcCode, 0x7C00},  {'6', 0x071E, 0x7D00},   {'7', NoPcCode, 0x7E00}, {'8', NoPcCode, 0x7F00},
    {'9', NoPcCode, 0x8000},  {'0', NoPcCode, 0x8100}, {'-', 0x0C1F, 0x8200},   {'=', NoPcCode, 0x8300},
    {'[', 0x1A1B, 0x1A00},    {']', 0x1B1D, 0x1B00},   {'\\', 0x2B1C, 0x2B00},  {';', NoPcCode, 0x2700},
    {'\'', NoPcCode, 0x2800}, {'`', NoPcCode, 0x2900}, {',', NoPcCode, 0x3300}, {'.', NoPcCode, 0x3400},
    {'/', NoPcCode, 0x3500},  {' ', 0x3920, 0x3920},
};

// The Ctrl (Alt false) or Alt code of the key that types C (a lower-case letter or a character of
// the table above) without Shift; NoPcCode when it has none.
constexpr uint32_t PcComboOfChar(char C, bool Alt) {
  if (C >= 'a' && C <= 'z') {
    const uint32_t Scan = PcScanOf(C);
    return Alt ? Scan << 8 : (Scan << 8) | static_cast<uint32_t>(C - 'a' + 1);
  }
  for (const PcCharCodes& Entry : PcCharCombos)
    if (Entry.Char == C) return Alt ? Entry.Alt : Entry.Ctrl;
  return NoPcCode;
}

}  // namespace platform

#endif  // QUILBY_PLATFORM_INPUT_PCKEYS_H_
