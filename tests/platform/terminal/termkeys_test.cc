// The terminal's bytes decoded into PC key codes and held-button masks: the sequences of xterm,
// tmux, rxvt and the Linux console, Esc told from a sequence, and input split across reads.
#include "platform/terminal/termkeys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::DeviceEvent;
using platform::DeviceEventKind;
using platform::KeyCode;

// The decoder's events, added to the end of Events.
void Append(platform::EventRing& Ring, std::vector<DeviceEvent>& Events) {
  // The loop takes events until the ring has none left, so Events keeps the order in which the
  // decoder put them there.
  DeviceEvent E;
  while (platform::TakeFromRing(Ring, E)) Events.push_back(E);
}

// Each call has a ring of its own, while Decoder belongs to the caller and carries bytes not yet
// decided from one call to the next. A test can therefore feed one key in several pieces.
void Decode(platform::KeyDecoder& Decoder, const std::string& Bytes, std::vector<DeviceEvent>& Events) {
  platform::EventRing Ring;
  platform::DecodeKeys(Decoder, Bytes, Ring);
  Append(Ring, Events);
}

// Stands for the wait running out: what Decoder still holds must now be settled. A lone ESC byte
// gives nothing in Decode and comes out here as 0x011B.
void Finish(platform::KeyDecoder& Decoder, std::vector<DeviceEvent>& Events) {
  platform::EventRing Ring;
  platform::FinishKeys(Decoder, Ring);
  Append(Ring, Events);
}

// The key codes that Bytes give, after the wait for more has run out.
std::vector<KeyCode> KeysOf(const std::string& Bytes) {
  platform::KeyDecoder Decoder;
  std::vector<DeviceEvent> Events;
  Decode(Decoder, Bytes, Events);
  // Without this step the cases that end in the middle of something, such as "\x1b[" for Alt-[ or
  // a character cut short, would give no code.
  Finish(Decoder, Events);
  std::vector<KeyCode> Codes;
  for (const DeviceEvent& E : Events) {
    // A button event here fails the test but does not stop it, so the comparison of the codes is
    // still reported.
    EXPECT_EQ(E.Kind, DeviceEventKind::Key);
    Codes.push_back(E.Key);
  }
  return Codes;
}

// One row of a table for KeysOf. In the codes of typed characters the low byte is the character
// and the high byte the key: 'a' is 0x1E61, with 0x61 for the letter.
struct KeyCase {
  const char* Name;
  // A std::string rather than a char pointer, because Ctrl-Space is a single zero byte, which a C
  // string would take as its end.
  std::string Bytes;
  std::vector<KeyCode> Codes;
};

TEST(TermKeys, DecodesTheKeysOfEveryTerminal) {
  // Some byte strings are written as two literals because a hex escape takes every hex digit after
  // it: "\x1b1" would be read as one escape too large for a char, not as ESC and '1'.
  const KeyCase Cases[] = {
      {"Up xterm", "\x1b[A", {0x4800}},
      {"Down xterm", "\x1b[B", {0x5000}},
      {"Right xterm", "\x1b[C", {0x4D00}},
      {"Left xterm", "\x1b[D", {0x4B00}},
      {"Up application mode", "\x1bOA", {0x4800}},
      {"Left application mode", "\x1bOD", {0x4B00}},
      {"Home CSI H", "\x1b[H", {0x4700}},
      {"End CSI F", "\x1b[F", {0x4F00}},
      {"Home SS3 H", "\x1bOH", {0x4700}},
      {"End SS3 F", "\x1bOF", {0x4F00}},
      {"Home 1~ (tmux, Linux console)", "\x1b[1~", {0x4700}},
      {"End 4~ (tmux, Linux console)", "\x1b[4~", {0x4F00}},
      {"Home 7~ (rxvt)", "\x1b[7~", {0x4700}},
      {"End 8~ (rxvt)", "\x1b[8~", {0x4F00}},
      {"PgUp", "\x1b[5~", {0x4900}},
      {"PgDn", "\x1b[6~", {0x5100}},
      {"Ctrl-PgUp", "\x1b[5;5~", {0x8400}},
      {"Ctrl-PgDn", "\x1b[6;5~", {0x7600}},
      {"Ctrl-PgUp rxvt", "\x1b[5^", {0x8400}},
      {"Ctrl-Home", "\x1b[1;5H", {0x7700}},
      {"Ctrl-End", "\x1b[1;5F", {0x7500}},
      {"Ctrl-Right", "\x1b[1;5C", {0x7400}},
      {"Ctrl-Left rxvt", "\x1bOd", {0x7300}},
      {"Shift-Up is Up", "\x1b[1;2A", {0x4800}},
      {"Alt-Down", "\x1b[1;3B", {0xA000}},
      {"Ins", "\x1b[2~", {0x5200}},
      {"Del", "\x1b[3~", {0x5300}},
      {"F1 xterm", "\x1bOP", {0x3B00}},
      {"F1 11~ (rxvt)", "\x1b[11~", {0x3B00}},
      {"F1 Linux console", "\x1b[[A", {0x3B00}},
      {"F5 Linux console", "\x1b[[E", {0x3F00}},
      {"F10", "\x1b[21~", {0x4400}},
      {"F12", "\x1b[24~", {0x8600}},
      {"Shift-F1", "\x1b[1;2P", {0x5400}},
      {"Alt-H", "\x1bh", {0x2300}},
      {"Alt-Shift-H", "\x1bH", {0x2300}},
      {"Alt-P", "\x1bp", {0x1900}},
      {"Alt-X", "\x1bx", {0x2D00}},
      {"Alt-1",
       "\x1b"
       "1",
       {0x7800}},
      {"Esc alone", "\x1b", {0x011B}},
      {"Alt-[ after the wait", "\x1b[", {0x1A00}},
      {"Alt-O after the wait", "\x1bO", {0x1800}},
      {"Esc Esc", "\x1b\x1b", {0x011B, 0x011B}},
      {"Esc then Up", "\x1b\x1b[A", {0x011B, 0x4800}},
      {"Ctrl-C is a key", "\x03", {0x2E03}},
      {"Ctrl-K", "\x0b", {0x250B}},
      {"Ctrl-Q", "\x11", {0x1011}},
      {"Ctrl-P", "\x10", {0x1910}},
      {"Ctrl-R", "\x12", {0x1312}},
      {"Enter", "\r", {0x1C0D}},
      {"Tab", "\t", {0x0F09}},
      {"Backspace", "\x7f", {0x0E08}},
      {"Ctrl-Space", std::string(1, '\0'), {0x0300}},
      // Raw mode: the byte that would have been SIGQUIT; Alt does not change it.
      {"Ctrl-\\ is Ctrl-Break", "\x1c", {0x0000}},
      {"Alt-Ctrl-\\ is Ctrl-Break", "\x1b\x1c", {0x0000}},
      {"letters and digits", "aZ1 ", {0x1E61, 0x2C5A, 0x0231, 0x3920}},
      {"shifted symbols", "!?~", {0x0221, 0x353F, 0x297E}},
      {"a character of the code page", "\xc3\xa9", {0x0082}},  // e acute
      {"a box line", "\xe2\x94\x82", {0x00B3}},
      // Typed text the PC could not type: a code of its own, for a prompt's notice.
      {"a character beyond the code page", "\xe2\x82\xac", {0xE600}},  // the euro sign
      {"a stray continuation byte",
       "\x80"
       "a",
       {0xE500, 0x1E61}},
      {"a lead byte with no continuation", "\xc3z", {0xE500, 0x2C7A}},
      {"a character cut short at the end", "\xe2\x82", {0xE500}},
      {"keys in a row", "\x1b[6~\x1b[Bq", {0x5100, 0x5000, 0x1071}},
      {"an unknown sequence is dropped whole", "\x1b[99~x", {0x2D78}},
      {"a private sequence is dropped", "\x1b[?1;2cx", {0x2D78}},
      {"an unfinished sequence is dropped", "\x1b[1;5", {}},
      {"focus report dropped", "\x1b[I", {}},
  };
  // KeysOf makes a new decoder for each row, so bytes left over from one case cannot change the
  // next.
  for (const KeyCase& C : Cases) EXPECT_EQ(KeysOf(C.Bytes), C.Codes) << C.Name;
}

TEST(TermKeys, SequencesSplitAcrossReads) {
  // Every split of the bytes gives the same keys as reading them at once.
  const std::string Bytes = "\x1b[5;5~\x1bOP\xe2\x94\x82\x1bh\x1b[<0;3;4M\x1b[<0;3;4m";
  // The reference run does without Finish, so the bytes must end on a complete sequence; the check
  // that nothing is pending holds them to that.
  platform::KeyDecoder Whole;
  std::vector<DeviceEvent> Expected;
  Decode(Whole, Bytes, Expected);
  EXPECT_FALSE(platform::KeysPending(Whole));
  // Ctrl-PgUp, F1, the box line, Alt-H, and the press and release of the left button.
  ASSERT_EQ(Expected.size(), 6u);
  // Both parts have at least one byte. A split at 1 leaves a lone ESC at the end of the first
  // part, and a split at 10 cuts the box line after its first byte; neither may give an event
  // early.
  for (size_t Split = 1; Split < Bytes.size(); ++Split) {
    platform::KeyDecoder Decoder;
    std::vector<DeviceEvent> Events;
    Decode(Decoder, Bytes.substr(0, Split), Events);
    Decode(Decoder, Bytes.substr(Split), Events);
    // Must stop the test on a difference, since the loop below indexes both lists by the size of
    // one.
    ASSERT_EQ(Events.size(), Expected.size()) << "split at " << Split;
    for (size_t I = 0; I < Events.size(); ++I) {
      // The events are of two kinds, so the kind, key and mask are all compared.
      EXPECT_EQ(Events[I].Kind, Expected[I].Kind) << "split at " << Split;
      EXPECT_EQ(Events[I].Key, Expected[I].Key) << "split at " << Split;
      EXPECT_EQ(Events[I].Buttons, Expected[I].Buttons) << "split at " << Split;
    }
  }
}

TEST(TermKeys, EscWaitsOnlyWhileASequenceCouldFollow) {
  platform::KeyDecoder Decoder;
  std::vector<DeviceEvent> Events;
  Decode(Decoder, "\x1b", Events);
  EXPECT_TRUE(Events.empty()) << "a lone ESC may start a sequence";
  EXPECT_TRUE(platform::KeysPending(Decoder));
  // On their own these bytes would be the keys '[' and 'B'; joined to the ESC still held they are
  // Down.
  Decode(Decoder, "[B", Events);
  ASSERT_EQ(Events.size(), 1u);
  EXPECT_EQ(Events[0].Key, 0x5000);
  EXPECT_FALSE(platform::KeysPending(Decoder));
}

// The held-button masks that Bytes give.
std::vector<uint8_t> MasksOf(const std::string& Bytes) {
  // One decoder reads all the reports of a case, since a mask depends on the presses and releases
  // before it.
  platform::KeyDecoder Decoder;
  std::vector<DeviceEvent> Events;
  Decode(Decoder, Bytes, Events);
  std::vector<uint8_t> Masks;
  for (const DeviceEvent& E : Events) {
    EXPECT_EQ(E.Kind, DeviceEventKind::Buttons);
    Masks.push_back(E.Buttons);
  }
  return Masks;
}

TEST(TermKeys, MouseReportsGiveHeldButtons) {
  using platform::ButtonMaskCentre;
  using platform::ButtonMaskLeft;
  using platform::ButtonMaskRight;
  // A mask gives every button down after the event, not the one that changed: with left and right
  // together, releasing left gives the right button's mask, and only the last release gives 0. X10
  // bytes are offset by 32, so ' ' is button 0 and '#' is 3, a release that names no button.
  struct Case {
    const char* Name;
    std::string Bytes;
    std::vector<uint8_t> Masks;
  } Cases[] = {
      {"left click", "\x1b[<0;10;5M\x1b[<0;10;5m", {ButtonMaskLeft, 0}},
      {"right click", "\x1b[<2;1;1M\x1b[<2;1;1m", {ButtonMaskRight, 0}},
      {"centre click", "\x1b[<1;1;1M\x1b[<1;1;1m", {ButtonMaskCentre, 0}},
      {"left and right together",
       "\x1b[<0;1;1M\x1b[<2;1;1M\x1b[<0;1;1m\x1b[<2;1;1m",
       {ButtonMaskLeft, ButtonMaskLeft | ButtonMaskRight, ButtonMaskRight, 0}},
      {"with Ctrl held", "\x1b[<16;1;1M\x1b[<16;1;1m", {ButtonMaskLeft, 0}},
      {"motion is no change", "\x1b[<0;1;1M\x1b[<32;2;1M\x1b[<0;2;1m", {ButtonMaskLeft, 0}},
      {"X10 reports", "\x1b[M !!\x1b[M#!!", {ButtonMaskLeft, 0}},
      {"a large coordinate", "\x1b[<0;1000;300M\x1b[<0;1000;300m", {ButtonMaskLeft, 0}},
  };
  for (const Case& C : Cases) EXPECT_EQ(MasksOf(C.Bytes), C.Masks) << C.Name;
}

// KeysOf also expects every event to be a key, so a wheel report that gave a button mask would
// fail. Modifiers add to the button number: 68 is 64 + 4 for Shift and still means up, while 96 is
// 64 + 32, motion, and gives nothing.
TEST(TermKeys, EachNotchOfTheWheelIsAWheelCodeAndNoButton) {
  using platform::KeyWheelDown;
  using platform::KeyWheelUp;
  const KeyCase Cases[] = {
      {"SGR up and down", "\x1b[<64;10;5M\x1b[<65;10;5M", {KeyWheelUp, KeyWheelDown}},
      {"SGR with Shift, Alt and Ctrl",
       "\x1b[<68;1;1M\x1b[<73;1;1M\x1b[<80;1;1M",
       {KeyWheelUp, KeyWheelDown, KeyWheelUp}},
      {"SGR release of a notch", "\x1b[<64;1;1m", {}},
      {"SGR motion with the wheel", "\x1b[<96;1;1M", {}},
      {"X10 up and down", "\x1b[M`!!\x1b[Ma!!", {KeyWheelUp, KeyWheelDown}},
      {"among keys", "j\x1b[<65;1;1Mk", {0x246A, KeyWheelDown, 0x256B}},
  };
  for (const KeyCase& C : Cases) EXPECT_EQ(KeysOf(C.Bytes), C.Codes) << C.Name;
}

// Values out of range are not clamped: 10000 is kept, but 10001 gives the default of 100. The
// whole text must be a number, so "50ms" and " 50" give the default too, as does one too long for
// any integer type.
TEST(TermKeys, EscDelayIsMillisecondsUpToTenSecondsElseTheDefault) {
  struct Case {
    const char* Value;
    int Delay_ms;
  } Cases[] = {
      {nullptr, 100},
      {"", 100},
      {"25", 25},
      {"0", 0},
      {"10000", 10000},
      {"10001", 100},
      {"-5", 100},
      {"abc", 100},
      {"50ms", 100},
      {" 50", 100},
      {"99999999999999999999", 100},
  };
  // The null row stands for an unset variable and needs a text of its own in the message, as a
  // null char pointer must not be streamed.
  for (const Case& C : Cases)
    EXPECT_EQ(platform::EscapeDelay_ms(C.Value), C.Delay_ms) << (C.Value != nullptr ? C.Value : "unset");
}

}  // namespace
