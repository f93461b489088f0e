#include "platform/window/sdlkeys.h"

#include <SDL2/SDL.h>

#include <iterator>

#include "platform/charset/cp437.h"
#include "platform/input/device.h"
#include "platform/input/pckeys.h"

namespace platform {
namespace {

constexpr uint32_t NoCode = NoPcCode;

// A key without a character, by SDL's (physical) scancode. WithAlt: the key has its PC code with
// Alt (the keypad's keys typed a character by its number with Alt on the PC, which is not offered).
struct NamedKey {
  SDL_Scancode Key;
  const PcKeyCodes* Codes;
  bool WithAlt = true;
};

// Keys that are coded from the key-down. The keypad's cursor keys come later (NumLock decides).
constexpr NamedKey Keys[] = {
    {SDL_SCANCODE_ESCAPE, &pckey::Esc},
    {SDL_SCANCODE_BACKSPACE, &pckey::Backspace},
    {SDL_SCANCODE_TAB, &pckey::Tab},
    {SDL_SCANCODE_RETURN, &pckey::Enter},
    {SDL_SCANCODE_KP_ENTER, &pckey::Enter, false},
    {SDL_SCANCODE_F1, &pckey::F1},
    {SDL_SCANCODE_F2, &pckey::F2},
    {SDL_SCANCODE_F3, &pckey::F3},
    {SDL_SCANCODE_F4, &pckey::F4},
    {SDL_SCANCODE_F5, &pckey::F5},
    {SDL_SCANCODE_F6, &pckey::F6},
    {SDL_SCANCODE_F7, &pckey::F7},
    {SDL_SCANCODE_F8, &pckey::F8},
    {SDL_SCANCODE_F9, &pckey::F9},
    {SDL_SCANCODE_F10, &pckey::F10},
    {SDL_SCANCODE_F11, &pckey::F11},
    {SDL_SCANCODE_F12, &pckey::F12},
    {SDL_SCANCODE_HOME, &pckey::Home},
    {SDL_SCANCODE_UP, &pckey::Up},
    {SDL_SCANCODE_PAGEUP, &pckey::PgUp},
    {SDL_SCANCODE_LEFT, &pckey::Left},
    {SDL_SCANCODE_RIGHT, &pckey::Right},
    {SDL_SCANCODE_END, &pckey::End},
    {SDL_SCANCODE_DOWN, &pckey::Down},
    {SDL_SCANCODE_PAGEDOWN, &pckey::PgDn},
    {SDL_SCANCODE_INSERT, &pckey::Ins},
    {SDL_SCANCODE_DELETE, &pckey::Del},
};

// The keypad as the cursor block (NumLock off, or Shift with NumLock on).
constexpr NamedKey KeypadKeys[] = {
    {SDL_SCANCODE_KP_7, &pckey::Home, false},     {SDL_SCANCODE_KP_8, &pckey::Up, false},
    {SDL_SCANCODE_KP_9, &pckey::PgUp, false},     {SDL_SCANCODE_KP_4, &pckey::Left, false},
    {SDL_SCANCODE_KP_5, &pckey::Centre, false},   {SDL_SCANCODE_KP_6, &pckey::Right, false},
    {SDL_SCANCODE_KP_1, &pckey::End, false},      {SDL_SCANCODE_KP_2, &pckey::Down, false},
    {SDL_SCANCODE_KP_3, &pckey::PgDn, false},     {SDL_SCANCODE_KP_0, &pckey::Ins, false},
    {SDL_SCANCODE_KP_PERIOD, &pckey::Del, false},
};

constexpr NamedKey KeypadOperators[] = {
    {SDL_SCANCODE_KP_DIVIDE, &pckey::PadDivide},
    {SDL_SCANCODE_KP_MULTIPLY, &pckey::PadMultiply},
    {SDL_SCANCODE_KP_MINUS, &pckey::PadMinus},
    {SDL_SCANCODE_KP_PLUS, &pckey::PadPlus},
};

// The PC scan code of each key of the main block and the keypad, by SDL's (physical) scancode: the
// main block's by the character the key types on a US keyboard, the keypad's by the key itself.
struct ScanOf {
  SDL_Scancode Key;
  uint8_t Scan;
};
constexpr ScanOf Scans[] = {
    {SDL_SCANCODE_A, PcScanOf('a')},
    {SDL_SCANCODE_B, PcScanOf('b')},
    {SDL_SCANCODE_C, PcScanOf('c')},
    {SDL_SCANCODE_D, PcScanOf('d')},
    {SDL_SCANCODE_E, PcScanOf('e')},
    {SDL_SCANCODE_F, PcScanOf('f')},
    {SDL_SCANCODE_G, PcScanOf('g')},
    {SDL_SCANCODE_H, PcScanOf('h')},
    {SDL_SCANCODE_I, PcScanOf('i')},
    {SDL_SCANCODE_J, PcScanOf('j')},
    {SDL_SCANCODE_K, PcScanOf('k')},
    {SDL_SCANCODE_L, PcScanOf('l')},
    {SDL_SCANCODE_M, PcScanOf('m')},
    {SDL_SCANCODE_N, PcScanOf('n')},
    {SDL_SCANCODE_O, PcScanOf('o')},
    {SDL_SCANCODE_P, PcScanOf('p')},
    {SDL_SCANCODE_Q, PcScanOf('q')},
    {SDL_SCANCODE_R, PcScanOf('r')},
    {SDL_SCANCODE_S, PcScanOf('s')},
    {SDL_SCANCODE_T, PcScanOf('t')},
    {SDL_SCANCODE_U, PcScanOf('u')},
    {SDL_SCANCODE_V, PcScanOf('v')},
    {SDL_SCANCODE_W, PcScanOf('w')},
    {SDL_SCANCODE_X, PcScanOf('x')},
    {SDL_SCANCODE_Y, PcScanOf('y')},
    {SDL_SCANCODE_Z, PcScanOf('z')},
    {SDL_SCANCODE_1, PcScanOf('1')},
    {SDL_SCANCODE_2, PcScanOf('2')},
    {SDL_SCANCODE_3, PcScanOf('3')},
    {SDL_SCANCODE_4, PcScanOf('4')},
    {SDL_SCANCODE_5, PcScanOf('5')},
    {SDL_SCANCODE_6, PcScanOf('6')},
    {SDL_SCANCODE_7, PcScanOf('7')},
    {SDL_SCANCODE_8, PcScanOf('8')},
    {SDL_SCANCODE_9, PcScanOf('9')},
    {SDL_SCANCODE_0, PcScanOf('0')},
    {SDL_SCANCODE_MINUS, PcScanOf('-')},
    {SDL_SCANCODE_EQUALS, PcScanOf('=')},
    {SDL_SCANCODE_LEFTBRACKET, PcScanOf('[')},
    {SDL_SCANCODE_RIGHTBRACKET, PcScanOf(']')},
    {SDL_SCANCODE_SEMICOLON, PcScanOf(';')},
    {SDL_SCANCODE_APOSTROPHE, PcScanOf('\'')},
    {SDL_SCANCODE_GRAVE, PcScanOf('`')},
    {SDL_SCANCODE_BACKSLASH, PcScanOf('\\')},
    {SDL_SCANCODE_NONUSHASH, PcScanOf('\\')},
    {SDL_SCANCODE_COMMA, PcScanOf(',')},
    {SDL_SCANCODE_PERIOD, PcScanOf('.')},
    {SDL_SCANCODE_SLASH, PcScanOf('/')},
    {SDL_SCANCODE_SPACE, PcScanOf(' ')},
    {SDL_SCANCODE_NONUSBACKSLASH, 0x56},
    {SDL_SCANCODE_KP_DIVIDE, 0x35},
    {SDL_SCANCODE_KP_MULTIPLY, 0x37},
    {SDL_SCANCODE_KP_MINUS, 0x4A},
    {SDL_SCANCODE_KP_PLUS, 0x4E},
    {SDL_SCANCODE_KP_7, 0x47},
    {SDL_SCANCODE_KP_8, 0x48},
    {SDL_SCANCODE_KP_9, 0x49},
    {SDL_SCANCODE_KP_4, 0x4B},
    {SDL_SCANCODE_KP_5, 0x4C},
    {SDL_SCANCODE_KP_6, 0x4D},
    {SDL_SCANCODE_KP_1, 0x4F},
    {SDL_SCANCODE_KP_2, 0x50},
    {SDL_SCANCODE_KP_3, 0x51},
    {SDL_SCANCODE_KP_0, 0x52},
    {SDL_SCANCODE_KP_PERIOD, 0x53},
};

template <typename Table>
auto Find(const Table& Entries, SDL_Scancode Key) -> decltype(&Entries[0]) {
  for (const auto& Entry : Entries)
    if (Entry.Key == Key) return &Entry;
  return nullptr;
}

uint32_t Pick(const NamedKey& Key, uint16_t Mod) {
  if ((Mod & KMOD_ALT) && !Key.WithAlt) return NoCode;
  return PickPcCode(*Key.Codes, Mod & KMOD_SHIFT, Mod & KMOD_CTRL, Mod & KMOD_ALT);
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
  if (const NamedKey* Operator = Find(KeypadOperators, Key.scancode)) return Pick(*Operator, Key.mod);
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
  if (Sym < 0x20 || Sym >= 0x7F) return NoCode;
  return PcComboOfChar(static_cast<char>(Sym), Key.mod & KMOD_ALT);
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
  } else if (const NamedKey* Fixed = Find(Keys, Key.scancode)) {
    Code = Pick(*Fixed, Key.mod);
  } else if (const NamedKey* Pad = Find(KeypadKeys, Key.scancode);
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
    const char32_t Code = NextChar(Text, I);
    const int Byte = Cp437FromUnicode(Code);
    if (Byte >= 0)
      Add(Codes, static_cast<KeyCode>((Scan << 8) | Byte));
    else
      Add(Codes, Code == 0xFFFD ? KeyBadUtf8 : KeyNoPcCharacter);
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

void MapWheelEvent(const SDL_Event& Event, KeyCodeList& Codes) {
  if (Event.type != SDL_MOUSEWHEEL) return;
  int Notches = Event.wheel.y;
  if (Event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) Notches = -Notches;
  const KeyCode Code = Notches > 0 ? KeyWheelUp : KeyWheelDown;
  for (int N = Notches < 0 ? -Notches : Notches; N > 0; --N) Add(Codes, Code);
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
