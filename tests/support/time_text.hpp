// Times written as text for fixtures: a moment formatted in UTC.
#pragma once

#include <ctime>
#include <string>

namespace quarlo::testing {

// `t` in UTC through strftime's `pattern` (at most 63 bytes of output).
inline std::string utc(std::time_t t, const char* pattern) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, pattern, &tm);
  return buf;
}

}  // namespace quarlo::testing
