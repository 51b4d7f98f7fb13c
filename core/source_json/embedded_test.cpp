/*
 * Checks how the three readers of embedded JSON differ on the same kinds of input, and that arrays
 * of objects are accepted or refused as a whole.
 */
#include "core/source_json/embedded.hpp"

#include <gtest/gtest.h>

#include "core/source_json/reader.hpp"

namespace quarlo::source_json {
namespace {

JsonValue num(std::string text) { return JsonNumber::from_literal(std::move(text)); }

JsonValue parse(std::string_view text) { return from_slice(text).value(); }

TEST(ParsedValues, ParsedStringJsonObjectParseJson) {
  // The trailing bytes are U+00A0, which JSON doesn't allow as white space, so this passes only
  // because the text is trimmed first.
  EXPECT_EQ(parsed_string(JsonValue(" {\"a\": 1} \xC2\xA0")), (JsonValue(JsonObject{{"a", 1}})));
  EXPECT_EQ(parsed_string(JsonValue("null")), std::nullopt);
  EXPECT_EQ(parsed_string(JsonValue("{")), std::nullopt);
  EXPECT_EQ(parsed_string(num("1")), std::nullopt);
  EXPECT_EQ(parsed_string(JsonValue("[1]")), (JsonValue(JsonArray{1})));

  EXPECT_EQ(json_object(JsonValue("{\"a\": 1}")), (JsonObject{{"a", 1}}));
  EXPECT_EQ(json_object(JsonValue("[1]")), std::nullopt);
  EXPECT_EQ(json_object(JsonValue(" {} \xC2\xA0")), std::nullopt);  // not trimmed
  // A value that is already an object gives none, since only texts are read.
  EXPECT_EQ(json_object(JsonObject{}), std::nullopt);

  EXPECT_EQ(parse_json(JsonValue("null")), JsonValue(nullptr));
  EXPECT_EQ(parse_json(JsonValue("not json")), JsonValue("not json"));
  EXPECT_EQ(parse_json(JsonValue("[1]")), (JsonValue(JsonArray{1})));
  EXPECT_EQ(parse_json(num("3")), num("3"));
}

TEST(Objects, AnArrayOfObjectsOrAPlainError) {
  auto empty = objects(JsonArray{});
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  // Kept in a named variable because the result holds pointers into it; a temporary would be gone
  // before they are read below.
  const JsonValue two = parse(R"([{"a": 1}, {}])");
  auto ok = objects(two);
  ASSERT_TRUE(ok.has_value());
  ASSERT_EQ(ok->size(), 2u);
  EXPECT_EQ(ok->front()->find("a")->as_number()->text(), "1");
  // The first case starts with a valid object, so it shows that a later bad element still fails
  // the call.
  for (const JsonValue& bad : {parse("[{}, 1]"), JsonValue("x"), JsonValue(nullptr)}) {
    auto r = objects(bad);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error()->text(), "Expected an array of objects");
    EXPECT_EQ(r.error()->kind(), std::nullopt);
  }
}

}  // namespace
}  // namespace quarlo::source_json
