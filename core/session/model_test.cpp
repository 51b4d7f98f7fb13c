/*
 * Checks the session model's JSON output, part equality and path display. One fixture session with
 * parts of each kind, extras that clash with fields, and absent optionals is compared with a
 * literal text, first through a string and then through a file. Further tests compare the streamed
 * form with the value form, with and without a shape, and take small tables of inputs for roles,
 * times and directories. Several tests share the fixture and its expected text, so a change to one
 * needs the matching change in the other.
 */
#include "core/session/model.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/io/sink.hpp"
#include "core/json/writer.hpp"
#include "tests/support/json_text.hpp"
#include "tests/support/session_json.hpp"
#include "tests/support/temp_dir.hpp"

namespace quarlo {
namespace {

// The text must be a valid number, as the result is dereferenced without a check.
JsonNumber num(std::string_view text) { return *JsonNumber::from_text(text); }

// A message holding one part of every type.
SessionData full_session() {
  Session listed;
  listed.id = "s1";
  // Holds a quote, a tab, a control character and a non-ASCII letter. In the expected text the
  // first three are escaped and the last is left as it is.
  listed.title = "Fix \"quotes\"\tand\x01 controls é";
  listed.directory = "/work/app";
  listed.version = JsonValue("1.2.3");
  // Microseconds: 1704067200123456 should come out as 1704067200123 milliseconds, the last three
  // digits dropped. The update time ends in 000999 and should end in 000, showing that nothing is
  // rounded up.
  listed.created = Timestamp::from_microsecond(1704067200123456).value();
  listed.updated = Timestamp::from_microsecond(1704067260000999).value();

  std::vector<Part> parts;
  // The parts carry times 1 to 9 in order, so a misplaced part shows up at once in the expected
  // text.
  parts.push_back(Part::text("hello", 1));
  parts.push_back(Part::reasoning("thinking", 2));
  parts.push_back(
      Part::plan(PlanPart{"plan it", JsonValue(JsonArray{JsonValue(1)}), "approved", 3}));
  ToolPart tool;
  tool.subagent_type = "explorer";
  tool.tool = "shell";
  tool.call_id = "call_1";
  tool.title = "shell";
  tool.state = JsonObject{{"input", JsonValue("ls")}};
  tool.time_created = 4;
  tool.nickname = "Scout";
  tool.subagent_id = "agent-7";
  parts.push_back(Part::tool(std::move(tool)));
  // The absent MIME type must appear as null, not be left out.
  parts.push_back(Part::image(ImagePart{std::nullopt, JsonValue("base64"), 5}));
  parts.push_back(Part::step_start(StepPart{6, JsonValue(), JsonValue(), JsonValue()}));
  // The cost is a literal too large for a double; the expected text writes it as Infinity.
  parts.push_back(Part::step_finish(StepPart{7, JsonValue("stop"),
                                             JsonValue(JsonObject{{"input", JsonValue(3)}}),
                                             JsonValue(JsonNumber::from_literal("1e+999"))}));
  // Two unknown parts: absent data gives no "data" key, an empty object gives "data": {}.
  parts.push_back(Part::unknown(UnknownPart{"patch", std::nullopt, 8}));
  parts.push_back(Part::unknown(UnknownPart{"file", JsonValue(JsonObject{}), 9}));

  Message m = Message::make("m1", "assistant", -5, std::move(parts));
  // "source" clashes with nothing and is written first; "role" clashes with the field and must
  // vanish from the streamed text.
  m.extra = JsonObject{{"source", JsonValue("x")}, {"role", JsonValue("shadowed")}};
  m.agent = "codex";
  m.model = JsonValue("gpt");
  m.cost = num("0.5");
  m.tool_call_id = "call_0";
  // Present but null, so "parent_id": null is expected, whereas the unset `nickname` has no key at
  // all. The empty metadata below is likewise present and gives {}.
  m.parent_id = JsonValue();
  m.metadata = JsonObject{};

  Stats stats;
  stats.extra = JsonObject{{"cache", JsonValue(2)}};
  stats.total_cost = num("0.5");
  stats.message_count = 1;
  // The negative counterpart of the large cost, expected as -Infinity. Setting it also makes the
  // optional total appear.
  stats.total_tokens = JsonNumber::from_literal("-1e+999");

  std::vector<Message> messages;
  messages.push_back(std::move(m));
  SessionData data = listed.payload(std::move(messages), std::move(stats));
  // The extra "title" is shadowed by the session's title, while "cwd" has no field and goes first.
  // These are set after payload(), which leaves extras empty and metadata absent.
  data.extra = JsonObject{{"cwd", JsonValue("/work")}, {"title", JsonValue("old")}};
  data.metadata = JsonValue(JsonObject{{"k", JsonValue(JsonArray{})}});
  return data;
}

// Byte-exact text of the fixture: extras first, then fields in emit order, two spaces a level. The
// shadowed "title" and "role" extras leave no trace.
constexpr std::string_view kFullText = R"({
  "cwd": "/work",
  "id": "s1",
  "title": "Fix \"quotes\"\tand\u0001 controls é",
  "slug": null,
  "directory": "/work/app",
  "version": "1.2.3",
  "time_created": 1704067200123,
  "time_updated": 1704067260000,
  "summary_files": null,
  "metadata": {
    "k": []
  },
  "stats": {
    "cache": 2,
    "total_cost": 0.5,
    "total_input_tokens": 0,
    "total_output_tokens": 0,
    "message_count": 1,
    "total_tokens": -Infinity
  },
  "messages": [
    {
      "source": "x",
      "id": "m1",
      "role": "assistant",
      "agent": "codex",
      "mode": null,
      "model": "gpt",
      "provider": null,
      "time_created": -5,
      "time_completed": null,
      "tokens": {},
      "cost": 0.5,
      "parts": [
        {
          "type": "text",
          "text": "hello",
          "time_created": 1
        },
        {
          "type": "reasoning",
          "text": "thinking",
          "time_created": 2
        },
        {
          "type": "plan",
          "input": "plan it",
          "output": [
            1
          ],
          "approval_status": "approved",
          "time_created": 3
        },
        {
          "type": "tool",
          "subagent_type": "explorer",
          "tool": "shell",
          "callID": "call_1",
          "title": "shell",
          "state": {
            "input": "ls"
          },
          "time_created": 4,
          "nickname": "Scout",
          "subagent_id": "agent-7"
        },
        {
          "type": "image",
          "mime_type": null,
          "data": "base64",
          "time_created": 5
        },
        {
          "type": "step-start",
          "time_created": 6,
          "reason": null,
          "tokens": null,
          "cost": null
        },
        {
          "type": "step-finish",
          "time_created": 7,
          "reason": "stop",
          "tokens": {
            "input": 3
          },
          "cost": Infinity
        },
        {
          "type": "patch",
          "time_created": 8
        },
        {
          "type": "file",
          "data": {},
          "time_created": 9
        }
      ],
      "tool_call_id": "call_0",
      "parent_id": null,
      "metadata": {}
    }
  ]
})";

TEST(SessionDataJson, ExactTextWithEveryPartExtrasAndOmissions) {
  EXPECT_EQ(quarlo::testing::session_json(full_session()), kFullText);
}

TEST(SessionDataJson, StreamedIntoAFileMatchesTheString) {
  const SessionData data = full_session();
  quarlo::testing::TempDir tmp;
  const auto path = tmp / "records.json";
  {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    io::FdSink sink(fd);
    // The small limit makes the output reach the sink in many pieces, so text split between writes
    // is covered too.
    json::Writer writer(sink, json::Writer::Style::pretty, 64);  // many small spills
    data.write_json(writer);
    // Flush before closing and reading back: it pushes out what is still buffered and reports a
    // failed write.
    ASSERT_TRUE(writer.flush());
    ::close(fd);
  }
  // Binary mode keeps the bytes as written, which the exact comparison needs.
  std::ifstream in(path, std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(written, kFullText);
}

TEST(SessionDataJson, ValueFormKeepsOneKeyAtTheExtraPosition) {
  // In the value form a clashing extra is not dropped: the field's value replaces it where it
  // stands. The order is therefore "cwd", "title", "id", where the streamed text has "cwd", "id",
  // "title".
  const JsonValue value = quarlo::testing::session_document(full_session());
  const JsonObject& top = *value.as_object();
  ASSERT_GE(top.size(), 3u);
  EXPECT_EQ(top.entries()[0].first, "cwd");
  EXPECT_EQ(top.entries()[1].first, "title");
  EXPECT_EQ(top.entries()[1].second, JsonValue(full_session().title));
  EXPECT_EQ(top.entries()[2].first, "id");
  const JsonValue& message = (*top.find("messages")->as_array())[0];
  EXPECT_EQ(message.get_string("role"), "assistant");
  // Index 1 is the place of the extra "role", after "source"; its value is the field's, not
  // "shadowed".
  EXPECT_EQ(message.as_object()->entries()[1].first, "role");
  // The value form and the text agree apart from the position of shadowed keys.
  SessionData plain = full_session();
  // Without extras nothing is shadowed, so both forms must give the same text.
  plain.extra = JsonObject{};
  plain.messages[0].extra = JsonObject{};
  EXPECT_EQ(json::to_pretty(quarlo::testing::session_document(plain)),
            quarlo::testing::session_json(plain));
}

TEST(SessionDataJson, ShapedDocumentStreamsAsItsValueForm) {
  SessionData data = full_session();
  // With the fixture's own message this makes three: one kept as it is, one left out and one
  // changed, covering each result the message function may return.
  data.messages.push_back(Message::make("drop", "user", 1, {}));
  data.messages.push_back(Message::make("change", "user", 2, {}));
  PayloadShape shape;
  shape.top = [](JsonValue& top) {
    // Puts "messages" first and leaves out "slug", to show that the array follows the key wherever
    // the shape places it. The null is only a placeholder for the streamed messages.
    JsonObject reordered{{"messages", JsonValue()}};
    for (const auto& [key, value] : *top.as_object()) {
      if (key != "slug" && key != "messages") reordered.insert(key, value);
    }
    top = JsonValue(std::move(reordered));
  };
  shape.message = [](const Message& m, Message& scratch) -> const Message* {
    if (m.id == "drop") return nullptr;
    if (m.id != "change") return &m;
    // The whole message is copied in, as `scratch` is shared between calls and could still hold an
    // earlier one. The original stays untouched.
    scratch = m;
    scratch.role = "assistant";
    return &scratch;
  };
  // Returns the text by value, once with and once without a summary. The flush comes before the
  // return so the string is complete.
  auto streamed = [&](std::optional<std::string_view> summary) {
    std::string text;
    io::StringSink sink(text);
    json::Writer writer(sink, json::Writer::Style::pretty, 64);  // many small spills
    data.write_json(writer, shape, summary);
    EXPECT_TRUE(writer.flush());
    return text;
  };
  JsonValue value = quarlo::testing::session_document(data, shape);
  const JsonArray& messages = *value.as_object()->find("messages")->as_array();
  // Three messages went in and "drop" was left out, so "change" is now at index 1 with its new
  // role.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].get_string("role"), "assistant");
  EXPECT_EQ(value.as_object()->find("slug"), nullptr);
  // Byte for byte the value form, shadowed keys where that form puts them.
  EXPECT_EQ(streamed(std::nullopt), json::to_pretty(value));
  // There is no "summary" yet, so insert puts it last, where the streamed document must have it
  // too.
  value.as_object()->insert("summary", JsonValue("S"));
  EXPECT_EQ(streamed("S"), json::to_pretty(value));
}

TEST(SessionDataJson, ExtraKeyAbsentFieldIsKept) {
  // An extra "metadata" is not shadowed while the field is absent.
  SessionData data;
  // With the field set this key would be dropped as shadowed; here it must survive, ahead of the
  // named fields.
  data.extra = JsonObject{{"metadata", JsonValue(1)}};
  // The expected text below is the compact form, which the `false` argument selects.
  const std::string text = quarlo::testing::session_json(data, false);
  EXPECT_EQ(text,
            R"({"metadata":1,"id":"","title":"","slug":null,"directory":null,"version":null,)"
            R"("time_created":0,"time_updated":0,"summary_files":null,"stats":{"total_cost":0,)"
            R"("total_input_tokens":0,"total_output_tokens":0,"message_count":0},"messages":[]})");
}

TEST(Stats, DefaultJson) {
  // An absent total has no key, while the other four totals show as zero.
  EXPECT_EQ(testing::compact(*testing::session_document(SessionData{}).get("stats")),
            R"({"total_cost":0,"total_input_tokens":0,"total_output_tokens":0,"message_count":0})");
}

TEST(Message, RoleWhitelist) {
  // Besides accepted roles, the table has near misses: a capital letter, a trailing space and an
  // empty string all become "unknown", so nothing is trimmed or case-folded.
  const std::pair<const char*, const char*> cases[] = {
      {"user", "user"},
      {"assistant", "assistant"},
      {"branch_summary", "branch_summary"},
      {"compaction", "compaction"},
      {"developer", "developer"},
      {"User", "unknown"},
      {"user ", "unknown"},
      {"", "unknown"},
      {"bot", "unknown"},
  };
  for (const auto& [given, stored] : cases) {
    EXPECT_EQ(Message::make("id", given, 0, {}).role, stored) << given;
  }
}

TEST(Message, FreshMessageJson) {
  // Shows which absent fields still appear as null (agent, mode, model, provider) and which leave
  // no key, such as nickname and metadata.
  EXPECT_EQ(testing::compact(Message::make("m", "user", 7, {}).to_value()),
            R"({"id":"m","role":"user","agent":null,"mode":null,"model":null,"provider":null,)"
            R"("time_created":7,"time_completed":null,"tokens":{},"cost":0,"parts":[]})");
}

TEST(Part, ToolBuilderAndKeyOrder) {
  // The state is an array, not an object, so it is replaced by {}. The name serves as both tool
  // and title.
  const Part p = Part::tool("bash", "c1", JsonValue(JsonArray{JsonValue(1)}), 3);
  EXPECT_EQ(
      testing::compact(p.to_value()),
      R"({"type":"tool","tool":"bash","callID":"c1","title":"bash","state":{},"time_created":3})");
  const Part q = Part::tool("bash", "c1", JsonValue(JsonObject{{"a", JsonValue(1)}}), 3);
  EXPECT_EQ(q.as_tool()->state.size(), 1u);
  EXPECT_EQ(q.type(), "tool");
  EXPECT_EQ(Part::unknown(UnknownPart{"odd", std::nullopt, 0}).type(), "odd");
}

TEST(Part, MovedValueIsTheCopiedOne) {
  // Text and reasoning take the moving path of into_value(); tool and image fall back to
  // to_value(). Both must give identical text, including for an empty string and a negative time.
  const Part kinds[] = {Part::text("out \"é\"\n", 5), Part::reasoning("", -1),
                        Part::tool("bash", "c1", JsonValue(JsonObject{{"a", JsonValue(1)}}), 3),
                        Part::image(ImagePart{"image/png", JsonValue("AA=="), 2})};
  for (const Part& part : kinds) {
    // Works on a copy, because into_value() may empty the part and the original is still needed
    // for the comparison.
    Part moved = part;
    EXPECT_EQ(testing::compact(std::move(moved).into_value()), testing::compact(part.to_value()));
  }
}

TEST(Part, Equality) {
  // Builds tool states from entries in a given order, so two parts can differ in key order alone.
  const auto state = [](std::initializer_list<JsonObject::Entry> entries) {
    return JsonValue(JsonObject(entries));
  };
  // Key order inside JSON objects does not matter.
  EXPECT_EQ(Part::tool("t", "c", state({{"a", JsonValue(1)}, {"b", JsonValue(2)}}), 0),
            Part::tool("t", "c", state({{"b", JsonValue(2)}, {"a", JsonValue(1)}}), 0));
  // Numbers compare by their text.
  EXPECT_NE(Part::tool("t", "c", state({{"a", JsonValue(num("1"))}}), 0),
            Part::tool("t", "c", state({{"a", JsonValue(num("1.0"))}}), 0));
  // Same payload, different variant.
  EXPECT_NE(Part::text("x", 0), Part::reasoning("x", 0));
  EXPECT_EQ(Part::text("x", 0), Part::text("x", 0));
  // The time counts towards equality, even when the text is the same.
  EXPECT_NE(Part::text("x", 0), Part::text("x", 1));
  // Absent and present-but-null data differ.
  EXPECT_NE(Part::unknown(UnknownPart{"u", std::nullopt, 0}),
            Part::unknown(UnknownPart{"u", JsonValue(), 0}));
  // An absent MIME type and an empty one also differ, though neither names a type.
  EXPECT_NE(Part::image(ImagePart{std::nullopt, JsonValue(), 0}),
            Part::image(ImagePart{"", JsonValue(), 0}));
}

TEST(SessionPayload, TimesAndFields) {
  struct Case {
    std::int64_t us;
    std::int64_t ms;
  };
  // Microseconds are cut towards zero: 999 gives 0, and -500 gives 0 where rounding down would
  // give -1.
  for (const Case c : {Case{999, 0}, Case{-500, 0}, Case{1704067200123456, 1704067200123}}) {
    Session s;
    s.created = Timestamp::from_microsecond(c.us).value();
    EXPECT_EQ(s.payload({}, {}).time_created, c.ms) << c.us;
  }
  Session s;
  s.id = "id";
  s.title = "t";
  // Has outer blanks, a "." component and a trailing slash, which would disappear if payload()
  // normalised the directory.
  s.directory = " /a/./b/ ";
  // The listed session's raw metadata must not reach the full session, where the field stays
  // absent.
  s.metadata = JsonValue(1);
  s.model = "m";
  const SessionData d = s.payload({}, {});
  EXPECT_EQ(d.directory, JsonValue(" /a/./b/ "));  // as stored
  EXPECT_TRUE(d.slug.is_null());
  EXPECT_TRUE(d.version.is_null());
  EXPECT_FALSE(d.metadata);
}

TEST(Session, WorkingDirectory) {
  // The first case combines outer blanks, a double slash, an inner "." and a trailing slash. ".."
  // is kept as it stands, and a lone "." or "/" survives although the loop adds no piece for it.
  const std::pair<const char*, const char*> cases[] = {
      {"  /Users/me//work/./app/ \n", "/Users/me/work/app"},
      {"/a/../b", "/a/../b"},
      {"./a/./b", "./a/b"},
      {"a//b/", "a/b"},
      {".", "."},
      {"/", "/"},
      {"", ""},
      {" \t ", ""},
  };
  for (const auto& [given, expected] : cases) {
    Session s;
    s.directory = given;
    EXPECT_EQ(s.working_directory(), expected) << given;
  }
}

TEST(Session, DisplayLocation) {
  Session s;
  // The steps below take away one source at a time, so each fallback is reached in turn:
  // directory, project, then path.
  s.directory = "/work/app/";
  s.project = "label";
  EXPECT_EQ(s.display_location(), "/work/app");
  // A blank directory counts as none, so the project label is used.
  s.directory = " ";
  EXPECT_EQ(s.display_location(), "label");
  // An empty label is still a set one and is returned; the path is not consulted until reset()
  // removes it.
  s.project = "";
  EXPECT_EQ(s.display_location(), "");
  s.project.reset();
  const auto dir = std::filesystem::temp_directory_path();
  // The file is expected not to exist, so stat fails and the parent folder is shown.
  s.path = dir / "no-such-session.jsonl";
  EXPECT_EQ(s.display_location(), dir.string());
  // An existing folder is shown itself, not its parent.
  s.path = dir;
  EXPECT_EQ(s.display_location(), dir.string());
  // The byte 0xFF is not valid UTF-8, so the displayed parent has the three-byte replacement
  // character U+FFFD in its place.
  s.path = std::string("/tmp/bad\xff/x.jsonl");
  EXPECT_EQ(s.display_location(), "/tmp/bad\xEF\xBF\xBD");
}

}  // namespace
}  // namespace quarlo
