/*
 * Checks the JSON value types through their public calls, mostly from small tables that print the
 * failing text beside a mismatch. Numbers keep the text they were made from and are read as an
 * integer or a double on demand, with an empty optional where the reading does not fit. Objects
 * keep insertion order while staying searchable by key, first with three keys and then with 20000.
 * Lookups report absence as null or an empty optional.
 */
#include "core/json/value.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace quarlo {
namespace {

TEST(JsonNumber, IntegerAndFloatReadings) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> integer;
    std::optional<double> real;
    bool finite_float;  // a float text that reads as a finite double
  } cases[] = {
      {"12", 12, 12.0, false},
      {"-0", 0, -0.0, false},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max(), 9.223372036854775807e18,
       false},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min(), -9.223372036854775808e18,
       false},
      {"9223372036854775808", std::nullopt, 9.223372036854775808e18, false},
      {"1.50", std::nullopt, 1.5, true},
      {"1E5", std::nullopt, 1e5, true},
      {"1e400", std::nullopt, std::nullopt, false},
      {"1e+999", std::nullopt, std::nullopt, false},
      {"1e+9999", std::nullopt, std::nullopt, false},
      {"-1e400", std::nullopt, std::nullopt, false},
      {"1e-400", std::nullopt, 0.0, true},
      {"-1e-400", std::nullopt, -0.0, true},
      {"0.000e999999", std::nullopt, 0.0, true},
      {std::string(400, '9'), std::nullopt, std::nullopt, false},
  };
  // An integer reading needs an integer text within 64 bits: 9223372036854775808 is one past the
  // maximum, so it has only a double. A double reading is absent when the magnitude overflows, as
  // for 1e400, while underflow as in 1e-400 still reads as zero.
  for (const auto& c : cases) {
    const JsonNumber n = JsonNumber::from_literal(c.text);
    EXPECT_EQ(n.as_int64(), c.integer) << c.text;
    EXPECT_EQ(n.as_double(), c.real) << c.text;
    // Both conditions are needed: "12" reads as the double 12.0 but is not a float text, so it
    // expects false.
    EXPECT_EQ(n.has_float_text() && n.as_double().has_value(), c.finite_float) << c.text;
  }
}

TEST(JsonNumber, MadeFromIntegersTextsAndDoubles) {
  EXPECT_EQ(JsonNumber::from_int(-42).text(), "-42");
  EXPECT_EQ(JsonNumber::from_int(std::numeric_limits<std::int64_t>::min()).text(),
            "-9223372036854775808");
  // The text is kept character by character, so "1E+5" is not normalised and thirty digits survive
  // although no 64-bit integer holds them.
  for (const char* ok : {"0", "-0", "1.5", "1E+5", "1e-5", "123456789012345678901234567890"}) {
    ASSERT_TRUE(JsonNumber::from_text(ok).has_value()) << ok;
    EXPECT_EQ(JsonNumber::from_text(ok)->text(), ok);
  }
  for (const char* bad :
       {"", "-", "01", "1.", ".5", "+1", "1e", "1e+", "NaN", " 1", "0x10", "1_0"}) {
    EXPECT_FALSE(JsonNumber::from_text(bad).has_value()) << bad;
  }
  // Whole doubles gain ".0" so that their text still reads as a float. Infinity becomes "1e+999",
  // which has no double reading, so the round trip below is limited to finite values.
  const std::pair<double, std::string> doubles[] = {
      {8.0, "8.0"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {1e16, "1e+16"},
      {-0.0, "-0.0"},
      {1e-7, "1e-07"},
      {123456789012.0, "123456789012.0"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::infinity(), "1e+999"},
  };
  for (const auto& [d, text] : doubles) {
    const JsonNumber n = JsonNumber::from_double(d);
    EXPECT_EQ(n.text(), text);
    if (std::isfinite(d)) {
      EXPECT_EQ(n.as_double(), d) << text;  // round trip
    }
  }
}

TEST(JsonObject, InsertionOrderAndRepeatedKeys) {
  JsonObject o;
  o.insert("b", 1);
  o.insert("a", 2);
  // Replaces the value of "b" but leaves it first, so the size stays 3 and the order is b, a, c.
  o.insert("b", 3);
  o["c"] = "x";
  ASSERT_EQ(o.size(), 3u);
  EXPECT_EQ(o.entries()[0], (JsonObject::Entry{"b", 3}));
  EXPECT_EQ(o.entries()[1].first, "a");
  EXPECT_EQ(o.entries()[2].first, "c");
  EXPECT_EQ(*o.find("c"), JsonValue("x"));
  EXPECT_NE(o, (JsonObject{{"a", 2}, {"c", "x"}, {"b", 3}}));  // order matters
  EXPECT_EQ(o, (JsonObject{{"b", 3}, {"a", 2}, {"c", "x"}}));
}

TEST(JsonObject, LargeObjectsStayConsistentThroughCopiesAndChanges) {
  JsonObject o;
  const int n = 20000;
  for (int i = 0; i < n; ++i) o.insert("k" + std::to_string(i), i);
  // Only even keys are negated: k10 becomes -10 while k5 keeps 5, which the checks below rely on.
  for (int i = 0; i < n; i += 2) o.insert("k" + std::to_string(i), -i);  // overwrite in place
  ASSERT_EQ(o.size(), static_cast<std::size_t>(n));
  EXPECT_EQ(o.entries()[10].first, "k10");
  EXPECT_EQ(*o.find("k10"), JsonValue(-10));

  JsonObject copy = o;
  // Moving out of a copy leaves the source object available to show that later changes to the
  // moved one do not reach it.
  JsonObject moved = std::move(copy);
  for (int i = 0; i < 100; ++i) moved.insert("k" + std::to_string(i), "changed");
  EXPECT_EQ(moved.size(), static_cast<std::size_t>(n));
  EXPECT_EQ(*moved.find("k5"), JsonValue("changed"));
  EXPECT_EQ(*moved.find("k19999"), JsonValue(19999));
  EXPECT_EQ(*o.find("k5"), JsonValue(5));  // the original is untouched
  // Indexing with an absent key adds the entry at the end.
  moved["new"] = true;
  EXPECT_EQ(moved.entries().back().first, "new");
  EXPECT_EQ(*moved.find("new"), JsonValue(true));

  JsonObject assigned;
  assigned = moved;
  EXPECT_EQ(assigned, moved);
  EXPECT_EQ(*assigned.find("new"), JsonValue(true));
}

TEST(JsonValue, LookupHelpers) {
  const JsonValue v = JsonObject{{"payload", JsonObject{{"type", "message"}, {"n", 1}}}};
  EXPECT_EQ(*v.path({"payload", "type"}), JsonValue("message"));
  EXPECT_EQ(v.path({"payload", "missing"}), nullptr);
  // "type" holds a string, so a further step finds no object and gives null, as get does on a
  // plain string value.
  EXPECT_EQ(v.path({"payload", "type", "deeper"}), nullptr);
  EXPECT_EQ(v.get("payload")->get_string("type"), "message");
  // The member exists but is a number; get_string does not convert it.
  EXPECT_EQ(v.get("payload")->get_string("n"), std::nullopt);
  EXPECT_EQ(JsonValue("text").get("x"), nullptr);
}

}  // namespace
}  // namespace quarlo
