/*
 * Passes only --version to run() and checks the status, not any output.
 */
#include <gtest/gtest.h>

#include "tests/e2e/harness.hpp"

namespace quarlo::e2e {
namespace {

TEST(Binary, Runs) {
  Outcome r = run({.args = {"--version"}});
  EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace quarlo::e2e
