// A time zone set for one test: tests whose outcome depends on the local
// calendar say which zone they mean, so the suite passes wherever it runs.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace quarlo::testing {

// Sets TZ to `zone` (a name from the zone database, "UTC", ...) for the
// object's lifetime and restores the earlier value, or its absence, after.
class ScopedTz {
 public:
  explicit ScopedTz(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ScopedTz() {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  ScopedTz(const ScopedTz&) = delete;
  ScopedTz& operator=(const ScopedTz&) = delete;

 private:
  std::optional<std::string> saved_;
};

}  // namespace quarlo::testing
