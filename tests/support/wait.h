// Waiting in tests for something another process or thread does: every wait has a time limit, so
// that a step that never happens fails the test instead of hanging it.
#ifndef QUILBY_TESTS_SUPPORT_WAIT_H_
#define QUILBY_TESTS_SUPPORT_WAIT_H_

#include <functional>

namespace testsupport {

constexpr int DefaultTimeoutMs = 20000;

// Polls Condition every IntervalMs until it holds or TimeoutMs have passed; returns its last value.
// Condition is asked at least once, so a TimeoutMs of 0 asks whether it holds now.
bool WaitUntil(const std::function<bool()>& Condition, int TimeoutMs = DefaultTimeoutMs, int IntervalMs = 50);

}  // namespace testsupport

#endif  // QUILBY_TESTS_SUPPORT_WAIT_H_
