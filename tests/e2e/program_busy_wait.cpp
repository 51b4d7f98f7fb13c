// Linked only into the test-only build of the program: its lock wait comes
// from QUARLO_BUSY_TIMEOUT_MS, so end-to-end tests of a held lock need not
// sit out the full wait.
#include <cstdlib>

#include "tests/support/busy_timeout.hpp"

namespace {

const bool shortened = [] {
  quarlo::sql::set_busy_timeout_ms(
      quarlo::testing::busy_timeout_setting(std::getenv(quarlo::testing::kBusyTimeoutVariable)));
  return true;
}();

}  // namespace
