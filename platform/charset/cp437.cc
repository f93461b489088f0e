#include "platform/charset/cp437.h"

namespace platform {
namespace {

// Bytes 80h..FFh of code page 437.
constexpr char16_t UpperHalf[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// The graphic glyphs of the control bytes 00h..1Fh (00h is blank); 7Fh is the house, U+2302.
constexpr char16_t ControlGlyphs[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18
};

// Characters that look the same as one of the code page's and are typed in its place.
struct Alias {
  char16_t Code;
  uint8_t Byte;
};
constexpr Alias Aliases[] = {
    {0x03B2, 0xE1},  // Greek beta, drawn as the sharp s
    {0x03BC, 0xE6},  // Greek mu, the micro sign
    {0x2126, 0xEA},  // ohm sign, omega
};

// The code page's letters with a mark: each with its letter and the combining mark that makes it.
struct MarkedLetter {
  uint8_t Byte;
  char Letter;
  char16_t Mark;
};
constexpr char16_t Grave = 0x0300, Acute = 0x0301, Circumflex = 0x0302, Tilde = 0x0303, Diaeresis = 0x0308,
                   Ring = 0x030A, Cedilla = 0x0327;
constexpr MarkedLetter MarkedLetters[] = {
    {0x80, 'C', Cedilla},    {0x81, 'u', Diaeresis},  {0x82, 'e', Acute},     {0x83, 'a', Circumflex},
    {0x84, 'a', Diaeresis},  {0x85, 'a', Grave},      {0x86, 'a', Ring},      {0x87, 'c', Cedilla},
    {0x88, 'e', Circumflex}, {0x89, 'e', Diaeresis},  {0x8A, 'e', Grave},     {0x8B, 'i', Diaeresis},
    {0x8C, 'i', Circumflex}, {0x8D, 'i', Grave},      {0x8E, 'A', Diaeresis}, {0x8F, 'A', Ring},
    {0x90, 'E', Acute},      {0x93, 'o', Circumflex}, {0x94, 'o', Diaeresis}, {0x95, 'o', Grave},
    {0x96, 'u', Circumflex}, {0x97, 'u', Grave},      {0x98, 'y', Diaeresis}, {0x99, 'O', Diaeresis},
    {0x9A, 'U', Diaeresis},  {0xA0, 'a', Acute},      {0xA1, 'i', Acute},     {0xA2, 'o', Acute},
    {0xA3, 'u', Acute},      {0xA4, 'n', Tilde},      {0xA5, 'N', Tilde},
};

}  // namespace

int Cp437Composed(uint8_t Letter, char32_t Mark) {
  for (const MarkedLetter& M : MarkedLetters)
    if (M.Letter == Letter && M.Mark == Mark) return M.Byte;
  return -1;
}

uint8_t Cp437BaseLetter(uint8_t Byte) {
  for (const MarkedLetter& M : MarkedLetters)
    if (M.Byte == Byte) return static_cast<uint8_t>(M.Letter);
  return 0;
}

int Cp437FromUnicode(char32_t Code) {
  if (Code >= 0x20 && Code <= 0x7E) return static_cast<int>(Code);
  for (int I = 0; I < 128; ++I)
    if (UpperHalf[I] == Code) return 0x80 + I;
  for (const Alias& A : Aliases)
    if (A.Code == Code) return A.Byte;
  return -1;
}

char32_t Cp437ToUnicode(uint8_t Byte) {
  if (Byte < 0x20) return ControlGlyphs[Byte];
  if (Byte == 0x7F) return 0x2302;
  if (Byte >= 0x80) return UpperHalf[Byte - 0x80];
  return Byte;
}

size_t Cp437ToUtf8(uint8_t Byte, uint8_t* Out) {
  const char32_t Code = Cp437ToUnicode(Byte);
  if (Code < 0x80) {
    Out[0] = static_cast<uint8_t>(Code);
    return 1;
  }
  if (Code < 0x800) {
    Out[0] = static_cast<uint8_t>(0xC0 | (Code >> 6));
    Out[1] = static_cast<uint8_t>(0x80 | (Code & 0x3F));
    return 2;
  }
  Out[0] = static_cast<uint8_t>(0xE0 | (Code >> 12));
  Out[1] = static_cast<uint8_t>(0x80 | ((Code >> 6) & 0x3F));
  Out[2] = static_cast<uint8_t>(0x80 | (Code & 0x3F));
  return 3;
}

}  // namespace platform
