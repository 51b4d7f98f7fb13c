/*
 * Parses the setting strictly and falls back to the full wait for whatever it does not accept.
 */
#include "core/sqlite/busy_timeout.hpp"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace quarlo::sqlite {

int busy_timeout_ms(const char* setting) {
  if (setting == nullptr) return kBusyTimeoutMs;
  const char* end = setting + std::strlen(setting);
  int ms = 0;
  const auto [stop, error] = std::from_chars(setting, end, ms);
  // std::from_chars would accept "-1" by itself, hence the sign check; "12ms" fails because
  // parsing stops before the end.
  const bool digits = setting != end && *setting != '-' && *setting != '+';
  if (!digits || error != std::errc() || stop != end || ms > kBusyTimeoutMs) return kBusyTimeoutMs;
  return ms;
}

int busy_timeout_ms() { return busy_timeout_ms(std::getenv(kBusyTimeoutVariable)); }

}  // namespace quarlo::sqlite
