// Shorter lock waits for tests: within a test process, and in the test-only
// build of the program through the variable QUARLO_BUSY_TIMEOUT_MS (the
// program users run reads no such variable).
#pragma once

#include <charconv>
#include <cstring>

#include "core/sql/busy_timeout.hpp"

namespace quarlo::testing {

// The variable the test-only build of the program takes its wait from.
inline constexpr const char* kBusyTimeoutVariable = "QUARLO_BUSY_TIMEOUT_MS";

// The wait for `setting` (the variable's value, or null when it is unset): a
// whole number of milliseconds from 0 to sql::kBusyTimeoutMs in plain
// digits is taken as it is; anything else gives sql::kBusyTimeoutMs.
inline int busy_timeout_setting(const char* setting) {
  constexpr int kFull = sql::kBusyTimeoutMs;
  if (setting == nullptr) return kFull;
  const char* end = setting + std::strlen(setting);
  int ms = 0;
  const auto [stop, error] = std::from_chars(setting, end, ms);
  const bool digits = setting != end && *setting != '-' && *setting != '+';
  if (!digits || error != std::errc() || stop != end || ms > kFull) return kFull;
  return ms;
}

// Shortens this process's wait to `ms` until dropped.
class ShortBusyTimeout {
 public:
  explicit ShortBusyTimeout(int ms) : before_(sql::busy_timeout_ms()) {
    sql::set_busy_timeout_ms(ms);
  }
  ~ShortBusyTimeout() { sql::set_busy_timeout_ms(before_); }
  ShortBusyTimeout(const ShortBusyTimeout&) = delete;
  ShortBusyTimeout& operator=(const ShortBusyTimeout&) = delete;

 private:
  int before_;
};

}  // namespace quarlo::testing
