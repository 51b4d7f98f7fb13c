// set_busy_timeout_ms in an object of its own: a program that never calls
// it (the one users run) does not link it.
#include <atomic>

#include "core/sql/busy_timeout.hpp"

namespace quarlo::sql {

// Defined in busy_timeout.cpp.
extern constinit std::atomic<int> busy_timeout_wait;

void set_busy_timeout_ms(int ms) {
  busy_timeout_wait.store(ms >= 0 && ms <= kBusyTimeoutMs ? ms : kBusyTimeoutMs,
                          std::memory_order_relaxed);
}

}  // namespace quarlo::sql
