// The rule for a cell that shows no character, against the font it stands for: the text plane and
// the terminal go by the rule, the window by the font's pixels, and both must show the same.
#include "platform/charset/textcell.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/charset/font8x8.h"

namespace {

TEST(TextCell, TheBytesThatShowNoCharacterAreExactlyTheFontsBlankGlyphs) {
  for (int Byte = 0; Byte < 256; ++Byte) {
    uint64_t Bits = 0;
    std::memcpy(&Bits, platform::Font8x8[Byte], sizeof Bits);
    EXPECT_EQ(platform::ShowsNoCharacter(static_cast<uint8_t>(Byte)), Bits == 0) << "byte " << Byte;
  }
}

}  // namespace
