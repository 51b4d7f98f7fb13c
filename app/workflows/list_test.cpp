/*
 * Checks format_score against a table of scores and their expected texts.
 */
#include "app/workflows/list.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quarlo::workflows::list {
namespace {

// The cases sit on both sides of the change of notation: 0.0001 and 100000 stay fixed, while 1e-5
// and 1e6 turn scientific. The smallest denormal and 1e123 show exponents of three digits.
TEST(FormatScore, GeneralNumberWithSixDigits) {
  struct Case {
    double score;
    const char* text;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {1.0, "1"},
      {0.5, "0.5"},
      {-3.14159265, "-3.14159"},
      {123456.7, "123457"},
      {1234567.0, "1.23457e+06"},
      {0.00001234, "1.234e-05"},
      {999999.6, "1000000"},  // the exponent is taken before rounding
      {1e-5, "1e-05"},
      {0.0001, "0.0001"},
      {100000.0, "100000"},
      {1e6, "1e+06"},
      {-2.5e-7, "-2.5e-07"},
      {1e123, "1e+123"},
      {0.000123456789, "0.000123457"},
      {std::numeric_limits<double>::denorm_min(), "4.94066e-324"},
      {std::nan(""), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  // The score is added to the message so that a failure tells which row it belongs to.
  for (const auto& c : cases) EXPECT_EQ(format_score(c.score), c.text) << c.score;
}

}  // namespace
}  // namespace quarlo::workflows::list
