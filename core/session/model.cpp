/*
 * Builds, compares and serialises the session model. Parts compare by variant and payload, with
 * their JSON members going through json_equal. Plain writing and to_value run the same emit
 * templates, one into a streaming writer and the other into a JsonValue. Shaped writing first
 * builds the top level with null in the messages slot, lets the shape rearrange it, then streams
 * the kept messages into that slot one by one. A listed session fills in the full one and derives
 * its display path from its directory, project or source path.
 */
#include "core/session/model.hpp"

#include <sys/stat.h>

#include <array>
#include <string>

#include "core/json/writer.hpp"
#include "core/session/model_emit.hpp"
#include "core/storage/source_io.hpp"
#include "core/text/whitespace.hpp"

namespace quarlo {

namespace session {

// Equal sizes plus every key of `a` found in `b` is enough, so no second pass from `b` is needed.
// Member values recurse through the other overload.
bool json_equal(const JsonObject& a, const JsonObject& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [key, value] : a) {
    const JsonValue* other = b.find(key);
    if (other == nullptr || !json_equal(value, *other)) return false;
  }
  return true;
}

bool json_equal(const JsonValue& a, const JsonValue& b) {
  // Checking the kind first is what allows `b` to be dereferenced below as the same container type
  // as `a`.
  if (a.kind() != b.kind()) return false;
  if (const JsonObject* object = a.as_object()) return json_equal(*object, *b.as_object());
  if (const JsonArray* array = a.as_array()) {
    const JsonArray& other = *b.as_array();
    if (array->size() != other.size()) return false;
    // Arrays, unlike objects, are order-sensitive: [1,2] and [2,1] differ at index 0.
    for (std::size_t i = 0; i < array->size(); ++i) {
      if (!json_equal((*array)[i], other[i])) return false;
    }
    return true;
  }
  return a == b;
}

}  // namespace session

namespace {

bool equal(const std::optional<JsonValue>& a, const std::optional<JsonValue>& b) {
  // An absent value and a present JSON null are different; two absent values are equal.
  if (a.has_value() != b.has_value()) return false;
  return !a || session::json_equal(*a, *b);
}

}  // namespace

// Written by hand so that `output` goes through json_equal. A field added to the struct has to be
// added here too, or parts differing in it compare equal.
bool PlanPart::operator==(const PlanPart& o) const {
  return input == o.input && session::json_equal(output, o.output) &&
         approval_status == o.approval_status && time_created == o.time_created;
}

bool ToolPart::operator==(const ToolPart& o) const {
  return subagent_type == o.subagent_type && tool == o.tool && call_id == o.call_id &&
         title == o.title && session::json_equal(state, o.state) &&
         time_created == o.time_created && nickname == o.nickname && subagent_id == o.subagent_id;
}

bool ImagePart::operator==(const ImagePart& o) const {
  return mime_type == o.mime_type && session::json_equal(data, o.data) &&
         time_created == o.time_created;
}

bool StepPart::operator==(const StepPart& o) const {
  return time_created == o.time_created && session::json_equal(reason, o.reason) &&
         session::json_equal(tokens, o.tokens) && session::json_equal(cost, o.cost);
}

bool UnknownPart::operator==(const UnknownPart& o) const {
  return type == o.type && equal(data, o.data) && time_created == o.time_created;
}

// The kind must be compared as well as the payload: text and reasoning share TextPart, and both
// step kinds share StepPart, so the variant alone cannot tell them apart.
bool Part::operator==(const Part& other) const {
  return kind_ == other.kind_ && payload_ == other.payload_;
}

Part Part::text(std::string text, std::int64_t time_created) {
  return Part(Kind::Text, TextPart{std::move(text), time_created});
}

Part Part::reasoning(std::string text, std::int64_t time_created) {
  return Part(Kind::Reasoning, TextPart{std::move(text), time_created});
}

Part Part::tool(std::string name, std::string call_id, JsonValue state, std::int64_t time_created) {
  ToolPart payload;
  // Copy before the move on the next line; the reverse order would leave `tool` with a moved-from
  // string.
  payload.tool = name;
  payload.title = std::move(name);
  payload.call_id = std::move(call_id);
  if (JsonObject* object = state.as_object()) payload.state = std::move(*object);
  payload.time_created = time_created;
  return Part(Kind::Tool, std::move(payload));
}

// For an unknown part the view points into the payload, so it lasts no longer than that string
// stays unchanged. The other kinds return literals.
std::string_view Part::type() const {
  switch (kind_) {
    case Kind::Text:
      return "text";
    case Kind::Reasoning:
      return "reasoning";
    case Kind::Plan:
      return "plan";
    case Kind::Tool:
      return "tool";
    case Kind::Image:
      return "image";
    case Kind::StepStart:
      return "step-start";
    case Kind::StepFinish:
      return "step-finish";
    case Kind::Unknown:
      return std::get<UnknownPart>(payload_).type;
  }
  return {};
}

std::int64_t Part::time_created() const {
  // One generic visitor suffices because each payload struct has a `time_created` of the same
  // type; a new payload type needs one too.
  return std::visit([](const auto& payload) { return payload.time_created; }, payload_);
}

Message Message::make(std::string id, std::string_view role, std::int64_t time_created,
                      std::vector<Part> parts) {
  static constexpr std::array<std::string_view, 8> kRoles = {
      "user", "tool", "system", "custom", "assistant", "developer", "compaction", "branch_summary"};
  Message m;
  m.id = std::move(id);
  bool known = false;
  // The match is exact, so "User" or "user " ends up as "unknown".
  for (const std::string_view r : kRoles) known = known || r == role;
  m.role = known ? std::string(role) : std::string("unknown");
  m.time_created = time_created;
  m.parts = std::move(parts);
  return m;
}

// ---- JSON forms ----

JsonValue Part::to_value() const {
  session::emit::ValueOut out;
  session::emit::part(out, *this);
  return out.take();
}

JsonValue Part::into_value() && {
  // The other kinds gain nothing here and are copied by to_value. The keys built below must keep
  // the names and order that emit::part uses for text, or the two forms drift apart.
  if (kind_ != Kind::Text && kind_ != Kind::Reasoning) return to_value();
  TextPart& payload = std::get<TextPart>(payload_);
  JsonObject object;
  object.insert("type", JsonValue(std::string(type())));
  object.insert("text", JsonValue(std::move(payload.text)));
  object.insert("time_created", JsonValue(payload.time_created));
  return JsonValue(std::move(object));
}

JsonValue Message::to_value() const {
  session::emit::ValueOut out;
  session::emit::message(out, *this);
  return out.take();
}

void SessionData::write_json(json::Writer& writer) const {
  session::emit::WriterOut out{writer};
  session::emit::session_data(out, *this);
}

namespace {

constexpr std::string_view kMessages = "messages";

// The record's top level with null in place of the messages, shaped.
JsonValue shaped_top(const SessionData& data, const PayloadShape& shape) {
  session::emit::ValueOut out;
  // The null keeps the "messages" key in its usual position, so the shape can move or remove it
  // without the messages being built.
  session::emit::session_data(out, data, [&] { out.null(); });
  JsonValue top = out.take();
  if (shape.top) shape.top(top);
  return top;
}

// Calls `write` with each message the shape keeps, in order.
template <class Write>
void shaped_messages(const SessionData& data, const PayloadShape& shape, const Write& write) {
  // One scratch message serves the whole loop. A pointer into it is valid only until the next call
  // of the shape, so `write` must finish with the message before returning.
  Message scratch;
  for (const Message& message : data.messages) {
    const Message* kept = shape.message ? shape.message(message, scratch) : &message;
    if (kept != nullptr) write(*kept);
  }
}

}  // namespace

void SessionData::write_json(json::Writer& writer, const PayloadShape& shape,
                             std::optional<std::string_view> summary) const {
  JsonValue top = shaped_top(*this, shape);
  JsonObject* object = top.as_object();
  // A shape may replace the top level with a non-object. It is then written as it stands, without
  // messages or summary.
  if (object == nullptr) {
    writer.value(top);
    return;
  }
  if (summary) object->insert("summary", JsonValue(*summary));
  writer.begin_object();
  for (const auto& [key, value] : *object) {
    writer.key(key);
    // The value stored under "messages" is ignored and the array is streamed in its place. If the
    // shape removed the key, no message is written.
    if (key != kMessages) {
      writer.value(value);
      continue;
    }
    // Each message goes through its JSON value (to_value's key rules), one
    // at a time.
    writer.begin_array();
    shaped_messages(*this, shape, [&](const Message& m) { writer.value(m.to_value()); });
    writer.end_array();
  }
  writer.end_object();
}

// ---- Session ----

SessionData Session::payload(std::vector<Message> messages, Stats stats) const {
  SessionData data;
  data.id = id;
  data.title = title;
  // Stored untrimmed; normalising happens only in working_directory().
  data.directory = JsonValue(directory);
  data.version = version;
  data.time_created = session::epoch_millis(created);
  data.time_updated = session::epoch_millis(updated);
  data.stats = std::move(stats);
  data.messages = std::move(messages);
  return data;
}

// Splits at slashes and rejoins the pieces worth keeping. " /a/./b/ " is trimmed to "/a/./b/",
// starts `out` as "/", skips the empty and "." pieces, and gives "/a/b".
std::string Session::working_directory() const {
  const std::string_view trimmed = text::trim(directory);
  if (trimmed.empty()) return {};
  const bool rooted = trimmed.front() == '/';
  // A leading "." is kept through the start value of `out`, since the loop drops "." pieces:
  // "./a/./b" starts as "." and becomes "./a/b".
  const bool leading_dot = trimmed == "." || trimmed.starts_with("./");
  std::string out = rooted ? "/" : (leading_dot ? "." : "");
  std::string_view rest = trimmed;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view piece = rest.substr(0, slash);
    if (!piece.empty() && piece != ".") {
      // No separator after the root slash or at the start of a relative path, so "/" plus "a"
      // gives "/a" and "a//b" keeps no leading slash.
      if (!out.empty() && out.back() != '/') out += '/';
      out += piece;
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return out;
}

std::string Session::display_location() const {
  if (std::string wd = working_directory(); !wd.empty()) return wd;
  if (project) return *project;
  struct stat st {};
  // A failed stat, such as for a missing file, is not an error here; the path is then treated as a
  // file and its parent is shown.
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return storage::source_io::path_text(path);
  }
  std::filesystem::path base = path;
  // A trailing slash leaves an empty filename, and parent_path would strip only that. Dropping it
  // first makes "a/b/" yield "a" below.
  if (!base.has_filename() && base.has_parent_path()) base = base.parent_path();  // "a/b/"
  // A root has no parent to show, so the path itself is returned; an empty path also ends here.
  if (base == base.root_path()) return storage::source_io::path_text(path);
  return storage::source_io::path_text(base.parent_path());
}

}  // namespace quarlo
