// The fuzz targets' one way to fail: a broken expectation prints where and what, then aborts, which
// libFuzzer (and the corpus replay tests) report as a crash with the input that caused it.
#ifndef QUILBY_TESTS_FUZZ_FUZZ_CHECK_H_
#define QUILBY_TESTS_FUZZ_FUZZ_CHECK_H_

#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzzcheck {

// Bytes as text, with anything outside printable ASCII as \xNN.
inline std::string Shown(const std::string& Bytes) {
  std::string Out;
  for (const unsigned char C : Bytes) {
    if (C >= 0x20 && C < 0x7F && C != '\\') {
      Out += static_cast<char>(C);
    } else {
      char Escape[8];
      std::snprintf(Escape, sizeof Escape, "\\x%02X", C);
      Out += Escape;
    }
  }
  return Out;
}

[[noreturn]] inline void Fail(const char* File, int Line, const char* What, const std::string& Detail = {}) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n%s", File, Line, What, Detail.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace fuzzcheck

#define FUZZ_CHECK(Condition) ((Condition) ? (void)0 : fuzzcheck::Fail(__FILE__, __LINE__, #Condition))

#define FUZZ_CHECK_EQ(Actual, Expected)                                                         \
  do {                                                                                          \
    const std::string FuzzActual_(Actual), FuzzExpected_(Expected);                             \
    if (FuzzActual_ != FuzzExpected_) {                                                         \
      fuzzcheck::Fail(__FILE__, __LINE__, #Actual " == " #Expected,                             \
                      "  actual:   \"" + fuzzcheck::Shown(FuzzActual_) + "\"\n  expected: \"" + \
                          fuzzcheck::Shown(FuzzExpected_) + "\"\n");                            \
    }                                                                                           \
  } while (0)

#endif  // QUILBY_TESTS_FUZZ_FUZZ_CHECK_H_
