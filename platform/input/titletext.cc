/*
 * Turns arbitrary bytes into displayable UTF-8 in one pass: each round decodes the character at
 * the front of the name, copies it or the replacement, and drops what it consumed, until the name
 * or the room runs out.
 */
#include "platform/input/titletext.h"

#include <cstdint>
#include <cstring>

namespace platform {
namespace {

constexpr char Replacement[] = "\xEF\xBF\xBD";  // U+FFFD
constexpr size_t ReplacementBytes = sizeof(Replacement) - 1;

// The length of the valid UTF-8 character at the front of Text (shortest form, no surrogate, at
// most U+10FFFF), with its code in Code; 0 when the first byte starts none.
size_t ValidCharacter(std::string_view Text, char32_t& Code) {
  const uint8_t Lead = static_cast<uint8_t>(Text[0]);
  size_t Length;
  if (Lead < 0x80) {
    Code = Lead;
    return 1;
  }
  // C0h and C1h could only start overlong two-byte forms, so they are refused as leads.
  if (Lead >= 0xC2 && Lead <= 0xDF) {
    Length = 2;
  } else if (Lead >= 0xE0 && Lead <= 0xEF) {
    Length = 3;
  } else if (Lead >= 0xF0 && Lead <= 0xF4) {
    Length = 4;
  } else {
    return 0;
  }
  if (Text.size() < Length) return 0;
  // Keeps the lead's payload bits: for E2h 82h ACh the mask 7Fh >> 3 = 0Fh leaves 2, and the loop
  // builds 20ACh.
  Code = Lead & (0x7F >> Length);
  for (size_t I = 1; I < Length; ++I) {
    const uint8_t Next = static_cast<uint8_t>(Text[I]);
    if ((Next & 0xC0) != 0x80) return 0;
    Code = (Code << 6) | (Next & 0x3F);
  }
  const char32_t Least = Length == 2 ? 0x80 : Length == 3 ? 0x800 : 0x10000;
  if (Code < Least || Code > 0x10FFFF || (Code >= 0xD800 && Code <= 0xDFFF)) return 0;
  return Length;
}

bool IsControl(char32_t Code) { return Code < 0x20 || (Code >= 0x7F && Code <= 0x9F); }

}  // namespace

size_t MakeTitleText(std::string_view Name, char* Out, size_t Room) {
  if (Room == 0) return 0;
  size_t Length = 0;
  while (!Name.empty()) {
    char32_t Code = 0;
    const size_t Used = ValidCharacter(Name, Code);
    const bool Replace = Used == 0 || IsControl(Code);
    const char* From = Replace ? Replacement : Name.data();
    const size_t Bytes = Replace ? ReplacementBytes : Used;
    // The + 1 keeps a byte for the NUL.
    if (Length + Bytes + 1 > Room) break;
    std::memcpy(Out + Length, From, Bytes);
    Length += Bytes;
    // An invalid byte is skipped alone, so decoding resumes at the very next one; a control
    // character goes whole, so C2h 85h gives one replacement.
    Name.remove_prefix(Used == 0 ? 1 : Used);
  }
  Out[Length] = '\0';
  return Length;
}

}  // namespace platform
