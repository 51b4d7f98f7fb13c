// The session model every source is turned into: the listed session
// (`Session`), and the full session (`SessionData`) with its messages, their
// parts and the usage totals. Its values own everything in them; copies are deep.
// Plain values: safe to share read-only across threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error/error.hpp"
#include "core/json/value.hpp"
#include "core/session/timestamp.hpp"

namespace quarlo::json {
class Writer;
}

namespace quarlo {

// Payload of a "text" or "reasoning" part.
struct TextPart {
  std::string text;
  std::int64_t time_created = 0;
  bool operator==(const TextPart&) const = default;
};

// Payload of a "plan" part.
struct PlanPart {
  std::string input;
  JsonValue output;
  std::string approval_status;
  std::int64_t time_created = 0;
  bool operator==(const PlanPart&) const;  // JSON members compared as parts are
};

// Payload of a "tool" part. `state` holds what the source records about the
// call (its input and, once a result was attached, its "output").
struct ToolPart {
  std::optional<std::string> subagent_type;
  std::string tool;
  std::string call_id;  // written as "callID"
  std::string title;
  JsonObject state;
  std::int64_t time_created = 0;
  std::optional<std::string> nickname;
  std::optional<std::string> subagent_id;
  bool operator==(const ToolPart&) const;  // JSON members compared as parts are
};

// Payload of an "image" part.
struct ImagePart {
  std::optional<std::string> mime_type;
  JsonValue data;
  std::int64_t time_created = 0;
  bool operator==(const ImagePart&) const;  // JSON members compared as parts are
};

// Payload of a "step-start" or "step-finish" part.
struct StepPart {
  std::int64_t time_created = 0;
  JsonValue reason;
  JsonValue tokens;
  JsonValue cost;
  bool operator==(const StepPart&) const;  // JSON members compared as parts are
};

// A part of a type the program does not model, kept with the type it had.
struct UnknownPart {
  std::string type;
  std::optional<JsonValue> data;
  std::int64_t time_created = 0;
  bool operator==(const UnknownPart&) const;  // JSON members compared as parts are
};

// One piece of a message: a tagged union of eight variants. Two parts are
// equal when they are the same variant with equal payloads: texts byte for
// byte, JSON numbers by their literal text ("1" and "1.0" differ), JSON objects
// by their entries without regard to key order.
class Part {
 public:
  enum class Kind : std::uint8_t {
    Text,
    Reasoning,
    Plan,
    Tool,
    Image,
    StepStart,
    StepFinish,
    Unknown
  };
  using Payload = std::variant<TextPart, PlanPart, ToolPart, ImagePart, StepPart, UnknownPart>;

  static Part text(std::string text, std::int64_t time_created);
  static Part reasoning(std::string text, std::int64_t time_created);
  static Part text(TextPart payload) { return Part(Kind::Text, std::move(payload)); }
  static Part reasoning(TextPart payload) { return Part(Kind::Reasoning, std::move(payload)); }
  static Part plan(PlanPart payload) { return Part(Kind::Plan, std::move(payload)); }
  static Part tool(ToolPart payload) { return Part(Kind::Tool, std::move(payload)); }
  static Part image(ImagePart payload) { return Part(Kind::Image, std::move(payload)); }
  static Part step_start(StepPart payload) { return Part(Kind::StepStart, std::move(payload)); }
  static Part step_finish(StepPart payload) { return Part(Kind::StepFinish, std::move(payload)); }
  static Part unknown(UnknownPart payload) { return Part(Kind::Unknown, std::move(payload)); }

  // A tool part titled by its tool name; `state` is kept when it is an object,
  // else replaced by an empty object.
  static Part tool(std::string name, std::string call_id, JsonValue state,
                   std::int64_t time_created);

  Kind kind() const { return kind_; }
  // The "type" text: the tag, or an unknown part's own type.
  std::string_view type() const;
  std::int64_t time_created() const;

  // Typed payload access; null when the part is of another variant.
  // as_text() serves both Text and Reasoning parts.
  const TextPart* as_text() const { return std::get_if<TextPart>(&payload_); }
  TextPart* as_text() { return std::get_if<TextPart>(&payload_); }
  const PlanPart* as_plan() const { return std::get_if<PlanPart>(&payload_); }
  PlanPart* as_plan() { return std::get_if<PlanPart>(&payload_); }
  const ToolPart* as_tool() const { return std::get_if<ToolPart>(&payload_); }
  ToolPart* as_tool() { return std::get_if<ToolPart>(&payload_); }
  const ImagePart* as_image() const { return std::get_if<ImagePart>(&payload_); }
  ImagePart* as_image() { return std::get_if<ImagePart>(&payload_); }
  const StepPart* as_step() const { return std::get_if<StepPart>(&payload_); }
  StepPart* as_step() { return std::get_if<StepPart>(&payload_); }
  const UnknownPart* as_unknown() const { return std::get_if<UnknownPart>(&payload_); }
  UnknownPart* as_unknown() { return std::get_if<UnknownPart>(&payload_); }
  const Payload& payload() const { return payload_; }

  // The JSON form: an object whose first key is "type" (see records.cpp).
  JsonValue to_value() const;
  // The same JSON form, taking a text or reasoning part's text out of the
  // part instead of copying it (the part is left moved from).
  JsonValue into_value() &&;

  bool operator==(const Part& other) const;

 private:
  Part(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}
  Kind kind_;
  Payload payload_;
};

// Usage totals of one session. The default is zeros and no total.
struct Stats {
  JsonObject extra;  // written first
  JsonNumber total_cost;
  JsonNumber total_input_tokens;
  JsonNumber total_output_tokens;
  std::uint64_t message_count = 0;
  std::optional<JsonNumber> total_tokens;  // left out when absent
};

// One message of a session.
struct Message {
  JsonObject extra;  // written first
  std::string id;
  std::string role;
  std::optional<std::string> agent;     // null when absent
  std::optional<std::string> mode;      // null when absent
  std::optional<JsonValue> model;       // null when absent
  std::optional<std::string> provider;  // null when absent
  std::int64_t time_created = 0;
  JsonValue time_completed;
  JsonObject tokens;
  JsonNumber cost;
  std::vector<Part> parts;
  std::optional<std::string> nickname;  // left out when absent (and below)
  std::optional<std::string> subagent_id;
  std::optional<std::string> tool_call_id;
  std::optional<std::string> entry_id;
  std::optional<JsonValue> entry_type;
  std::optional<JsonValue> parent_id;
  std::optional<JsonObject> metadata;

  // A message with `role` kept only when it is exactly one of user, tool,
  // system, custom, assistant, developer, compaction, branch_summary (else
  // "unknown"); every optional field absent, time_completed null, tokens {},
  // cost 0.
  static Message make(std::string id, std::string_view role, std::int64_t time_created,
                      std::vector<Part> parts);

  JsonValue to_value() const;
};

// How a provider's JSON export document departs from the plain SessionData.
// Applied while the document is written, so a big session is never copied
// whole to be exported.
struct PayloadShape {
  // Rearranges the top level. It gets the session's JSON form in which
  // "messages" holds null as a stand-in; while an object's member named
  // "messages" remains, the messages are written there. Null: unchanged.
  std::function<void(JsonValue& top)> top;
  // Called for each message in order: the message to write (`message`
  // itself, or `scratch` filled with a changed copy), or null to leave it
  // out. Null: every message as it is.
  std::function<const Message*(const Message& message, Message& scratch)> message;
};

// The full session: what Provider::read returns and the JSON export writes.
struct SessionData {
  JsonObject extra;  // written first, flattened
  std::string id;
  std::string title;
  JsonValue slug;
  JsonValue directory;
  JsonValue version;
  std::int64_t time_created = 0;
  std::int64_t time_updated = 0;
  JsonValue summary_files;
  std::optional<JsonValue> metadata;  // left out when absent
  Stats stats;
  std::vector<Message> messages;

  // Writes the record through the JSON writer, in its style (the export uses
  // the pretty style: two spaces a level). Every key is written once: an extra
  // entry named like a field is dropped (the field holds). The writer keeps
  // the first output failure; check writer.flush().
  void write_json(json::Writer& writer) const;

  // The document `shape` makes of the record, streamed through the writer
  // one message at a time, with "summary" set to `summary` when one is given
  // and the document is an object (an existing "summary" keeps its place, a
  // new one goes last). Check writer.flush().
  void write_json(json::Writer& writer, const PayloadShape& shape,
                  std::optional<std::string_view> summary) const;
};

// Equality of JSON values as parts use it: objects without regard to key
// order, numbers by literal text.
namespace session {
bool json_equal(const JsonValue& a, const JsonValue& b);
bool json_equal(const JsonObject& a, const JsonObject& b);
}  // namespace session

// The listed session that discover and find produce.
struct Session {
  std::string id;
  std::string title;
  std::filesystem::path path;  // source file, session folder or database
  std::string directory;       // working directory as stored; empty when none
  JsonValue version;           // null when unknown
  std::string model;           // empty when unknown
  std::optional<std::string> project;
  std::optional<std::uint64_t> message_count;
  std::vector<std::string> subtargets;
  JsonValue metadata;  // the source's raw session record; null when none
  Timestamp created;
  Timestamp updated;

  // The full session from this listed one, its messages and stats: id, title,
  // directory (as stored, a JSON text), version; times as epoch milliseconds;
  // slug and summary_files null, metadata absent.
  SessionData payload(std::vector<Message> messages, Stats stats) const;

  // `directory` trimmed and normalised: repeated and trailing separators and
  // inner "." components go, ".." stays; blank gives "".
  std::string working_directory() const;

  // Where the session lives: the working directory, else the project label
  // (even empty), else the path when it is a folder, else its parent.
  std::string display_location() const;
};

}  // namespace quarlo
