/*
 * Polls a condition on the calling thread against a deadline on the monotonic clock.
 */
#include "tests/support/wait.h"

#include <chrono>
#include <thread>

namespace testsupport {

bool WaitUntil(const std::function<bool()>& Condition, int TimeoutMs, int IntervalMs) {
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  for (;;) {
    if (Condition()) return true;
    // Checked after Condition, so a change during the last sleep still counts.
    if (std::chrono::steady_clock::now() >= Deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(IntervalMs));
  }
}

}  // namespace testsupport
