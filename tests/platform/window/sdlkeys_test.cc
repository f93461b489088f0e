// The mapping of SDL's keyboard and mouse events to PC key codes, fed with synthetic events as the
// X11 backend sends them: a key-down, the text it typed (if any), the key-up.
#include "platform/window/sdlkeys.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <vector>

#include "platform/graph/graph.h"
#include "platform/input/input.h"
#include "platform/memorydevice/memorydevice.h"
#include "tests/support/graphmode.h"

namespace {

using platform::KeyCode;

// Fills only the key fields that the tests vary. It is also used to build key-ups and, in the
// wheel test, an event of the wrong kind.
SDL_Event KeyEvent(Uint32 Type, SDL_Scancode Key, SDL_Keycode Sym, uint16_t Mod) {
  SDL_Event Event{};
  Event.type = Type;
  Event.key.keysym.scancode = Key;
  Event.key.keysym.sym = Sym;
  Event.key.keysym.mod = Mod;
  return Event;
}

SDL_Event TextEvent(const char* Text) {
  SDL_Event Event{};
  Event.type = SDL_TEXTINPUT;
  // Copies at most the size of the event's own array and ends it with a null, so a longer text
  // would be cut, not overrun. The event names no key: a mapper can tie the text to a key only by
  // the key-down it saw before.
  SDL_strlcpy(Event.text.text, Text, sizeof Event.text.text);
  return Event;
}

// The codes in a list, for comparing.
std::vector<KeyCode> Listed(const platform::KeyCodeList& List) {
  // Only the first Count entries of Codes belong to the list, so setting Count to 0 is enough to
  // empty it.
  return std::vector<KeyCode>(List.Codes, List.Codes + List.Count);
}

// One key pressed and released with Mod held; Text is what the layout typed for it (null: none).
std::vector<KeyCode> Press(platform::KeyMapper& Mapper, SDL_Scancode Key, SDL_Keycode Sym, uint16_t Mod,
                           const char* Text) {
  // One list collects the codes of all three events, so a key coded both from its key-down and
  // from its text shows up as two codes. The text must come between down and up, because the
  // mapper treats text that arrives after the release as typed on its own.
  platform::KeyCodeList Codes;
  platform::MapKeyEvent(Mapper, KeyEvent(SDL_KEYDOWN, Key, Sym, Mod), Codes);
  if (Text != nullptr) platform::MapKeyEvent(Mapper, TextEvent(Text), Codes);
  platform::MapKeyEvent(Mapper, KeyEvent(SDL_KEYUP, Key, Sym, Mod), Codes);
  return Listed(Codes);
}

// One key press with the code expected for it. The tests for silent and refused keys use the same
// rows; for silent keys Code is not read.
struct KeyCase {
  const char* Name;
  SDL_Scancode Key;
  SDL_Keycode Sym;
  uint16_t Mod;
  const char* Text;  // what SDL's text event carries (X11 sends one for Alt-letters too)
  // In codes with a character, the high byte is the key's scan code and the low byte the
  // character: "p" is 1970h, scan code 19h and character 70h. Ctrl turns a letter into its place
  // in the alphabet, so Ctrl-K, the 11th letter, is 250Bh.
  KeyCode Code;
};

// These are bits that can be joined with |, as in Num | Shift. Ctrl, Alt and Shift stand for the
// left-hand keys only; the right Alt row names its own bit.
constexpr uint16_t Ctrl = KMOD_LCTRL, Alt = KMOD_LALT, Shift = KMOD_LSHIFT, Num = KMOD_NUM;

// Every key of the command loop's two tables and of the prefix keys' second keys, from the key a
// PC user presses for it, plus the keypad, grey keys and typed characters.
const KeyCase Cases[] = {
    // Codes with low byte 0.
    {"Ctrl+Pause", SDL_SCANCODE_PAUSE, SDLK_PAUSE, Ctrl, nullptr, 0x0000},
    {"Ctrl+Break (ScrollLock)", SDL_SCANCODE_SCROLLLOCK, SDLK_SCROLLLOCK, Ctrl, nullptr, 0x0000},
    {"Alt-P", SDL_SCANCODE_P, SDLK_p, Alt, "p", 0x1900},
    {"Alt-H", SDL_SCANCODE_H, SDLK_h, Alt, "h", 0x2300},
    {"right Alt-H", SDL_SCANCODE_H, SDLK_h, KMOD_RALT, "h", 0x2300},
    {"F1", SDL_SCANCODE_F1, SDLK_F1, 0, nullptr, 0x3B00},
    {"F10", SDL_SCANCODE_F10, SDLK_F10, 0, nullptr, 0x4400},
    {"Home", SDL_SCANCODE_HOME, SDLK_HOME, 0, nullptr, 0x4700},
    {"Up", SDL_SCANCODE_UP, SDLK_UP, 0, nullptr, 0x4800},
    {"PgUp", SDL_SCANCODE_PAGEUP, SDLK_PAGEUP, 0, nullptr, 0x4900},
    {"Left", SDL_SCANCODE_LEFT, SDLK_LEFT, 0, nullptr, 0x4B00},
    {"Right", SDL_SCANCODE_RIGHT, SDLK_RIGHT, 0, nullptr, 0x4D00},
    {"End", SDL_SCANCODE_END, SDLK_END, 0, nullptr, 0x4F00},
    {"Down", SDL_SCANCODE_DOWN, SDLK_DOWN, 0, nullptr, 0x5000},
    {"PgDn", SDL_SCANCODE_PAGEDOWN, SDLK_PAGEDOWN, 0, nullptr, 0x5100},
    {"Ins", SDL_SCANCODE_INSERT, SDLK_INSERT, 0, nullptr, 0x5200},
    {"Del", SDL_SCANCODE_DELETE, SDLK_DELETE, 0, nullptr, 0x5300},
    {"Ctrl-PgDn", SDL_SCANCODE_PAGEDOWN, SDLK_PAGEDOWN, Ctrl, nullptr, 0x7600},
    {"Ctrl-PgUp", SDL_SCANCODE_PAGEUP, SDLK_PAGEUP, Ctrl, nullptr, 0x8400},
    {"Shift+Down", SDL_SCANCODE_DOWN, SDLK_DOWN, Shift, nullptr, 0x5000},
    // The keypad with NumLock off is the cursor block.
    {"keypad Home", SDL_SCANCODE_KP_7, SDLK_KP_7, 0, nullptr, 0x4700},
    {"keypad Up", SDL_SCANCODE_KP_8, SDLK_KP_8, 0, nullptr, 0x4800},
    {"keypad PgUp", SDL_SCANCODE_KP_9, SDLK_KP_9, 0, nullptr, 0x4900},
    {"keypad Left", SDL_SCANCODE_KP_4, SDLK_KP_4, 0, nullptr, 0x4B00},
    {"keypad Right", SDL_SCANCODE_KP_6, SDLK_KP_6, 0, nullptr, 0x4D00},
    {"keypad End", SDL_SCANCODE_KP_1, SDLK_KP_1, 0, nullptr, 0x4F00},
    {"keypad Down", SDL_SCANCODE_KP_2, SDLK_KP_2, 0, nullptr, 0x5000},
    {"keypad PgDn", SDL_SCANCODE_KP_3, SDLK_KP_3, 0, nullptr, 0x5100},
    {"keypad Ins", SDL_SCANCODE_KP_0, SDLK_KP_0, 0, nullptr, 0x5200},
    {"keypad Del", SDL_SCANCODE_KP_PERIOD, SDLK_KP_PERIOD, 0, nullptr, 0x5300},
    {"keypad Ctrl-PgDn", SDL_SCANCODE_KP_3, SDLK_KP_3, Ctrl, nullptr, 0x7600},
    {"keypad Ctrl-PgUp", SDL_SCANCODE_KP_9, SDLK_KP_9, Ctrl, nullptr, 0x8400},
    {"keypad Shift+7 with NumLock on", SDL_SCANCODE_KP_7, SDLK_KP_7, Num | Shift, "7", 0x4700},
    {"keypad 7 with NumLock on", SDL_SCANCODE_KP_7, SDLK_KP_7, Num, "7", 0x4737},
    {"keypad Shift+7 with NumLock off", SDL_SCANCODE_KP_7, SDLK_KP_7, Shift, "7", 0x4737},
    // Codes with a character.
    {"Ctrl-A", SDL_SCANCODE_A, SDLK_a, Ctrl, nullptr, 0x1E01},
    {"Ctrl-C", SDL_SCANCODE_C, SDLK_c, Ctrl, nullptr, 0x2E03},
    {"Ctrl-E", SDL_SCANCODE_E, SDLK_e, Ctrl, nullptr, 0x1205},
    {"Ctrl-F", SDL_SCANCODE_F, SDLK_f, Ctrl, nullptr, 0x2106},
    {"Ctrl-K", SDL_SCANCODE_K, SDLK_k, Ctrl, "k", 0x250B},
    {"Ctrl-P", SDL_SCANCODE_P, SDLK_p, Ctrl, nullptr, 0x1910},
    {"Ctrl-Q", SDL_SCANCODE_Q, SDLK_q, Ctrl, nullptr, 0x1011},
    {"Ctrl-R", SDL_SCANCODE_R, SDLK_r, Ctrl, nullptr, 0x1312},
    {"Ctrl-W", SDL_SCANCODE_W, SDLK_w, Ctrl, nullptr, 0x1117},
    {"Ctrl-X", SDL_SCANCODE_X, SDLK_x, Ctrl, nullptr, 0x2D18},
    {"Ctrl-Z", SDL_SCANCODE_Z, SDLK_z, Ctrl, nullptr, 0x2C1A},
    {"Ctrl-Shift-K", SDL_SCANCODE_K, SDLK_k, Ctrl | Shift, nullptr, 0x250B},
    {"Esc", SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, 0, nullptr, 0x011B},
    {"Enter", SDL_SCANCODE_RETURN, SDLK_RETURN, 0, nullptr, 0x1C0D},
    {"keypad Enter", SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, 0, nullptr, 0x1C0D},
    {"Tab", SDL_SCANCODE_TAB, SDLK_TAB, 0, nullptr, 0x0F09},
    {"Backspace", SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, 0, nullptr, 0x0E08},
    {"0", SDL_SCANCODE_0, SDLK_0, 0, "0", 0x0B30},
    {"3", SDL_SCANCODE_3, SDLK_3, 0, "3", 0x0433},
    {"9", SDL_SCANCODE_9, SDLK_9, 0, "9", 0x0A39},
    {"p", SDL_SCANCODE_P, SDLK_p, 0, "p", 0x1970},
    {"P", SDL_SCANCODE_P, SDLK_p, Shift, "P", 0x1950},
    {"r", SDL_SCANCODE_R, SDLK_r, 0, "r", 0x1372},
    {"C (Caps Lock)", SDL_SCANCODE_C, SDLK_c, KMOD_CAPS, "C", 0x2E43},
    {"space", SDL_SCANCODE_SPACE, SDLK_SPACE, 0, " ", 0x3920},
    // The layout decides the character: the key at the PC's Q types "a" on a French keyboard,
    // with that key's scan code, but Ctrl and Alt name the letter.
    {"French a", SDL_SCANCODE_Q, SDLK_a, 0, "a", 0x1061},
    {"French Ctrl-A", SDL_SCANCODE_Q, SDLK_a, Ctrl, nullptr, 0x1E01},
    {"French Alt-H", SDL_SCANCODE_H, SDLK_h, Alt, "h", 0x2300},
    {"Cyrillic Ctrl-K", SDL_SCANCODE_K, 0x043B, Ctrl, nullptr, 0x250B},
    // Characters outside ASCII arrive as their code page 437 byte.
    {"German u-umlaut", SDL_SCANCODE_LEFTBRACKET, 0xFC, 0, "\xC3\xBC", 0x1A81},
    {"Spanish n-tilde", SDL_SCANCODE_SEMICOLON, 0xF1, 0, "\xC3\xB1", 0x27A4},
    {"pound sign", SDL_SCANCODE_3, SDLK_3, Shift, "\xC2\xA3", 0x049C},
};

TEST(SdlKeysTest, EveryKeyGivesItsPcCode) {
  for (const KeyCase& Case : Cases) {
    // A fresh mapper for each row keeps a key or modifier left over from one row out of the next.
    platform::KeyMapper Mapper;
    const std::vector<KeyCode> Codes = Press(Mapper, Case.Key, Case.Sym, Case.Mod, Case.Text);
    // Exactly one code is required, which also catches a key that is typed twice: Alt-P sends the
    // text "p" as well, and that must not add a second code. The assertion stops the test here
    // because the next line reads the first element.
    ASSERT_EQ(Codes.size(), 1u) << Case.Name;
    EXPECT_EQ(Codes[0], Case.Code) << Case.Name << ": got " << std::hex << Codes[0];
  }
}

TEST(SdlKeysTest, KeysWithoutACodeGiveNothing) {
  // The last two rows carry text and still expect no code, because text that arrives with Ctrl
  // held is not typing. The very last has no known scan code, so nothing but the modifier marks
  // its text as unwanted.
  const KeyCase Silent[] = {
      {"Shift", SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, Shift, nullptr, 0},
      {"Ctrl", SDL_SCANCODE_LCTRL, SDLK_LCTRL, Ctrl, nullptr, 0},
      {"Pause alone", SDL_SCANCODE_PAUSE, SDLK_PAUSE, 0, nullptr, 0},
      {"Ctrl-1", SDL_SCANCODE_1, SDLK_1, Ctrl, "1", 0},
      {"text while Ctrl is held", SDL_SCANCODE_UNKNOWN, 0, Ctrl, "k", 0},
  };
  for (const KeyCase& Case : Silent) {
    platform::KeyMapper Mapper;
    EXPECT_TRUE(Press(Mapper, Case.Key, Case.Sym, Case.Mod, Case.Text).empty()) << Case.Name;
  }
}

// Text the PC character set lacks gives the code a prompt refuses with a notice, not nothing.
TEST(SdlKeysTest, TextWithoutAPcCharacterGivesItsOwnCode) {
  const KeyCase Refused[] = {
      {"euro sign", SDL_SCANCODE_E, SDLK_e, 0, "\xE2\x82\xAC", platform::KeyNoPcCharacter},
      {"smiley (a glyph of byte 01h, not Ctrl-A)", SDL_SCANCODE_A, SDLK_a, 0, "\xE2\x98\xBA",
       platform::KeyNoPcCharacter},
      {"I with diaeresis", SDL_SCANCODE_I, SDLK_i, Shift, "\xC3\x8F", platform::KeyNoPcCharacter},
      {"a broken sequence", SDL_SCANCODE_UNKNOWN, 0, 0, "\xC3(", platform::KeyBadUtf8},
  };
  for (const KeyCase& Case : Refused) {
    platform::KeyMapper Mapper;
    const std::vector<KeyCode> Codes = Press(Mapper, Case.Key, Case.Sym, Case.Mod, Case.Text);
    // Asks for at least one code, not exactly one: the broken sequence has a "(" after its bad
    // byte, and this test leaves open what follows the first code.
    ASSERT_FALSE(Codes.empty()) << Case.Name;
    EXPECT_EQ(Codes[0], Case.Code) << Case.Name;
  }
}

TEST(SdlKeysTest, TextWithoutAKeyAndSeveralCharactersInOneEvent) {
  // One mapper serves all the steps, because the test is about what an earlier event leaves behind
  // for a later one.
  platform::KeyMapper Mapper;
  platform::KeyCodeList Codes;
  // An input method sends text with no key of its own: no scan code.
  platform::MapKeyEvent(Mapper, TextEvent("\xC3\xA9"), Codes);
  // C3h A9h is U+00E9, e with acute, which is byte 82h in code page 437. With no key down the scan
  // code byte stays 00h, hence 0082h.
  EXPECT_EQ(Listed(Codes), (std::vector<KeyCode>{0x0082}));
  // After a key coded from its key-down, the text that comes before its release is not typed...
  Codes.Count = 0;
  // Shift reverses NumLock on the keypad, so this key-down already gives the cursor code for Home.
  // The "7" that follows belongs to the same press and would be a second code if it were taken.
  platform::MapKeyEvent(Mapper, KeyEvent(SDL_KEYDOWN, SDL_SCANCODE_KP_7, SDLK_KP_7, Num | Shift), Codes);
  platform::MapKeyEvent(Mapper, TextEvent("7"), Codes);
  EXPECT_EQ(Listed(Codes), (std::vector<KeyCode>{0x4700}));
  // ...but text after the release is.
  platform::MapKeyEvent(Mapper, KeyEvent(SDL_KEYUP, SDL_SCANCODE_KP_7, SDLK_KP_7, Num | Shift), Codes);
  platform::MapKeyEvent(Mapper, TextEvent("ab"), Codes);
  // The list was not emptied after the key-down, so 4700h still stands first. The two letters of
  // the single text event then give one code each, 61h and 62h, with no scan code.
  EXPECT_EQ(Listed(Codes), (std::vector<KeyCode>{0x4700, 0x0061, 0x0062}));
}

TEST(SdlKeysTest, RepeatedKeyDownsRepeatTheKey) {
  platform::KeyMapper Mapper;
  platform::KeyCodeList Codes;
  // Three key-downs with no key-up between them are what SDL sends while a key is held and
  // repeats. A mapper that ignored a key already down would give one code here.
  for (int I = 0; I < 3; ++I)
    platform::MapKeyEvent(Mapper, KeyEvent(SDL_KEYDOWN, SDL_SCANCODE_DOWN, SDLK_DOWN, 0), Codes);
  EXPECT_EQ(Listed(Codes), (std::vector<KeyCode>{0x5000, 0x5000, 0x5000}));
}

TEST(SdlKeysTest, AFullListDropsFurtherCodes) {
  platform::KeyMapper Mapper;
  platform::KeyCodeList Codes;
  // Sends three key-downs more than the list has room for; the extra ones must neither be written
  // past the array nor push out earlier codes.
  for (size_t I = 0; I < platform::KeyCodeList::Room + 3; ++I)
    platform::MapKeyEvent(Mapper, KeyEvent(SDL_KEYDOWN, SDL_SCANCODE_DOWN, SDLK_DOWN, 0), Codes);
  // The round brackets matter: they make Room copies of 5000h, where braces would mean a list of
  // two values.
  EXPECT_EQ(Listed(Codes), std::vector<KeyCode>(platform::KeyCodeList::Room, 0x5000));
}

SDL_Event ButtonEvent(Uint32 Type, Uint8 Button) {
  SDL_Event Event{};
  Event.type = Type;
  Event.button.button = Button;
  return Event;
}

// SDL button events through the held-button mask and the input layer's combination rule.
TEST(SdlKeysTest, MouseButtonsGiveTheCodesOfTheirCombinations) {
  // One press or release; a case plays its steps in order, so buttons overlap as the list says.
  struct Step {
    Uint32 Type;
    Uint8 Button;
  };
  constexpr Uint32 Down = SDL_MOUSEBUTTONDOWN, Up = SDL_MOUSEBUTTONUP;
  // The loop below names its case C too, which hides this constant there; inside the table C is
  // still the centre button.
  constexpr Uint8 L = SDL_BUTTON_LEFT, R = SDL_BUTTON_RIGHT, C = SDL_BUTTON_MIDDLE;
  struct Case {
    const char* Name;
    std::vector<Step> Steps;
    // The expected high bytes equal F0h less the sum of the buttons, with left as 1, right as 2
    // and centre as 4: left+centre is F0h - 5 = EBh, and all three are F0h - 7 = E9h. The order of
    // presses and releases does not count.
    KeyCode Code;
  } Cases[] = {
      {"left", {{Down, L}, {Up, L}}, 0xEF00},
      {"right", {{Down, R}, {Up, R}}, 0xEE00},
      {"centre", {{Down, C}, {Up, C}}, 0xEC00},
      {"left+right", {{Down, L}, {Down, R}, {Up, L}, {Up, R}}, 0xED00},
      {"left+centre", {{Down, C}, {Down, L}, {Up, C}, {Up, L}}, 0xEB00},
      {"right+centre", {{Down, R}, {Down, C}, {Up, R}, {Up, C}}, 0xEA00},
      {"all three", {{Down, L}, {Down, R}, {Down, C}, {Up, R}, {Up, L}, {Up, C}}, 0xE900},
      {"an extra button is no button",
       {{Down, L}, {Down, SDL_BUTTON_X1}, {Up, SDL_BUTTON_X1}, {Up, L}},
       0xEF00},
  };
  for (const Case& C : Cases) {
    // Each case opens graphics mode on its own device, so button states queued by one case cannot
    // be read by another.
    platform::MemoryDevice Dev;
    ASSERT_TRUE(testsupport::OpenGraphMode(&Dev));
    platform::EnableMouseButtons();
    // The mask of buttons now down, carried from step to step. For left+right it passes through
    // left, both, right and none, and each state reported as a change is queued on the device.
    uint8_t Held = 0;
    for (const Step& S : C.Steps)
      if (platform::MapButtonEvent(Held, ButtonEvent(S.Type, S.Button))) Dev.QueueButtonState(Held);
    // Every press in a case has its release, so a mask other than 0 means that a button was left
    // stuck.
    EXPECT_EQ(Held, 0) << C.Name;
    EXPECT_EQ(platform::ReadKeyOrButton(), C.Code) << C.Name;
    // With the queue used up, a read gives KeyCtrlBreak. If the releases of a combination gave
    // codes of their own, such as the right button's after left+right, they would turn up here
    // instead.
    EXPECT_EQ(platform::ReadKeyOrButton(), platform::KeyCtrlBreak) << C.Name << ": one code only";
    // Ends graphics mode while Dev still exists; it is destroyed at the end of this pass.
    graph::CloseGraph();
  }
}

SDL_Event WheelEvent(int Y, Uint32 Direction) {
  SDL_Event Event{};
  Event.type = SDL_MOUSEWHEEL;
  Event.wheel.y = Y;
  // SDL counts Y as positive away from the user, and FLIPPED says that the system has reversed the
  // sign.
  Event.wheel.direction = Direction;
  return Event;
}

TEST(SdlKeysTest, EachNotchOfTheWheelIsAWheelCode) {
  using platform::KeyWheelDown;
  using platform::KeyWheelUp;
  // The sign of Y after undoing a flip gives the direction, and its size the number of codes: -2
  // gives two KeyWheelDown, while 1 with FLIPPED counts as -1 and gives one. A Y of 0 gives none.
  const struct Case {
    const char* Name;
    SDL_Event Event;
    std::vector<KeyCode> Codes;
  } Cases[] = {
      {"one notch up", WheelEvent(1, SDL_MOUSEWHEEL_NORMAL), {KeyWheelUp}},
      {"one notch down", WheelEvent(-1, SDL_MOUSEWHEEL_NORMAL), {KeyWheelDown}},
      {"two notches at once", WheelEvent(-2, SDL_MOUSEWHEEL_NORMAL), {KeyWheelDown, KeyWheelDown}},
      {"a system that flips the wheel", WheelEvent(1, SDL_MOUSEWHEEL_FLIPPED), {KeyWheelDown}},
      {"sideways only", WheelEvent(0, SDL_MOUSEWHEEL_NORMAL), {}},
      {"a key event is no wheel", KeyEvent(SDL_KEYDOWN, SDL_SCANCODE_UP, SDLK_UP, 0), {}},
  };
  for (const Case& C : Cases) {
    platform::KeyCodeList Codes;
    // No mapper is passed, as a notch does not depend on earlier events. SDL_Event is a union, so
    // in the key event the bytes of wheel.y belong to other fields; the type has to be checked
    // before they are read.
    platform::MapWheelEvent(C.Event, Codes);
    EXPECT_EQ(Listed(Codes), C.Codes) << C.Name;
  }
}

}  // namespace
