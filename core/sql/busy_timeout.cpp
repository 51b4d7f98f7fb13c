#include "core/sql/busy_timeout.hpp"

#include <atomic>

namespace quarlo::sql {
namespace {

constinit std::atomic<int> wait_ms{kBusyTimeoutMs};

}  // namespace

int busy_timeout_ms() { return wait_ms.load(std::memory_order_relaxed); }

void set_busy_timeout_ms(int ms) {
  wait_ms.store(ms >= 0 && ms <= kBusyTimeoutMs ? ms : kBusyTimeoutMs, std::memory_order_relaxed);
}

}  // namespace quarlo::sql
