// The texts the end-to-end cases of the live load write and expect, shared by the terminal's and
// the window's: numbered lines, and the status row's words.
#ifndef QUILBY_TESTS_E2E_LIVETEXT_H_
#define QUILBY_TESTS_E2E_LIVETEXT_H_

#include <string>

namespace livetext {

// "line N", or another word before the number.
inline std::string LineText(int N, const std::string& Word = "line") {
  return Word + " " + std::to_string(N);
}

// Lines From..To as LineText makes them, each with its line end.
inline std::string LinesText(int From, int To, const std::string& Word = "line") {
  std::string Text;
  for (int N = From; N <= To; ++N) Text += LineText(N, Word) + "\n";
  return Text;
}

// 12345 as "12,345".
inline std::string Grouped(int N) {
  const std::string Digits = std::to_string(N);
  std::string Out;
  for (size_t I = 0; I < Digits.size(); ++I) {
    if (I > 0 && (Digits.size() - I) % 3 == 0) Out += ',';
    Out += Digits[I];
  }
  return Out;
}

inline std::string Loading(int Lines) { return "Loading... " + Grouped(Lines) + " lines"; }
inline std::string Following(int Lines) { return "Following, " + Grouped(Lines) + " lines (any key stops)"; }

}  // namespace livetext

#endif  // QUILBY_TESTS_E2E_LIVETEXT_H_
