// A time zone set for one test: tests whose outcome depends on the local
// calendar say which zone they mean, so the suite passes wherever it runs.
#pragma once

#include <ctime>
#include <optional>

#include "tests/support/temp_dir.hpp"

namespace quarlo::testing {

// Sets TZ to `zone` (a name from the zone database, "UTC", ...) for the
// object's lifetime and restores the earlier value, or its absence, after;
// the C library reads the zone again each time.
class ScopedTz {
 public:
  explicit ScopedTz(const char* zone) : tz_(std::in_place, "TZ", zone) { ::tzset(); }
  ~ScopedTz() {
    tz_.reset();
    ::tzset();
  }
  ScopedTz(const ScopedTz&) = delete;
  ScopedTz& operator=(const ScopedTz&) = delete;

 private:
  std::optional<ScopedEnv> tz_;
};

}  // namespace quarlo::testing
