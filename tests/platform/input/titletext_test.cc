// A name as a title: what the window's and the terminal's title bars are given.
#include "platform/input/titletext.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string TitleOf(const std::string& Name, size_t Room = platform::TitleRoom) {
  std::string Out(Room, '#');
  const size_t Length = platform::MakeTitleText(Name, Out.data(), Room);
  EXPECT_EQ(Out[Length], '\0');
  return Out.substr(0, Length);
}

TEST(TitleText, InvalidUtf8AndControlCharactersShowAsTheReplacementCharacter) {
  const std::string R = "\xef\xbf\xbd";  // U+FFFD
  const struct Case {
    const char* Name;
    std::string In, Out;
  } Cases[] = {
      {"ASCII", "notes.txt (first 64,000 lines)", "notes.txt (first 64,000 lines)"},
      {"UTF-8 of two, three and four bytes", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"a Latin-1 byte", "caf\xe9.txt", "caf" + R + ".txt"},
      {"a lone continuation byte", "a\x80z", "a" + R + "z"},
      {"a character cut short", "a\xe2\x82z", "a" + R + R + "z"},
      {"an overlong form", "\xc0\xaf", R + R},
      {"a surrogate", "\xed\xa0\x80", R + R + R},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", R + R + R + R},
      {"BEL and ESC, which would end a title's sequence", "a\x07\x1b]0;b", "a" + R + R + "]0;b"},
      {"DEL and a C1 control", "a\x7f\xc2\x9b", "a" + R + R},
      {"a NUL", std::string("a\0b", 3), "a" + R + "b"},
  };
  for (const Case& C : Cases) EXPECT_EQ(TitleOf(C.In), C.Out) << C.Name;
}

TEST(TitleText, ATitleTooLongIsCutAtACharactersStart) {
  EXPECT_EQ(TitleOf("abc\xc3\xa9", 5), "abc");  // room for four bytes: the two-byte é does not fit
  EXPECT_EQ(TitleOf("ab\xff", 5), "ab");        // nor does the replacement character
  EXPECT_EQ(TitleOf("abcdef", 4), "abc");
  // A path of the greatest length and its note, every byte replaced, fits whole.
  EXPECT_EQ(TitleOf(std::string(4096 + 64, '\xff')).size(), 3u * (4096 + 64));
}

}  // namespace
