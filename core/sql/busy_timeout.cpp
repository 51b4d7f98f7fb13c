#include "core/sql/busy_timeout.hpp"

#include <atomic>

namespace quarlo::sql {

// The process's wait, written only by set_busy_timeout_ms.
constinit std::atomic<int> busy_timeout_wait{kBusyTimeoutMs};

int busy_timeout_ms() { return busy_timeout_wait.load(std::memory_order_relaxed); }

}  // namespace quarlo::sql
