/*
 * Checks tab expansion and upper-casing against fixed tables of expected results. The tab test
 * runs each line at three output limits and compares the result with a prefix of one expected
 * expansion. The upper-casing test builds the full 256-entry answer first and then compares each
 * byte, so a byte mapped without need shows as well as a missed one.
 */
#include "platform/charset/textrules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// --- Tabs ----------------------------------------------------------------------------------------

TEST(ExpandTabsTest, StopsEveryTabSizeColumnsWithinTheLineLimits) {
  // These lengths sit around 248, the last tab stop within 255 columns. After 247 letters a tab
  // adds one space and z still fits; after 248 the next stop would be 256, so the line ends there
  // and z is lost too.
  const std::string A240(240, 'a');
  const std::string A247(247, 'a');
  const std::string A248(248, 'a');
  const struct {
    std::string Text;
    std::string Expanded;
    int TabSize = 8;
  } Cases[] = {
      {"a\tb", "a" + std::string(7, ' ') + "b"},
      {"\t", std::string(8, ' ')},
      {std::string(20, '\t'), std::string(160, ' ')},
      {"abcdefg\tx", "abcdefg x"},
      {"abcdefgh\tx", "abcdefgh" + std::string(8, ' ') + "x"},
      {std::string("\x01\x1b\0\t|", 5), std::string("\x01\x1b\0", 3) + std::string(5, ' ') + "|"},
      {"no tabs", "no tabs"},
      {"", ""},
      {std::string(300, 'a'), std::string(255, 'a')},
      {A240 + "\t" + std::string(10, 'b'), A240 + std::string(8, ' ') + std::string(7, 'b')},
      {A247 + "\tz", A247 + " z"},
      {A248 + "\tz", A248},
      {A248 + "zz\tz", A248 + "zz"},
      {std::string(33, '\t'), std::string(248, ' ')},
      {"a\tb", "a   b", 4},
      {"ab\t\tc", "ab    c", 2},
      {"a\tb", "a b", 1},
  };
  for (const auto& Case : Cases) {
    // Asked for the whole line and for the loader's stored prefix; a guard byte behind each limit
    // shows a write past it.
    const auto* Text = reinterpret_cast<const uint8_t*>(Case.Text.data());
    for (const size_t Limit : {platform::MaxExpandedLine, size_t{128}, size_t{9}}) {
      uint8_t Out[platform::MaxExpandedLine + 1];
      Out[Limit] = 0xEE;
      const size_t Length = platform::ExpandTabs(Text, Case.Text.size(), Out, Limit, Case.TabSize);
      // The smaller limits may cut a tab short: twenty tabs at limit 9 give nine spaces.
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(Out), Length), Case.Expanded.substr(0, Limit))
          << '"' << Case.Text << "\" limit " << Limit;
      EXPECT_EQ(Out[Limit], 0xEE) << '"' << Case.Text << "\" limit " << Limit;
    }
  }
}

// --- Upper-casing --------------------------------------------------------------------------------

TEST(UpCaseTest, MapsExactlyTheSmallLettersOfThePcCharacterSet) {
  uint8_t Expected[256];
  for (int C = 0; C < 256; ++C) Expected[C] = static_cast<uint8_t>(C);
  for (int C = 'a'; C <= 'z'; ++C) Expected[C] = static_cast<uint8_t>(C - 32);
  // Paired by position with Capital, so 0x81 becomes 0x9A, while the second and third rows go to
  // plain letters.
  const std::string Small =
      "\x81\x82\x84\x86\x87\x91\x94\xA4"
      "\x83\x85\xA0\xA6\x88\x89\x8A\x8B\x8C\x8D\xA1"
      "\x93\x95\xA2\xA7\x96\x97\xA3\x98";
  const std::string Capital =
      "\x9A\x90\x8E\x8F\x80\x92\x99\xA5"
      "AAAAEEEIIII"
      "OOOOUUUY";
  ASSERT_EQ(Small.size(), Capital.size());
  for (size_t I = 0; I < Small.size(); ++I) {
    // Where char is signed, a byte above 0x7F would be a negative index without the cast.
    Expected[static_cast<uint8_t>(Small[I])] = static_cast<uint8_t>(Capital[I]);
  }
  for (int C = 0; C < 256; ++C) {
    EXPECT_EQ(platform::UpCase(static_cast<uint8_t>(C)), Expected[C]) << "byte " << C;
  }
}

}  // namespace
