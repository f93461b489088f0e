/*
 * Matches text without regard to case: the sought text is folded beforehand, a line's characters
 * only as they are compared.
 */
#include "lines/textmatch.h"

#include "platform/charset/textrules.h"

namespace lines {

void FoldText(const FindText& Text, uint8_t* Folded) {
  for (int I = 0; I < Text.Length; ++I) Folded[I] = platform::UpCaseBytes()[Text.Chars[I]];
}

int FindInLine(const uint8_t* Chars, int Length, const uint8_t* Folded, int Count) {
  const uint8_t* Upper = platform::UpCaseBytes();
  // Count must be at least 1, since Folded[0] is read before any length is checked.
  const uint8_t First = Folded[0];
  for (int At = 0; At + Count <= Length; ++At) {
    if (Upper[Chars[At]] != First) continue;
    int Same = 1;
    while (Same < Count && Upper[Chars[At + Same]] == Folded[Same]) ++Same;
    if (Same == Count) return At;
  }
  return -1;
}

}  // namespace lines
