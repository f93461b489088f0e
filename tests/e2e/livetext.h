// The texts the end-to-end cases of the live load expect, shared by the terminal's and the
// window's: the status row's words.
#ifndef QUILBY_TESTS_E2E_LIVETEXT_H_
#define QUILBY_TESTS_E2E_LIVETEXT_H_

#include <string>

namespace livetext {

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
