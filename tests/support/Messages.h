// Helpers several test suites share: the message and the error code a
// failure carries, and lists of lines joined.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

// The message of the E that `f` raises, or "<nothing raised>".
template <typename E, typename F>
std::string MessageOf(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e.Message();
  }
  return "<nothing raised>";
}

// The ErrorCode() of the E that `f` raises, or 0.
template <typename E, typename F>
int ErrorCodeOf(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e.ErrorCode();
  }
  return 0;
}

// The ErrorCode() and the Message() of the E that `f` raises, as "code: message",
// or "<nothing raised>".
template <typename E, typename F>
std::string FailureOf(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return std::to_string(e.ErrorCode()) + ": " + e.Message();
  }
  return "<nothing raised>";
}

// The lines of `a`, then those of `b`.
inline std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace testing_support
