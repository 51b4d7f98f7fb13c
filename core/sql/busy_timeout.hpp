// How long a statement waits for a lock that another connection holds before
// it fails with "database is locked": 5 s. Only tests shorten it, for their
// own process (and a test-only build of the program for itself), so that
// tests of a held lock need not sit out the full wait.
#pragma once

namespace quarlo::sql {

// The wait every connection is given unless it is shortened.
inline constexpr int kBusyTimeoutMs = 5000;

// The wait for connections opened from now on in this process.
int busy_timeout_ms();

// Sets the wait for connections opened from now on in this process: `ms`
// from 0 to kBusyTimeoutMs is taken as it is, anything else gives
// kBusyTimeoutMs. Callable from any thread; the program never calls it, and
// it is defined in an object of its own (busy_timeout_override.cpp), so the
// program users run does not link it.
void set_busy_timeout_ms(int ms);

}  // namespace quarlo::sql
