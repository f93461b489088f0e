/*
 * Saves the variable's old state on construction and restores it on destruction, so nested scopes
 * unwind in reverse order.
 */
#include "tests/support/env.h"

#include <cstdlib>

namespace testsupport {

ScopedEnv::ScopedEnv(const char* Name, const char* Value) : Name(Name) {
  const char* Old = std::getenv(Name);
  // Tells an unset variable from one set to the empty string.
  HadValue = Old != nullptr;
  if (HadValue) OldValue = Old;
  if (Value != nullptr) {
    setenv(Name, Value, 1);
  } else {
    unsetenv(Name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (HadValue) {
    setenv(Name.c_str(), OldValue.c_str(), 1);
  } else {
    unsetenv(Name.c_str());
  }
}

}  // namespace testsupport
