// How long a statement waits for a lock that another connection holds before
// it fails with "database is locked". The wait is 5 s; the environment may
// only shorten it, so the tests of a held lock need not sit out the full wait.
#pragma once

namespace quarlo::sqlite {

// The wait every connection is given unless it is shortened.
inline constexpr int kBusyTimeoutMs = 5000;

// The variable that shortens the wait for a process.
inline constexpr const char* kBusyTimeoutVariable = "QUARLO_BUSY_TIMEOUT_MS";

// The wait for `setting` (the variable's value, or null when it is unset): a
// whole number of milliseconds from 0 to kBusyTimeoutMs in plain digits is
// taken as it is; anything else gives kBusyTimeoutMs.
int busy_timeout_ms(const char* setting);

// The wait for this process: busy_timeout_ms of kBusyTimeoutVariable's value.
int busy_timeout_ms();

}  // namespace quarlo::sqlite
