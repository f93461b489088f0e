// The decoder works on the front of its pending bytes: each step takes one key, one mouse report
// or one unknown sequence (which is dropped whole), or finds the front unfinished and waits for
// more. Sequences follow ECMA-48: ESC [ then parameter bytes 30h..3Fh, intermediate bytes
// 20h..2Fh and one final byte 40h..7Eh; ESC O then one final byte, perhaps after a modifier digit.
#include "platform/terminal/termkeys.h"

#include <iterator>

#include "platform/charset/cp437.h"

namespace platform {
namespace {

constexpr uint32_t NoCode = 0x10000;  // beyond every KeyCode; 0000h is Ctrl-Break
constexpr char Esc = 0x1B;
constexpr KeyCode EscKey = 0x011B;

// A key without a character: its codes alone, with Shift, with Ctrl and with Alt.
struct KeyCodes {
  uint32_t Plain, Shift, Ctrl, Alt;
};

constexpr KeyCodes Up{0x4800, 0x4800, 0x8D00, 0x9800};
constexpr KeyCodes Down{0x5000, 0x5000, 0x9100, 0xA000};
constexpr KeyCodes Right{0x4D00, 0x4D00, 0x7400, 0x9D00};
constexpr KeyCodes Left{0x4B00, 0x4B00, 0x7300, 0x9B00};
constexpr KeyCodes Home{0x4700, 0x4700, 0x7700, 0x9700};
constexpr KeyCodes End{0x4F00, 0x4F00, 0x7500, 0x9F00};
constexpr KeyCodes PgUp{0x4900, 0x4900, 0x8400, 0x9900};
constexpr KeyCodes PgDn{0x5100, 0x5100, 0x7600, 0xA100};
constexpr KeyCodes Ins{0x5200, 0x5200, 0x9200, 0xA200};
constexpr KeyCodes Del{0x5300, 0x5300, 0x9300, 0xA300};
constexpr KeyCodes Centre{0x4C00, 0x4C00, 0x8F00, NoCode};  // the keypad's 5
constexpr KeyCodes F1{0x3B00, 0x5400, 0x5E00, 0x6800};
constexpr KeyCodes F2{0x3C00, 0x5500, 0x5F00, 0x6900};
constexpr KeyCodes F3{0x3D00, 0x5600, 0x6000, 0x6A00};
constexpr KeyCodes F4{0x3E00, 0x5700, 0x6100, 0x6B00};
constexpr KeyCodes F5{0x3F00, 0x5800, 0x6200, 0x6C00};
constexpr KeyCodes F6{0x4000, 0x5900, 0x6300, 0x6D00};
constexpr KeyCodes F7{0x4100, 0x5A00, 0x6400, 0x6E00};
constexpr KeyCodes F8{0x4200, 0x5B00, 0x6500, 0x6F00};
constexpr KeyCodes F9{0x4300, 0x5C00, 0x6600, 0x7000};
constexpr KeyCodes F10{0x4400, 0x5D00, 0x6700, 0x7100};
constexpr KeyCodes F11{0x8500, 0x8700, 0x8900, 0x8B00};
constexpr KeyCodes F12{0x8600, 0x8800, 0x8A00, 0x8C00};
constexpr KeyCodes Enter{0x1C0D, 0x1C0D, 0x1C0A, 0x1C00};
constexpr KeyCodes BackTab{0x0F00, 0x0F00, 0x0F00, 0x0F00};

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

// The scan code of the key that types each printable ASCII character on a US keyboard.
constexpr uint8_t ScanOfChar[0x7F - 0x20] = {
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

// Alt with a character: letters and the keys of the main block that have an Alt code.
struct AltCode {
  char Char;
  uint32_t Code;
};
constexpr AltCode AltCodes[] = {
    {'1', 0x7800}, {'2', 0x7900}, {'3', 0x7A00},  {'4', 0x7B00}, {'5', 0x7C00},  {'6', 0x7D00},
    {'7', 0x7E00}, {'8', 0x7F00}, {'9', 0x8000},  {'0', 0x8100}, {'-', 0x8200},  {'=', 0x8300},
    {'[', 0x1A00}, {']', 0x1B00}, {'\\', 0x2B00}, {';', 0x2700}, {'\'', 0x2800}, {'`', 0x2900},
    {',', 0x3300}, {'.', 0x3400}, {'/', 0x3500},  {' ', 0x3920},
};

enum class Step { Done, NeedMore };

void PushKey(std::vector<DeviceEvent>& Events, uint32_t Code) {
  if (Code == NoCode) return;
  DeviceEvent Event;
  Event.Kind = DeviceEventKind::Key;
  Event.Key = static_cast<KeyCode>(Code);
  Events.push_back(Event);
}

// Modifier parameter m of xterm's sequences: 1 + (Shift 1, Alt 2, Ctrl 4, Meta 8).
uint32_t Pick(const KeyCodes& Codes, int Modifier) {
  const int Bits = Modifier > 1 ? Modifier - 1 : 0;
  if (Bits & (2 | 8)) return Codes.Alt;
  if (Bits & 4) return Codes.Ctrl;
  if (Bits & 1) return Codes.Shift;
  return Codes.Plain;
}

// The code of a control byte or of a printable ASCII character.
uint32_t CodeOfByte(uint8_t Byte) {
  switch (Byte) {
    case 0x00:
      return 0x0300;  // Ctrl-2 (Ctrl-Space, Ctrl-@)
    case 0x08:
      return 0x2308;  // Ctrl-H; Backspace sends 7Fh
    case 0x09:
      return 0x0F09;  // Tab
    case 0x0A:
      return 0x1C0A;  // Ctrl-Enter (Ctrl-J)
    case 0x0D:
      return 0x1C0D;  // Enter
    case 0x1B:
      return EscKey;
    case 0x1C:
      return 0x2B1C;
    case 0x1D:
      return 0x1B1D;
    case 0x1E:
      return 0x071E;
    case 0x1F:
      return 0x0C1F;
    case 0x7F:
      return 0x0E08;  // Backspace
    default:
      break;
  }
  if (Byte >= 0x01 && Byte <= 0x1A) return (ScanOfChar['a' + Byte - 1 - 0x20] << 8) | Byte;
  if (Byte >= 0x20 && Byte < 0x7F) return (ScanOfChar[Byte - 0x20] << 8) | Byte;
  return NoCode;
}

// Alt with the key that typed Byte (ESC then Byte).
uint32_t AltCodeOfByte(uint8_t Byte) {
  if (Byte >= 'A' && Byte <= 'Z') Byte = Byte - 'A' + 'a';
  if (Byte >= 'a' && Byte <= 'z') return ScanOfChar[Byte - 0x20] << 8;
  for (const AltCode& Entry : AltCodes)
    if (Entry.Char == static_cast<char>(Byte)) return Entry.Code;
  if (Byte == 0x7F) return 0x0E00;  // Alt-Backspace
  if (Byte == 0x0D) return Enter.Alt;
  if (Byte == 0x09) return 0xA500;  // Alt-Tab
  return NoCode;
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

void SetButtons(KeyDecoder& Decoder, uint8_t Mask, std::vector<DeviceEvent>& Events) {
  if (Mask == Decoder.HeldButtons) return;
  Decoder.HeldButtons = Mask;
  DeviceEvent Event;
  Event.Kind = DeviceEventKind::Buttons;
  Event.Buttons = Mask;
  Events.push_back(Event);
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

void SgrMouse(KeyDecoder& Decoder, std::string_view Params, char Final, std::vector<DeviceEvent>& Events) {
  const CsiParameters Values = Parameters(Params);
  const uint8_t Bit = ButtonBit(Values.Values[0]);
  if (Bit == 0) return;
  SetButtons(Decoder, Final == 'M' ? Decoder.HeldButtons | Bit : Decoder.HeldButtons & ~Bit, Events);
}

void X10Mouse(KeyDecoder& Decoder, uint8_t Code, std::vector<DeviceEvent>& Events) {
  const int Button = Code - 32;
  if (Button & (32 | 64)) return;  // motion, wheel
  if ((Button & 3) == 3) {
    SetButtons(Decoder, 0, Events);  // X10 reports a release without saying which button
    return;
  }
  SetButtons(Decoder, Decoder.HeldButtons | ButtonBit(Button), Events);
}

void CsiKey(std::string_view Params, std::string_view Intermediates, char Final,
            std::vector<DeviceEvent>& Events) {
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
Step DecodeOne(KeyDecoder& Decoder, std::string_view In, size_t& Used, std::vector<DeviceEvent>& Events) {
  const uint8_t Lead = static_cast<uint8_t>(In[0]);
  Used = 1;
  if (Lead >= 0x80) {
    const size_t Length = Utf8Length(Lead);
    if (Length == 0) return Step::Done;  // a stray byte
    if (In.size() < Length) {
      for (size_t I = 1; I < In.size(); ++I)
        if ((static_cast<uint8_t>(In[I]) & 0xC0) != 0x80) return Step::Done;
      return Step::NeedMore;
    }
    char32_t Code = Lead & (0x7F >> Length);
    for (size_t I = 1; I < Length; ++I) {
      const uint8_t Next = static_cast<uint8_t>(In[I]);
      if ((Next & 0xC0) != 0x80) return Step::Done;  // malformed: drop the lead, go on after it
      Code = (Code << 6) | (Next & 0x3F);
    }
    Used = Length;
    const int Byte = Cp437FromUnicode(Code);
    if (Byte >= 0x80)
      PushKey(Events, static_cast<uint32_t>(Byte));
    else if (Byte >= 0)
      PushKey(Events, CodeOfByte(static_cast<uint8_t>(Byte)));
    return Step::Done;
  }
  if (Lead != Esc) {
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
    if (I == In.size()) return Step::NeedMore;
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
  if (Second == Esc) {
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

void DecodeKeys(KeyDecoder& Decoder, std::string_view Bytes, std::vector<DeviceEvent>& Events) {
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

bool KeysPending(const KeyDecoder& Decoder) { return !Decoder.Pending.empty(); }

void FinishKeys(KeyDecoder& Decoder, std::vector<DeviceEvent>& Events) {
  // Cleared, not swapped away: the buffer keeps the room it was given, so that decoding never
  // allocates once the device is open.
  const std::string& Rest = Decoder.Pending;
  if (Rest.size() == 1 && Rest[0] == Esc) {
    PushKey(Events, EscKey);
  } else if (Rest.size() == 2 && Rest[0] == Esc) {
    PushKey(Events, AltCodeOfByte(static_cast<uint8_t>(Rest[1])));
  }
  Decoder.Pending.clear();
  // Anything else unfinished (a longer sequence, part of a character) is dropped.
}

}  // namespace platform
