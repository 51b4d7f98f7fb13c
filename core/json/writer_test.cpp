/*
 * Compares the writers' output with exact expected texts. One sample value, holding escapes,
 * non-finite numbers and empty containers, goes through the whole-tree functions and again through
 * Writer calls, and both must give the same bytes. A sink that fails on its second call checks how
 * errors are kept.
 */
#include "core/json/writer.hpp"

#include <gtest/gtest.h>

#include "tests/support/json_text.hpp"

namespace quarlo::json {
namespace {

JsonValue sample() {
  return JsonObject{
      {"text", "q\"b\\s/\n\r\t\b\f\x01\x1f\x7f é"},
      {"nums", JsonArray{JsonNumber::from_literal("1.50"), JsonNumber::from_literal("1e+999"),
                         JsonNumber::from_literal("-1e+999"), JsonNumber::from_literal("1e+9999"),
                         JsonNumber::from_literal("-0")}},
      {"empty", JsonObject{}},
      {"list", JsonArray{}},
      {"flags", JsonArray{true, false, nullptr}},
  };
}

// The literal is split because a raw string does not interpret \x7f, and the DEL byte itself must
// appear in the expected text.
constexpr std::string_view kCompact =
    R"({"text":"q\"b\\s/\n\r\t\b\f\u0001\u001f)"
    "\x7f é"
    R"(","nums":[1.50,Infinity,-Infinity,NaN,-0],"empty":{},"list":[],"flags":[true,false,null]})";

constexpr std::string_view kPretty =
    "{\n"
    "  \"text\": \"q\\\"b\\\\s/\\n\\r\\t\\b\\f\\u0001\\u001f\x7f é\",\n"
    "  \"nums\": [\n"
    "    1.50,\n"
    "    Infinity,\n"
    "    -Infinity,\n"
    "    NaN,\n"
    "    -0\n"
    "  ],\n"
    "  \"empty\": {},\n"
    "  \"list\": [],\n"
    "  \"flags\": [\n"
    "    true,\n"
    "    false,\n"
    "    null\n"
    "  ]\n"
    "}";

TEST(JsonWriter, CompactAndPrettyText) {
  EXPECT_EQ(testing::compact(sample()), kCompact);
  EXPECT_EQ(to_pretty(sample()), kPretty);
  EXPECT_EQ(to_pretty(JsonValue("x")), "\"x\"");
}

TEST(JsonWriter, AsciiStringsEscapeEveryOtherCharacter) {
  std::string out;
  append_ascii_string(out, "caf\u00e9 \U0001F600\n\"q\"\x01\x7f\xff");
  EXPECT_EQ(out, R"("caf\u00e9 \ud83d\ude00\n\"q\"\u0001)"
                 "\x7f"
                 R"(\ufffd")");
}

TEST(JsonWriter, StreamingMatchesTheTreeWriters) {
  for (auto style : {Writer::Style::compact, Writer::Style::pretty}) {
    // A chunk of 1 spills after every completed value, 7 spills at uneven points, and 65536 holds
    // everything until flush(). The joined output must not depend on where it was cut.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 16}) {
      std::string out;
      io::StringSink sink(out);
      Writer w(sink, style, chunk);
      const JsonValue v = sample();
      w.begin_object();
      w.key("text").value(*v.get("text"));
      w.key("nums").begin_array();
      for (const auto& n : *v.get("nums")->as_array()) w.number(*n.as_number());
      w.end_array();
      w.key("empty").begin_object().end_object();
      w.member("list", JsonArray{});
      w.key("flags").begin_array().value(true).value(false).null().end_array();
      w.end_object();
      ASSERT_TRUE(w.flush().has_value());
      EXPECT_EQ(out, style == Writer::Style::compact ? kCompact : kPretty) << chunk;
    }
  }
}

TEST(JsonWriter, NestedValuesInPrettyStreams) {
  std::string out;
  io::StringSink sink(out);
  Writer w(sink, Writer::Style::pretty);
  // The object is written as a tree at depth 1, so its key is indented by four spaces, while the
  // integer and string after it return to two.
  w.begin_array().value(JsonObject{{"a", JsonArray{1}}}).integer(-3).string("s").end_array();
  ASSERT_TRUE(w.flush().has_value());
  EXPECT_EQ(out, "[\n  {\n    \"a\": [\n      1\n    ]\n  },\n  -3,\n  \"s\"\n]");
}

class FailingSink final : public io::Sink {
 public:
  int calls = 0;
  std::string kept;

 protected:
  Status put(std::string_view bytes) override {
    ++calls;
    // The first call succeeds and every later one fails, so the counter shows whether the writer
    // tried again.
    if (calls > 1) return fail("[Errno 28] No space left on device", "OSError");
    kept += bytes;
    return {};
  }
};

TEST(JsonWriter, KeepsTheFirstSinkFailure) {
  FailingSink sink;
  Writer w(sink, Writer::Style::compact, 4);
  w.begin_array();
  // The bracket and first string make 9 bytes, past the chunk of 4, and are sent. The second
  // string triggers the failing call, and the other 98 are dropped without reaching the sink.
  for (int i = 0; i < 100; ++i) w.string("abcdef");
  w.end_array();
  auto st = w.flush();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error()->text(), "[Errno 28] No space left on device");
  EXPECT_EQ(sink.calls, 2);  // nothing more is sent after the failure
}

}  // namespace
}  // namespace quarlo::json
