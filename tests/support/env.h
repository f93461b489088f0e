// An environment variable set for the length of a scope.
#ifndef QUILBY_TESTS_SUPPORT_ENV_H_
#define QUILBY_TESTS_SUPPORT_ENV_H_

#include <string>

namespace testsupport {

// Sets or, with Value null, removes an environment variable, and puts the old state back.
class ScopedEnv {
 public:
  ScopedEnv(const char* Name, const char* Value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string Name;
  std::string OldValue;
  bool HadValue = false;
};

}  // namespace testsupport

#endif  // QUILBY_TESTS_SUPPORT_ENV_H_
