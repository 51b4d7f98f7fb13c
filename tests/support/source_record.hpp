// One source record of a test, parsed as the providers parse a JSON line.
#pragma once

#include <gtest/gtest.h>

#include <string_view>

#include "core/json/value.hpp"
#include "core/source_json/reader.hpp"

namespace quarlo::testing {

// The JSON object of `text`; a text that is not one fails the test and gives
// an empty object.
inline JsonObject record(std::string_view text) {
  auto value = source_json::from_slice(text);
  EXPECT_TRUE(value && value->is_object()) << text;
  return value && value->is_object() ? *value->as_object() : JsonObject{};
}

}  // namespace quarlo::testing
