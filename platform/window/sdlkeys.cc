#include "platform/window/sdlkeys.h"

#include <SDL2/SDL.h>

#include <iterator>

#include "platform/charset/cp437.h"
#include "platform/input/device.h"

namespace platform {
namespace {

constexpr uint32_t NoCode = 0x10000;  // beyond every KeyCode; 0000h is Ctrl-Break

// A key without a character: its codes alone, with Shift, with Ctrl and with Alt.
struct KeyCodes {
  SDL_Scancode Key;
  uint32_t Plain, Shift, Ctrl, Alt;
};

// Keys that are coded from the key-down. The keypad's cursor keys come later (NumLock decides).
constexpr KeyCodes Keys[] = {
    {SDL_SCANCODE_ESCAPE, 0x011B, 0x011B, 0x011B, 0x0100},
    {SDL_SCANCODE_BACKSPACE, 0x0E08, 0x0E08, 0x0E7F, 0x0E00},
    {SDL_SCANCODE_TAB, 0x0F09, 0x0F00, 0x9400, 0xA500},
    {SDL_SCANCODE_RETURN, 0x1C0D, 0x1C0D, 0x1C0A, 0x1C00},
    {SDL_SCANCODE_KP_ENTER, 0x1C0D, 0x1C0D, 0x1C0A, NoCode},
    {SDL_SCANCODE_F1, 0x3B00, 0x5400, 0x5E00, 0x6800},
    {SDL_SCANCODE_F2, 0x3C00, 0x5500, 0x5F00, 0x6900},
    {SDL_SCANCODE_F3, 0x3D00, 0x5600, 0x6000, 0x6A00},
    {SDL_SCANCODE_F4, 0x3E00, 0x5700, 0x6100, 0x6B00},
    {SDL_SCANCODE_F5, 0x3F00, 0x5800, 0x6200, 0x6C00},
    {SDL_SCANCODE_F6, 0x4000, 0x5900, 0x6300, 0x6D00},
    {SDL_SCANCODE_F7, 0x4100, 0x5A00, 0x6400, 0x6E00},
    {SDL_SCANCODE_F8, 0x4200, 0x5B00, 0x6500, 0x6F00},
    {SDL_SCANCODE_F9, 0x4300, 0x5C00, 0x6600, 0x7000},
    {SDL_SCANCODE_F10, 0x4400, 0x5D00, 0x6700, 0x7100},
    {SDL_SCANCODE_F11, 0x8500, 0x8700, 0x8900, 0x8B00},
    {SDL_SCANCODE_F12, 0x8600, 0x8800, 0x8A00, 0x8C00},
    // The grey cursor block: the same codes as the keypad's.
    {SDL_SCANCODE_HOME, 0x4700, 0x4700, 0x7700, 0x9700},
    {SDL_SCANCODE_UP, 0x4800, 0x4800, 0x8D00, 0x9800},
    {SDL_SCANCODE_PAGEUP, 0x4900, 0x4900, 0x8400, 0x9900},
    {SDL_SCANCODE_LEFT, 0x4B00, 0x4B00, 0x7300, 0x9B00},
    {SDL_SCANCODE_RIGHT, 0x4D00, 0x4D00, 0x7400, 0x9D00},
    {SDL_SCANCODE_END, 0x4F00, 0x4F00, 0x7500, 0x9F00},
    {SDL_SCANCODE_DOWN, 0x5000, 0x5000, 0x9100, 0xA000},
    {SDL_SCANCODE_PAGEDOWN, 0x5100, 0x5100, 0x7600, 0xA100},
    {SDL_SCANCODE_INSERT, 0x5200, 0x5200, 0x9200, 0xA200},
    {SDL_SCANCODE_DELETE, 0x5300, 0x5300, 0x9300, 0xA300},
};

// The keypad as the cursor block (NumLock off, or Shift with NumLock on). Alt with a keypad key
// typed a character by its number on the PC; that is not offered, so Alt gives nothing.
constexpr KeyCodes KeypadKeys[] = {
    {SDL_SCANCODE_KP_7, 0x4700, 0x4700, 0x7700, NoCode},
    {SDL_SCANCODE_KP_8, 0x4800, 0x4800, 0x8D00, NoCode},
    {SDL_SCANCODE_KP_9, 0x4900, 0x4900, 0x8400, NoCode},
    {SDL_SCANCODE_KP_4, 0x4B00, 0x4B00, 0x7300, NoCode},
    {SDL_SCANCODE_KP_5, 0x4C00, 0x4C00, 0x8F00, NoCode},
    {SDL_SCANCODE_KP_6, 0x4D00, 0x4D00, 0x7400, NoCode},
    {SDL_SCANCODE_KP_1, 0x4F00, 0x4F00, 0x7500, NoCode},
    {SDL_SCANCODE_KP_2, 0x5000, 0x5000, 0x9100, NoCode},
    {SDL_SCANCODE_KP_3, 0x5100, 0x5100, 0x7600, NoCode},
    {SDL_SCANCODE_KP_0, 0x5200, 0x5200, 0x9200, NoCode},
    {SDL_SCANCODE_KP_PERIOD, 0x5300, 0x5300, 0x9300, NoCode},
};

// The keypad's operators type their character, but have codes of their own with Ctrl and Alt.
constexpr KeyCodes KeypadOperators[] = {
    {SDL_SCANCODE_KP_DIVIDE, NoCode, NoCode, 0x9500, 0xA400},
    {SDL_SCANCODE_KP_MULTIPLY, NoCode, NoCode, 0x9600, 0x3700},
    {SDL_SCANCODE_KP_MINUS, NoCode, NoCode, 0x8E00, 0x4A00},
    {SDL_SCANCODE_KP_PLUS, NoCode, NoCode, 0x9000, 0x4E00},
};

// The PC scan code of each key of the main block and the keypad, by SDL's (physical) scancode.
struct ScanOf {
  SDL_Scancode Key;
  uint8_t Scan;
};
constexpr ScanOf Scans[] = {
    {SDL_SCANCODE_A, 0x1E},           {SDL_SCANCODE_B, 0x30},
    {SDL_SCANCODE_C, 0x2E},           {SDL_SCANCODE_D, 0x20},
    {SDL_SCANCODE_E, 0x12},           {SDL_SCANCODE_F, 0x21},
    {SDL_SCANCODE_G, 0x22},           {SDL_SCANCODE_H, 0x23},
    {SDL_SCANCODE_I, 0x17},           {SDL_SCANCODE_J, 0x24},
    {SDL_SCANCODE_K, 0x25},           {SDL_SCANCODE_L, 0x26},
    {SDL_SCANCODE_M, 0x32},           {SDL_SCANCODE_N, 0x31},
    {SDL_SCANCODE_O, 0x18},           {SDL_SCANCODE_P, 0x19},
    {SDL_SCANCODE_Q, 0x10},           {SDL_SCANCODE_R, 0x13},
    {SDL_SCANCODE_S, 0x1F},           {SDL_SCANCODE_T, 0x14},
    {SDL_SCANCODE_U, 0x16},           {SDL_SCANCODE_V, 0x2F},
    {SDL_SCANCODE_W, 0x11},           {SDL_SCANCODE_X, 0x2D},
    {SDL_SCANCODE_Y, 0x15},           {SDL_SCANCODE_Z, 0x2C},
    {SDL_SCANCODE_1, 0x02},           {SDL_SCANCODE_2, 0x03},
    {SDL_SCANCODE_3, 0x04},           {SDL_SCANCODE_4, 0x05},
    {SDL_SCANCODE_5, 0x06},           {SDL_SCANCODE_6, 0x07},
    {SDL_SCANCODE_7, 0x08},           {SDL_SCANCODE_8, 0x09},
    {SDL_SCANCODE_9, 0x0A},           {SDL_SCANCODE_0, 0x0B},
    {SDL_SCANCODE_MINUS, 0x0C},       {SDL_SCANCODE_EQUALS, 0x0D},
    {SDL_SCANCODE_LEFTBRACKET, 0x1A}, {SDL_SCANCODE_RIGHTBRACKET, 0x1B},
    {SDL_SCANCODE_SEMICOLON, 0x27},   {SDL_SCANCODE_APOSTROPHE, 0x28},
    {SDL_SCANCODE_GRAVE, 0x29},       {SDL_SCANCODE_BACKSLASH, 0x2B},
    {SDL_SCANCODE_NONUSHASH, 0x2B},   {SDL_SCANCODE_COMMA, 0x33},
    {SDL_SCANCODE_PERIOD, 0x34},      {SDL_SCANCODE_SLASH, 0x35},
    {SDL_SCANCODE_SPACE, 0x39},       {SDL_SCANCODE_NONUSBACKSLASH, 0x56},
    {SDL_SCANCODE_KP_DIVIDE, 0x35},   {SDL_SCANCODE_KP_MULTIPLY, 0x37},
    {SDL_SCANCODE_KP_MINUS, 0x4A},    {SDL_SCANCODE_KP_PLUS, 0x4E},
    {SDL_SCANCODE_KP_7, 0x47},        {SDL_SCANCODE_KP_8, 0x48},
    {SDL_SCANCODE_KP_9, 0x49},        {SDL_SCANCODE_KP_4, 0x4B},
    {SDL_SCANCODE_KP_5, 0x4C},        {SDL_SCANCODE_KP_6, 0x4D},
    {SDL_SCANCODE_KP_1, 0x4F},        {SDL_SCANCODE_KP_2, 0x50},
    {SDL_SCANCODE_KP_3, 0x51},        {SDL_SCANCODE_KP_0, 0x52},
    {SDL_SCANCODE_KP_PERIOD, 0x53},
};

// Combinations named by the character the layout puts on the key (its unshifted keysym).
struct CharCodes {
  char Char;
  uint32_t Ctrl, Alt;
};
constexpr CharCodes CharCombos[] = {
    {'a', 0x1E01, 0x1E00},  {'b', 0x3002, 0x3000}, {'c', 0x2E03, 0x2E00},  {'d', 0x2004, 0x2000},
    {'e', 0x1205, 0x1200},  {'f', 0x2106, 0x2100}, {'g', 0x2207, 0x2200},  {'h', 0x2308, 0x2300},
    {'i', 0x1709, 0x1700},  {'j', 0x240A, 0x2400}, {'k', 0x250B, 0x2500},  {'l', 0x260C, 0x2600},
    {'m', 0x320D, 0x3200},  {'n', 0x310E, 0x3100}, {'o', 0x180F, 0x1800},  {'p', 0x1910, 0x1900},
    {'q', 0x1011, 0x1000},  {'r', 0x1312, 0x1300}, {'s', 0x1F13, 0x1F00},  {'t', 0x1414, 0x1400},
    {'u', 0x1615, 0x1600},  {'v', 0x2F16, 0x2F00}, {'w', 0x1117, 0x1100},  {'x', 0x2D18, 0x2D00},
    {'y', 0x1519, 0x1500},  {'z', 0x2C1A, 0x2C00}, {'1', NoCode, 0x7800},  {'2', 0x0300, 0x7900},
    {'3', NoCode, 0x7A00},  {'4', NoCode, 0x7B00}, {'5', NoCode, 0x7C00},  {'6', 0x071E, 0x7D00},
    {'7', NoCode, 0x7E00},  {'8', NoCode, 0x7F00}, {'9', NoCode, 0x8000},  {'0', NoCode, 0x8100},
    {'-', 0x0C1F, 0x8200},  {'=', NoCode, 0x8300}, {'[', 0x1A1B, 0x1A00},  {']', 0x1B1D, 0x1B00},
    {'\\', 0x2B1C, 0x2B00}, {';', NoCode, 0x2700}, {'\'', NoCode, 0x2800}, {'`', NoCode, 0x2900},
    {',', NoCode, 0x3300},  {'.', NoCode, 0x3400}, {'/', NoCode, 0x3500},  {' ', 0x3920, 0x3920},
};

template <typename Table>
auto Find(const Table& Entries, SDL_Scancode Key) -> decltype(&Entries[0]) {
  for (const auto& Entry : Entries)
    if (Entry.Key == Key) return &Entry;
  return nullptr;
}

uint32_t Pick(const KeyCodes& Codes, uint16_t Mod) {
  if (Mod & KMOD_ALT) return Codes.Alt;
  if (Mod & KMOD_CTRL) return Codes.Ctrl;
  if (Mod & KMOD_SHIFT) return Codes.Shift;
  return Codes.Plain;
}

bool IsModifierKey(SDL_Scancode Key) {
  switch (Key) {
    case SDL_SCANCODE_LSHIFT:
    case SDL_SCANCODE_RSHIFT:
    case SDL_SCANCODE_LCTRL:
    case SDL_SCANCODE_RCTRL:
    case SDL_SCANCODE_LALT:
    case SDL_SCANCODE_RALT:
    case SDL_SCANCODE_LGUI:
    case SDL_SCANCODE_RGUI:
    case SDL_SCANCODE_MODE:
    case SDL_SCANCODE_CAPSLOCK:
    case SDL_SCANCODE_NUMLOCKCLEAR:
    case SDL_SCANCODE_SCROLLLOCK:
      return true;
    default:
      return false;
  }
}

// Code for a key-down with Ctrl or Alt held: NoCode when the combination has none.
uint32_t Combination(const SDL_Keysym& Key) {
  if (const KeyCodes* Operator = Find(KeypadOperators, Key.scancode)) return Pick(*Operator, Key.mod);
  SDL_Keycode Sym = Key.sym;
  // A layout without Latin letters leaves the letter to the key's place on the PC keyboard.
  if (!(Sym >= 0x20 && Sym < 0x7F)) {
    if (Key.scancode >= SDL_SCANCODE_A && Key.scancode <= SDL_SCANCODE_Z)
      Sym = 'a' + (Key.scancode - SDL_SCANCODE_A);
    else if (Key.scancode >= SDL_SCANCODE_1 && Key.scancode <= SDL_SCANCODE_9)
      Sym = '1' + (Key.scancode - SDL_SCANCODE_1);
    else if (Key.scancode == SDL_SCANCODE_0)
      Sym = '0';
  }
  for (const CharCodes& Entry : CharCombos)
    if (Sym == static_cast<unsigned char>(Entry.Char)) return (Key.mod & KMOD_ALT) ? Entry.Alt : Entry.Ctrl;
  return NoCode;
}

void Add(KeyCodeList& List, KeyCode Code) {
  if (List.Count < KeyCodeList::Room) List.Codes[List.Count++] = Code;
}

void OnKeyDown(KeyMapper& Mapper, const SDL_Keysym& Key, KeyCodeList& Codes) {
  Mapper.Modifiers = Key.mod;
  // Break is Ctrl with Pause, or with ScrollLock as on the first PC keyboards.
  const bool Break = (Key.mod & KMOD_CTRL) &&
                     (Key.scancode == SDL_SCANCODE_PAUSE || Key.scancode == SDL_SCANCODE_SCROLLLOCK);
  if (IsModifierKey(Key.scancode) && !Break) return;
  Mapper.PendingScan = 0;
  Mapper.DropText = true;  // unless the key turns out to type its character below
  uint32_t Code = NoCode;
  if (Break) {
    Code = KeyCtrlBreak;
  } else if (const KeyCodes* Fixed = Find(Keys, Key.scancode)) {
    Code = Pick(*Fixed, Key.mod);
  } else if (const KeyCodes* Pad = Find(KeypadKeys, Key.scancode);
             Pad != nullptr && (Key.mod & (KMOD_CTRL | KMOD_ALT) ||
                                ((Key.mod & KMOD_NUM) != 0) == ((Key.mod & KMOD_SHIFT) != 0))) {
    Code = Pick(*Pad, Key.mod);
  } else if (Key.mod & (KMOD_CTRL | KMOD_ALT)) {
    Code = Combination(Key);
  } else if (const ScanOf* Typing = Find(Scans, Key.scancode)) {
    Mapper.PendingScan = Typing->Scan;
    Mapper.DropText = false;
  } else {
    Mapper.DropText = false;  // a key unknown here may still type through the layout
  }
  if (Code != NoCode) Add(Codes, static_cast<KeyCode>(Code));
}

// Decodes one UTF-8 character at Text[I], advancing I; U+FFFD for a malformed sequence.
char32_t NextChar(const char* Text, size_t& I) {
  const unsigned char Lead = Text[I++];
  if (Lead < 0x80) return Lead;
  int More = Lead >= 0xF0 ? 3 : Lead >= 0xE0 ? 2 : Lead >= 0xC0 ? 1 : -1;
  if (More < 0) return 0xFFFD;
  char32_t Code = Lead & (0x3F >> More);
  for (; More > 0; --More) {
    const unsigned char Next = Text[I];
    if ((Next & 0xC0) != 0x80) return 0xFFFD;
    Code = (Code << 6) | (Next & 0x3F);
    ++I;
  }
  return Code;
}

void OnText(KeyMapper& Mapper, const char* Text, KeyCodeList& Codes) {
  const bool Held = Mapper.Modifiers & (KMOD_CTRL | KMOD_ALT);
  const uint8_t Scan = Mapper.PendingScan;
  Mapper.PendingScan = 0;
  if (Held || Mapper.DropText) return;
  for (size_t I = 0; Text[I] != '\0';) {
    const int Byte = Cp437FromUnicode(NextChar(Text, I));
    if (Byte >= 0) Add(Codes, static_cast<KeyCode>((Scan << 8) | Byte));
  }
}

}  // namespace

void MapKeyEvent(KeyMapper& Mapper, const SDL_Event& Event, KeyCodeList& Codes) {
  switch (Event.type) {
    case SDL_KEYDOWN:
      OnKeyDown(Mapper, Event.key.keysym, Codes);
      break;
    case SDL_KEYUP:
      // A key's own text comes before its release; text after it was typed some other way (an
      // input method, a compose sequence) and counts.
      Mapper.Modifiers = Event.key.keysym.mod;
      Mapper.DropText = false;
      Mapper.PendingScan = 0;
      break;
    case SDL_TEXTINPUT:
      OnText(Mapper, Event.text.text, Codes);
      break;
    default:
      break;
  }
}

bool MapButtonEvent(uint8_t& HeldMask, const SDL_Event& Event) {
  if (Event.type != SDL_MOUSEBUTTONDOWN && Event.type != SDL_MOUSEBUTTONUP) return false;
  uint8_t Bit = 0;
  switch (Event.button.button) {
    case SDL_BUTTON_LEFT:
      Bit = ButtonMaskLeft;
      break;
    case SDL_BUTTON_RIGHT:
      Bit = ButtonMaskRight;
      break;
    case SDL_BUTTON_MIDDLE:
      Bit = ButtonMaskCentre;
      break;
    default:
      return false;
  }
  const uint8_t Old = HeldMask;
  if (Event.type == SDL_MOUSEBUTTONDOWN)
    HeldMask |= Bit;
  else
    HeldMask &= ~Bit;
  return HeldMask != Old;
}

}  // namespace platform
