// Internal: the one description of the session model's JSON key orders,
// emitted either into a JsonValue (to_value) or straight through the streaming
// JSON writer (write_json), so large sessions are never copied to be written.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "core/session/model.hpp"

namespace quarlo::session::emit {

// Builds one JsonValue. A key set twice in one object keeps its first position
// and takes the later value.
class ValueOut {
 public:
  // Read at compile time by extras() and message(). Shadowed extras may pass through because the
  // named field, set later, replaces the value in the finished object.
  static constexpr bool kDropsShadowedExtras = false;

  // Only remembers the name; the next put() or open() uses it up. Inside an array no key is set.
  void key(std::string_view name) { key_ = std::string(name); }
  void str(std::string_view text) { put(JsonValue(std::string(text))); }
  void i64(std::int64_t n) { put(JsonValue(n)); }
  // Goes through decimal text, so values above the signed 64-bit maximum keep their digits.
  void u64(std::uint64_t n) { put(JsonValue(JsonNumber::from_literal(std::to_string(n)))); }
  void num(const JsonNumber& n) { put(JsonValue(n)); }
  void null() { put(JsonValue()); }
  void value(const JsonValue& v) { put(v); }
  void object(const JsonObject& o) { put(JsonValue(o)); }
  void begin_object() { open(JsonValue(JsonObject{})); }
  void begin_array() { open(JsonValue(JsonArray{})); }
  // Closes the innermost container and hands it to its parent. The frame is popped before put() so
  // that the parent is on top, and its saved key is restored so the container lands under the
  // right name. Needs an open container.
  void end() {
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    key_ = std::move(frame.key);
    put(std::move(frame.value));
  }
  // Moves the result out, so it is meant to be called once, after the outermost end(); before that
  // the root is still on the stack.
  JsonValue take() { return std::move(result_); }

 private:
  struct Frame {
    JsonValue value;
    std::string key;  // the member name in the parent object
  };
  // Saves the pending key with the new container, because the child's own keys reuse `key_`. For
  // {"a":{"b":1}}, "a" waits in the inner frame while "b" is set, and end() brings it back.
  void open(JsonValue v) {
    stack_.push_back(Frame{std::move(v), std::move(key_)});
    key_.clear();
  }
  void put(JsonValue v) {
    // With nothing open the value is the root itself, which also covers a lone scalar. A second
    // root value would replace the first.
    if (stack_.empty()) {
      result_ = std::move(v);
      return;
    }
    JsonValue& top = stack_.back().value;
    if (JsonArray* array = top.as_array()) {
      array->push_back(std::move(v));
    } else {
      // A frame that is not an array is an object, as begin_object() and begin_array() are the
      // only callers of open().
      top.as_object()->insert(std::move(key_), std::move(v));
      key_.clear();
    }
  }

  // Open containers, innermost at the back. A child is not yet part of its parent while it is
  // here.
  std::vector<Frame> stack_;
  std::string key_;
  JsonValue result_;
};

// Writes through a json::Writer. Extra entries whose key a named field writes
// too are dropped, so every key appears once.
class WriterOut {
 public:
  // Text already streamed cannot be changed, so a clashing extra has to be left out before it is
  // written instead of being replaced later.
  static constexpr bool kDropsShadowedExtras = true;

  // Keeps a reference, so the writer must outlive this object.
  explicit WriterOut(json::Writer& writer) : w_(writer) {}
  void key(std::string_view name) { w_.key(name); }
  void str(std::string_view text) { w_.string(text); }
  void i64(std::int64_t n) { w_.integer(n); }
  // Written as plain decimal digits, so the full unsigned range fits.
  void u64(std::uint64_t n) { w_.raw_value(std::to_string(n)); }
  void num(const JsonNumber& n) { w_.number(n); }
  void null() { w_.null(); }
  void value(const JsonValue& v) { w_.value(v); }
  // Opens and closes in one call, so it leaves `closers_` alone; end() must not be called for it.
  void object(const JsonObject& o) {
    w_.begin_object();
    for (const auto& [k, v] : o) w_.key(k).value(v);
    w_.end_object();
  }
  void begin_object() {
    w_.begin_object();
    closers_.push_back(true);
  }
  void begin_array() {
    w_.begin_array();
    closers_.push_back(false);
  }
  // The caller does not say what it closes, so the matching closer comes from `closers_`. There
  // must be an open container.
  void end() {
    if (closers_.back()) {
      w_.end_object();
    } else {
      w_.end_array();
    }
    closers_.pop_back();
  }

 private:
  json::Writer& w_;
  std::vector<bool> closers_;  // true for an open object
};

// The extra entries, minus those shadowed by `named` when the output drops them.
template <class Out>
void extras(Out& out, const JsonObject& extra, std::initializer_list<std::string_view> named) {
  for (const auto& [key, value] : extra) {
    if constexpr (Out::kDropsShadowedExtras) {
      bool shadowed = false;
      // A linear scan is enough for lists this short. `named` has to match the keys the caller
      // goes on to write: a missing name gives a duplicate key, a surplus one loses the extra.
      for (const std::string_view n : named) shadowed = shadowed || n == key;
      if (shadowed) continue;
    }
    out.key(key);
    out.value(value);
  }
}

// Keeps the key in the record even without a value, unlike optional_member(), which leaves the key
// out.
template <class Out>
void optional_text_or_null(Out& out, std::string_view name, const std::optional<std::string>& v) {
  out.key(name);
  if (v) {
    out.str(*v);
  } else {
    out.null();
  }
}

// Writes "type" first, then the members of the variant. The unchecked dereferences below rely on
// the Part factories pairing each kind with its payload type. Members are read in place, so the
// part must not change during the call.
template <class Out>
void part(Out& out, const Part& p) {
  out.begin_object();
  out.key("type");
  out.str(p.type());
  switch (p.kind()) {
    case Part::Kind::Text:
    // Part::into_value() builds this same object by hand; a change to the keys or their order
    // belongs in both places.
    case Part::Kind::Reasoning: {
      const TextPart& t = *p.as_text();
      out.key("text");
      out.str(t.text);
      out.key("time_created");
      out.i64(t.time_created);
      break;
    }
    case Part::Kind::Plan: {
      const PlanPart& t = *p.as_plan();
      out.key("input");
      out.str(t.input);
      out.key("output");
      out.value(t.output);
      out.key("approval_status");
      out.str(t.approval_status);
      out.key("time_created");
      out.i64(t.time_created);
      break;
    }
    case Part::Kind::Tool: {
      const ToolPart& t = *p.as_tool();
      // Left out when absent, as are `nickname` and `subagent_id` below, so a plain tool call has
      // no subagent keys.
      if (t.subagent_type) {
        out.key("subagent_type");
        out.str(*t.subagent_type);
      }
      out.key("tool");
      out.str(t.tool);
      out.key("callID");
      out.str(t.call_id);
      out.key("title");
      out.str(t.title);
      out.key("state");
      out.object(t.state);
      out.key("time_created");
      out.i64(t.time_created);
      if (t.nickname) {
        out.key("nickname");
        out.str(*t.nickname);
      }
      if (t.subagent_id) {
        out.key("subagent_id");
        out.str(*t.subagent_id);
      }
      break;
    }
    case Part::Kind::Image: {
      const ImagePart& t = *p.as_image();
      optional_text_or_null(out, "mime_type", t.mime_type);
      out.key("data");
      out.value(t.data);
      out.key("time_created");
      out.i64(t.time_created);
      break;
    }
    case Part::Kind::StepStart:
    // Both step kinds write the same members; only the "type" text tells them apart.
    case Part::Kind::StepFinish: {
      const StepPart& t = *p.as_step();
      out.key("time_created");
      out.i64(t.time_created);
      out.key("reason");
      out.value(t.reason);
      out.key("tokens");
      out.value(t.tokens);
      out.key("cost");
      out.value(t.cost);
      break;
    }
    case Part::Kind::Unknown: {
      const UnknownPart& t = *p.as_unknown();
      // Absent data writes no key, while data holding JSON null writes "data":null. Part equality
      // makes the same distinction.
      if (t.data) {
        out.key("data");
        out.value(*t.data);
      }
      out.key("time_created");
      out.i64(t.time_created);
      break;
    }
  }
  out.end();
}

template <class Out>
void stats(Out& out, const Stats& s) {
  out.begin_object();
  // "total_tokens" counts as shadowed only when the field is written. With the field absent, an
  // extra {"total_tokens":5} passes through instead of being lost.
  if (s.total_tokens) {
    extras(out, s.extra,
           {"total_cost", "total_input_tokens", "total_output_tokens", "message_count",
            "total_tokens"});
  } else {
    extras(out, s.extra,
           {"total_cost", "total_input_tokens", "total_output_tokens", "message_count"});
  }
  out.key("total_cost");
  out.num(s.total_cost);
  out.key("total_input_tokens");
  out.num(s.total_input_tokens);
  out.key("total_output_tokens");
  out.num(s.total_output_tokens);
  out.key("message_count");
  out.u64(s.message_count);
  if (s.total_tokens) {
    out.key("total_tokens");
    out.num(*s.total_tokens);
  }
  out.end();
}

// Whether `key` is a Message field that the record writes.
inline bool message_writes(const Message& m, std::string_view key) {
  static constexpr std::string_view kAlways[] = {
      "id",           "role",           "agent",  "mode", "model", "provider",
      "time_created", "time_completed", "tokens", "cost", "parts"};
  for (const std::string_view k : kAlways) {
    if (k == key) return true;
  }
  if (key == "nickname") return m.nickname.has_value();
  if (key == "subagent_id") return m.subagent_id.has_value();
  if (key == "tool_call_id") return m.tool_call_id.has_value();
  if (key == "entry_id") return m.entry_id.has_value();
  if (key == "entry_type") return m.entry_type.has_value();
  if (key == "parent_id") return m.parent_id.has_value();
  if (key == "metadata") return m.metadata.has_value();
  return false;
}

template <class Out>
void optional_member(Out& out, std::string_view name, const std::optional<std::string>& v) {
  if (!v) return;
  out.key(name);
  out.str(*v);
}

// A present JSON null is still written as null; only an absent optional skips the key.
template <class Out>
void optional_member(Out& out, std::string_view name, const std::optional<JsonValue>& v) {
  if (!v) return;
  out.key(name);
  out.value(*v);
}

template <class Out>
void message(Out& out, const Message& m) {
  out.begin_object();
  // Filters through message_writes() instead of extras(), because seven optional fields would need
  // a separate name list for each combination.
  for (const auto& [key, value] : m.extra) {
    if constexpr (Out::kDropsShadowedExtras) {
      if (message_writes(m, key)) continue;
    }
    out.key(key);
    out.value(value);
  }
  out.key("id");
  out.str(m.id);
  out.key("role");
  out.str(m.role);
  optional_text_or_null(out, "agent", m.agent);
  optional_text_or_null(out, "mode", m.mode);
  out.key("model");
  if (m.model) {
    out.value(*m.model);
  } else {
    out.null();
  }
  optional_text_or_null(out, "provider", m.provider);
  out.key("time_created");
  out.i64(m.time_created);
  out.key("time_completed");
  out.value(m.time_completed);
  out.key("tokens");
  out.object(m.tokens);
  out.key("cost");
  out.num(m.cost);
  out.key("parts");
  out.begin_array();
  // An empty list still gives "parts":[]. The end() below closes this array, and the last one
  // closes the message.
  for (const Part& p : m.parts) part(out, p);
  out.end();
  optional_member(out, "nickname", m.nickname);
  optional_member(out, "subagent_id", m.subagent_id);
  optional_member(out, "tool_call_id", m.tool_call_id);
  optional_member(out, "entry_id", m.entry_id);
  optional_member(out, "entry_type", m.entry_type);
  optional_member(out, "parent_id", m.parent_id);
  if (m.metadata) {
    out.key("metadata");
    out.object(*m.metadata);
  }
  out.end();
}

// The record's JSON form; `messages` writes the value of "messages".
template <class Out, class Messages>
void session_data(Out& out, const SessionData& d, const Messages& messages) {
  out.begin_object();
  // The two lists differ only in "metadata", so an extra of that name is kept when the field is
  // absent. A new top-level field needs its name in both.
  if (d.metadata) {
    extras(out, d.extra,
           {"id", "title", "slug", "directory", "version", "time_created", "time_updated",
            "summary_files", "metadata", "stats", "messages"});
  } else {
    extras(out, d.extra,
           {"id", "title", "slug", "directory", "version", "time_created", "time_updated",
            "summary_files", "stats", "messages"});
  }
  out.key("id");
  out.str(d.id);
  out.key("title");
  out.str(d.title);
  out.key("slug");
  out.value(d.slug);
  out.key("directory");
  out.value(d.directory);
  out.key("version");
  out.value(d.version);
  out.key("time_created");
  out.i64(d.time_created);
  out.key("time_updated");
  out.i64(d.time_updated);
  out.key("summary_files");
  out.value(d.summary_files);
  optional_member(out, "metadata", d.metadata);
  out.key("stats");
  stats(out, d.stats);
  out.key("messages");
  // Must write exactly one complete value, since the key is already out. A shaped export passes
  // null here; the overload below passes the array.
  messages();
  out.end();
}

// The full record: the callback sends the messages through the same `out`, so a WriterOut streams
// them without building an array in memory.
template <class Out>
void session_data(Out& out, const SessionData& d) {
  session_data(out, d, [&] {
    out.begin_array();
    for (const Message& m : d.messages) message(out, m);
    out.end();
  });
}

}  // namespace quarlo::session::emit
