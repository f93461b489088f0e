// The decoder works on the front of its pending bytes: each step takes one key, one mouse report
// or one unknown sequence (which is dropped whole), or finds the front unfinished and waits for
// more. Sequences follow ECMA-48: ESC [ then parameter bytes 30h..3Fh, intermediate bytes
// 20h..2Fh and one final byte 40h..7Eh; ESC O then one final byte, perhaps after a modifier digit.
#include "platform/terminal/termkeys.h"

#include <iterator>

#include "platform/charset/cp437.h"
#include "platform/input/pckeys.h"

namespace platform {
namespace {

constexpr uint32_t NoCode = NoPcCode;
constexpr char EscByte = 0x1B;
constexpr uint8_t CtrlBackslashByte = 0x1C;  // Ctrl-\, SIGQUIT's byte
constexpr KeyCode EscKey = pckey::Esc.Plain;
constexpr size_t LongestSequence = 64;

using KeyCodes = PcKeyCodes;
using namespace pckey;
// CSI Z is Shift-Tab, whatever else is held.
constexpr KeyCodes BackTab{Tab.Shift, Tab.Shift, Tab.Shift, Tab.Shift};

// Keys named by the final byte of ESC [ ... or ESC O ...
struct FinalKey {
  char Final;
  const KeyCodes* Codes;
};
constexpr FinalKey
    FinalKeys[] =
        {
            {'A', &Up},  {'B', &Down},    {'C', &Right}, {'D', &Left}, {'H', &Home},
            {'F', &End}, {'E', &Centre},  {'P', &F1},    {'Q', &F2},   {'R', &F3},
            {'S', &F4},  {'Z', &BackTab}, {'M', &Enter},  // ESC O M: the keypad's Enter in application mode
};

// Keys named by the number of ESC [ n ~ (and rxvt's ESC [ n ^, $ and @).
struct NumberKey {
  int Number;
  const KeyCodes* Codes;
};
constexpr NumberKey NumberKeys[] = {
    {1, &Home}, {2, &Ins}, {3, &Del}, {4, &End},  {5, &PgUp}, {6, &PgDn}, {7, &Home},
    {8, &End},  {11, &F1}, {12, &F2}, {13, &F3},  {14, &F4},  {15, &F5},  {17, &F6},
    {18, &F7},  {19, &F8}, {20, &F9}, {21, &F10}, {23, &F11}, {24, &F12},
};

// The Linux console's F1..F5: ESC [ [ A .. ESC [ [ E.
constexpr const KeyCodes* ConsoleFunctionKeys[] = {&F1, &F2, &F3, &F4, &F5};

enum class Step { Done, NeedMore };

void PushKey(EventRing& Events, uint32_t Code) {
  if (Code == NoCode) return;
  DeviceEvent Event;
  Event.Kind = DeviceEventKind::Key;
  Event.Key = static_cast<KeyCode>(Code);
  AddToRing(Events, Event);
}

// Modifier parameter m of xterm's sequences: 1 + (Shift 1, Alt 2, Ctrl 4, Meta 8).
uint32_t Pick(const KeyCodes& Codes, int Modifier) {
  const int Bits = Modifier > 1 ? Modifier - 1 : 0;
  return PickPcCode(Codes, Bits & 1, Bits & 4, Bits & (2 | 8));
}

// The code of a control byte or of a printable ASCII character.
uint32_t CodeOfByte(uint8_t Byte) {
  switch (Byte) {
    case 0x00:
      return PcComboOfChar('2', false);  // Ctrl-2 (Ctrl-Space, Ctrl-@)
    case 0x09:
      return Tab.Plain;
    case 0x0A:
      return Enter.Ctrl;  // Ctrl-J
    case 0x0D:
      return Enter.Plain;
    case 0x1B:
      return EscKey;
    case CtrlBackslashByte:
      // The terminal is raw, so the byte that would have been SIGQUIT arrives as one: the
      // console's Ctrl-Break, which a terminal has no key of its own for.
      return KeyCtrlBreak;
    case 0x1D:
      return PcComboOfChar(']', false);
    case 0x1E:
      return PcComboOfChar('6', false);
    case 0x1F:
      return PcComboOfChar('-', false);
    case 0x7F:
      return Backspace.Plain;  // Backspace sends 7Fh; 08h is Ctrl-H
    default:
      break;
  }
  if (Byte >= 0x01 && Byte <= 0x1A) return PcComboOfChar(static_cast<char>('a' + Byte - 1), false);
  if (Byte >= 0x20 && Byte < 0x7F) return (PcScanOf(static_cast<char>(Byte)) << 8) | Byte;
  return NoCode;
}

// Alt with the key that typed Byte (ESC then Byte).
uint32_t AltCodeOfByte(uint8_t Byte) {
  if (Byte == CtrlBackslashByte) return KeyCtrlBreak;  // Alt does not change Ctrl-Break
  if (Byte >= 'A' && Byte <= 'Z') Byte = Byte - 'A' + 'a';
  if (Byte == 0x7F) return Backspace.Alt;
  if (Byte == 0x0D) return Enter.Alt;
  if (Byte == 0x09) return Tab.Alt;
  if (Byte < 0x20 || Byte >= 0x7F) return NoCode;
  return PcComboOfChar(static_cast<char>(Byte), true);
}

// The numeric parameters of a CSI sequence, "1;5" -> {1, 5}; empty ones are 0, and those beyond
// the first few are not kept (no key or report needs them). A fixed array: decoding a key must
// not allocate.
struct CsiParameters {
  static constexpr size_t Capacity = 4;
  int Values[Capacity] = {};
  size_t Count = 1;
};

CsiParameters Parameters(std::string_view Text) {
  CsiParameters Out;
  size_t At = 0;
  for (char C : Text) {
    if (C == ';' || C == ':') {
      ++At;
      if (At < CsiParameters::Capacity) Out.Count = At + 1;
    } else if (C >= '0' && C <= '9' && At < CsiParameters::Capacity) {
      if (Out.Values[At] < 100000) Out.Values[At] = Out.Values[At] * 10 + (C - '0');
    }
  }
  return Out;
}

const KeyCodes* KeyOfFinal(char Final) {
  for (const FinalKey& Entry : FinalKeys)
    if (Entry.Final == Final) return Entry.Codes;
  return nullptr;
}

const KeyCodes* KeyOfNumber(int Number) {
  for (const NumberKey& Entry : NumberKeys)
    if (Entry.Number == Number) return Entry.Codes;
  return nullptr;
}

void SetButtons(KeyDecoder& Decoder, uint8_t Mask, EventRing& Events) {
  if (Mask == Decoder.HeldButtons) return;
  Decoder.HeldButtons = Mask;
  DeviceEvent Event;
  Event.Kind = DeviceEventKind::Buttons;
  Event.Buttons = Mask;
  AddToRing(Events, Event);
}

// Button number of a mouse report (0 left, 1 centre, 2 right) as a mask bit; 0 for the wheel,
// motion and anything else.
uint8_t ButtonBit(int Code) {
  if (Code & (32 | 64 | 128)) return 0;
  switch (Code & 3) {
    case 0:
      return ButtonMaskLeft;
    case 1:
      return ButtonMaskCentre;
    case 2:
      return ButtonMaskRight;
    default:
      return 0;
  }
}

// A notch of the wheel: button 64 up, 65 down, with any modifier bits (4, 8, 16) but not motion (32).
void Wheel(int Code, EventRing& Events) {
  const int Button = Code & ~(4 | 8 | 16);
  if (Button == 64) PushKey(Events, KeyWheelUp);
  if (Button == 65) PushKey(Events, KeyWheelDown);
}

void SgrMouse(KeyDecoder& Decoder, std::string_view Params, char Final, EventRing& Events) {
  const CsiParameters Values = Parameters(Params);
  if (Values.Values[0] & 64) {
    if (Final == 'M') Wheel(Values.Values[0], Events);
    return;
  }
  const uint8_t Bit = ButtonBit(Values.Values[0]);
  if (Bit == 0) return;
  SetButtons(Decoder, Final == 'M' ? Decoder.HeldButtons | Bit : Decoder.HeldButtons & ~Bit, Events);
}

void X10Mouse(KeyDecoder& Decoder, uint8_t Code, EventRing& Events) {
  const int Button = Code - 32;
  if (Button & 64) {
    Wheel(Button, Events);
    return;
  }
  if (Button & 32) return;  // motion
  if ((Button & 3) == 3) {
    SetButtons(Decoder, 0, Events);  // X10 reports a release without saying which button
    return;
  }
  SetButtons(Decoder, Decoder.HeldButtons | ButtonBit(Button), Events);
}

void CsiKey(std::string_view Params, std::string_view Intermediates, char Final, EventRing& Events) {
  if (!Intermediates.empty()) return;
  if (!Params.empty() && (Params[0] < '0' || Params[0] > ';')) return;  // private: < = > ?
  const CsiParameters Values = Parameters(Params);
  const int Modifier = Values.Count > 1 ? Values.Values[1] : 0;
  if (Final == '~' || Final == '^' || Final == '$' || Final == '@') {
    const KeyCodes* Key = KeyOfNumber(Values.Values[0]);
    if (Key == nullptr) return;
    // rxvt marks Ctrl with ^, Shift with $ and both with @.
    int Mod = Modifier;
    if (Final == '^') Mod = 5;
    if (Final == '$') Mod = 2;
    if (Final == '@') Mod = 6;
    PushKey(Events, Pick(*Key, Mod));
    return;
  }
  if (Final >= 'a' && Final <= 'd') {  // rxvt: Shift with an arrow
    PushKey(Events, Pick(*KeyOfFinal(Final - 'a' + 'A'), 2));
    return;
  }
  if (Final == 'M') return;  // CSI M is never a key
  if (const KeyCodes* Key = KeyOfFinal(Final)) PushKey(Events, Pick(*Key, Modifier));
}

// Length of the UTF-8 character whose lead byte is Lead; 0 for a byte that cannot lead one.
size_t Utf8Length(uint8_t Lead) {
  if (Lead >= 0xC2 && Lead <= 0xDF) return 2;
  if (Lead >= 0xE0 && Lead <= 0xEF) return 3;
  if (Lead >= 0xF0 && Lead <= 0xF4) return 4;
  return 0;
}

// One step at the front of In; Used is how many bytes it took.
Step DecodeOne(KeyDecoder& Decoder, std::string_view In, size_t& Used, EventRing& Events) {
  const uint8_t Lead = static_cast<uint8_t>(In[0]);
  Used = 1;
  if (Lead >= 0x80) {
    const size_t Length = Utf8Length(Lead);
    if (Length == 0) {  // a stray byte
      PushKey(Events, KeyBadUtf8);
      return Step::Done;
    }
    if (In.size() < Length) {
      for (size_t I = 1; I < In.size(); ++I) {
        if ((static_cast<uint8_t>(In[I]) & 0xC0) != 0x80) {
          PushKey(Events, KeyBadUtf8);
          return Step::Done;
        }
      }
      return Step::NeedMore;
    }
    char32_t Code = Lead & (0x7F >> Length);
    for (size_t I = 1; I < Length; ++I) {
      const uint8_t Next = static_cast<uint8_t>(In[I]);
      if ((Next & 0xC0) != 0x80) {  // malformed: drop the lead, go on after it
        PushKey(Events, KeyBadUtf8);
        return Step::Done;
      }
      Code = (Code << 6) | (Next & 0x3F);
    }
    Used = Length;
    const int Byte = Cp437FromUnicode(Code);
    if (Byte >= 0x80)
      PushKey(Events, static_cast<uint32_t>(Byte));
    else if (Byte >= 0)
      PushKey(Events, CodeOfByte(static_cast<uint8_t>(Byte)));
    else
      PushKey(Events, KeyNoPcCharacter);
    return Step::Done;
  }
  if (Lead != EscByte) {
    PushKey(Events, CodeOfByte(Lead));
    return Step::Done;
  }
  if (In.size() < 2) return Step::NeedMore;
  const char Second = In[1];
  if (Second == '[') {
    if (In.size() < 3) return Step::NeedMore;
    if (In[2] == '[') {  // the Linux console's F1..F5
      if (In.size() < 4) return Step::NeedMore;
      Used = 4;
      const int Index = In[3] - 'A';
      if (Index >= 0 && Index < static_cast<int>(std::size(ConsoleFunctionKeys)))
        PushKey(Events, ConsoleFunctionKeys[Index]->Plain);
      return Step::Done;
    }
    if (In[2] == 'M') {  // X10 mouse: three bytes follow
      if (In.size() < 6) return Step::NeedMore;
      Used = 6;
      X10Mouse(Decoder, static_cast<uint8_t>(In[3]), Events);
      return Step::Done;
    }
    size_t I = 2;
    while (I < In.size() && In[I] >= 0x30 && In[I] <= 0x3F) ++I;
    const size_t ParamsEnd = I;
    while (I < In.size() && In[I] >= 0x20 && In[I] <= 0x2F) ++I;
    if (I == In.size()) {
      // Far longer than any key or report: noise, dropped so that the pending bytes keep the room
      // they were given.
      if (I > LongestSequence) {
        Used = I;
        return Step::Done;
      }
      return Step::NeedMore;
    }
    const char Final = In[I];
    Used = I + 1;
    if (Final < 0x40 || Final > 0x7E) {
      Used = I;  // not a sequence after all: drop what came so far, keep the odd byte
      return Step::Done;
    }
    const std::string_view Params = In.substr(2, ParamsEnd - 2);
    const std::string_view Intermediates = In.substr(ParamsEnd, I - ParamsEnd);
    if (!Params.empty() && Params[0] == '<' && (Final == 'M' || Final == 'm') && Intermediates.empty())
      SgrMouse(Decoder, Params.substr(1), Final, Events);
    else
      CsiKey(Params, Intermediates, Final, Events);
    return Step::Done;
  }
  if (Second == 'O') {
    if (In.size() < 3) return Step::NeedMore;
    size_t I = 2;
    int Modifier = 0;
    if (In[I] >= '0' && In[I] <= '9') {  // old xterm: ESC O 5 A
      Modifier = In[I] - '0';
      ++I;
      if (I == In.size()) return Step::NeedMore;
    }
    const char Final = In[I];
    Used = I + 1;
    if (Final >= 'a' && Final <= 'd') {  // rxvt: Ctrl with an arrow
      PushKey(Events, Pick(*KeyOfFinal(Final - 'a' + 'A'), 5));
    } else if (const KeyCodes* Key = KeyOfFinal(Final)) {
      PushKey(Events, Pick(*Key, Modifier));
    }
    return Step::Done;
  }
  if (Second == EscByte) {
    // ESC ESC: the first was the Esc key, unless the second starts a sequence with Alt (rxvt's
    // Alt-arrows); either way the lister sees the second on its own.
    PushKey(Events, EscKey);
    return Step::Done;
  }
  Used = 2;
  const uint8_t Key = static_cast<uint8_t>(Second);
  if (Key >= 0x80) {
    Used = 1;  // Alt with a character beyond ASCII has no code: the character alone follows
    return Step::Done;
  }
  PushKey(Events, AltCodeOfByte(Key));
  return Step::Done;
}

}  // namespace

void DecodeKeys(KeyDecoder& Decoder, std::string_view Bytes, EventRing& Events) {
  Decoder.Pending.append(Bytes);
  size_t Start = 0;
  while (Start < Decoder.Pending.size()) {
    size_t Used = 0;
    const std::string_view Front = std::string_view(Decoder.Pending).substr(Start);
    if (DecodeOne(Decoder, Front, Used, Events) == Step::NeedMore) break;
    Start += Used;
  }
  Decoder.Pending.erase(0, Start);
}

int EscapeDelay_ms(const char* Value) {
  if (Value == nullptr || *Value == '\0') return DefaultEscapeDelay_ms;
  int Delay = 0;
  for (const char* C = Value; *C != '\0'; ++C) {
    if (*C < '0' || *C > '9') return DefaultEscapeDelay_ms;
    Delay = Delay * 10 + (*C - '0');
    if (Delay > LongestEscapeDelay_ms) return DefaultEscapeDelay_ms;
  }
  return Delay;
}

bool KeysPending(const KeyDecoder& Decoder) { return !Decoder.Pending.empty(); }

void FinishKeys(KeyDecoder& Decoder, EventRing& Events) {
  // Cleared, not swapped away: the buffer keeps the room it was given, so that decoding never
  // allocates once the device is open.
  const std::string& Rest = Decoder.Pending;
  if (Rest.size() == 1 && Rest[0] == EscByte) {
    PushKey(Events, EscKey);
  } else if (Rest.size() == 2 && Rest[0] == EscByte) {
    PushKey(Events, AltCodeOfByte(static_cast<uint8_t>(Rest[1])));
  } else if (!Rest.empty() && static_cast<uint8_t>(Rest[0]) >= 0x80) {
    PushKey(Events, KeyBadUtf8);  // a character cut short
  }
  Decoder.Pending.clear();
  // Anything else unfinished (a longer sequence) is dropped.
}

}  // namespace platform
