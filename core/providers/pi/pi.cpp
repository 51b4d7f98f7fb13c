/*
 * Lists, finds and reads Pi sessions. discover and find gather the session files under the roots
 * and give each to read_session_file, which builds a Session from a sample of the file: its
 * header, its leading records and its last one. read passes the chosen Session to
 * conversion::read_messages for the full walk. The title, version and "cwd" metadata set while
 * listing are the values that walk starts from, so a change to them here also changes a full read.
 */
#include "core/providers/pi/pi.hpp"

#include <memory>
#include <string>
#include <utility>

#include "core/providers/constructors.hpp"
#include "core/providers/error.hpp"
#include "core/providers/jsonl.hpp"
#include "core/providers/pi/conversion.hpp"
#include "core/session/timestamp.hpp"
#include "core/session/titles.hpp"
#include "core/source_json/display.hpp"
#include "core/source_json/numbers.hpp"
#include "core/source_json/reader.hpp"
#include "core/storage/source_io.hpp"
#include "core/text/whitespace.hpp"

namespace quarlo::providers::pi {
namespace {

// The limit given to jsonl::sample for the head of a file. A user message or model that appears
// only after it is missed by the listing, unless it is in the last record.
constexpr std::size_t kHeadLines = 20;

// One shared null, so that member() can return a reference for a missing key as well.
const JsonValue kNull;

// What the listing reads of a sampled record: the header's fields, and those
// the title, the count, the model and the update time come from.
using source_json::Selection;
// A field that read_session_file or its helpers start to use has to be added to these lists too.
// kMessage must stay ahead of the record members, which take its address.
constexpr Selection::Member kMessageMembers[] = {{"role"}, {"content"}, {"model"}};
constexpr Selection kMessage{kMessageMembers};
constexpr Selection::Member kRecordMembers[] = {
    {"type"}, {"id"}, {"timestamp"}, {"cwd"}, {"version"}, {"name"}, {"message", &kMessage}};
constexpr Selection kRecord{kRecordMembers};

// The reference points into `object` or to kNull, so it must not be kept longer than the object.
const JsonValue& member(const JsonObject& object, std::string_view key) {
  const JsonValue* found = object.find(key);
  return found != nullptr ? *found : kNull;
}

bool has_type(const JsonObject& record, std::string_view type) {
  const JsonValue* value = record.find("type");
  return value != nullptr && value->is_string() && *value->as_string() == type;
}

// The session id: the header's truthy "id" as text, else the file stem;
// trimmed.
std::string session_id(const JsonObject& header, const std::filesystem::path& path) {
  const JsonValue& id = member(header, "id");
  // An id of only spaces is truthy and trims to "", with no second try at the file stem;
  // read_session_file then skips the file.
  const std::string text = source_json::truthy(id) ? source_json::string(id)
                                                   : storage::source_io::path_text(path.stem());
  return std::string(quarlo::text::trim(text));
}

// The title a "session_info" record gives, if any.
std::optional<std::string> info_title(const JsonObject& record) {
  const JsonValue& name = member(record, "name");
  return session::clean_title(name.is_string() ? std::string_view(*name.as_string()) : "");
}

// The texts of a user message's content, joined with one space.
std::string content_text(const JsonValue& content) {
  if (const std::string* text = content.as_string()) return *text;
  const JsonArray* items = content.as_array();
  if (items == nullptr) return {};
  std::string joined;
  for (const JsonValue& item : *items) {
    std::string piece;
    if (const std::string* text = item.as_string()) {
      piece = *text;
    } else if (const JsonObject* object = item.as_object()) {
      const JsonValue* type = object->find("type");
      if (type == nullptr || !type->is_string()) continue;
      // The type also names the key that holds the text. Thinking counts as text here, and other
      // items, such as images, are passed over.
      const std::string_view key = *type->as_string();
      if (key != "text" && key != "thinking") continue;
      const JsonValue* value = object->find(key);
      if (value == nullptr) continue;
      piece = source_json::string(*value);
    }
    // Empty pieces are skipped before the separator is added, so they leave no double spaces: "a",
    // "" and "b" give "a b".
    if (piece.empty()) continue;
    if (!joined.empty()) joined += ' ';
    joined += piece;
  }
  return joined;
}

// The title of the first user message of `records` whose content gives one.
std::optional<std::string> first_user_title(const std::vector<JsonObject>& records) {
  for (const JsonObject& record : records) {
    if (!has_type(record, "message")) continue;
    const JsonValue& message = member(record, "message");
    const JsonValue* role = message.get("role");
    if (role == nullptr || !role->is_string() || *role->as_string() != "user") continue;
    const JsonValue* content = message.get("content");
    // A user message whose text cleans to nothing does not end the search; the next one is tried.
    if (auto title = session::clean_title(content_text(content != nullptr ? *content : kNull))) {
      return title;
    }
  }
  return std::nullopt;
}

}  // namespace

Pi Pi::open() {
  return Pi(files::SourceRoots::for_variable("agent/sessions", "data/pi", "PI_HOME/agent/sessions",
                                             "PI_HOME", ".pi"));
}

// An empty optional means that the file is not a Pi session or has no usable id, while an error
// means that the sample or the modification time could not be had. It works only on its argument
// and on locals, which the concurrent reading in discover relies on.
Result<std::optional<Session>> read_session_file(const std::filesystem::path& path) {
  auto sample = jsonl::sample(path, kHeadLines, &kRecord);
  if (!sample) return std::unexpected(sample.error());
  if (!sample->first || !has_type(*sample->first, "session")) return std::nullopt;
  const JsonObject& header = *sample->first;

  Session session;
  session.id = session_id(header, path);
  if (session.id.empty()) return std::nullopt;

  const std::optional<Timestamp> stamped =
      session::timestamp::from_value(member(header, "timestamp"));
  // Asked for even when the header has a time, so its failure fails the file in either case.
  auto modified = files::modified_time(sample->modified);
  if (!modified) return std::unexpected(modified.error());
  session.created = stamped ? *stamped : *modified;
  // The starting point for visit, which only moves it forward: records older than the creation
  // time never pull the update time back.
  session.updated = session.created;

  std::optional<std::string> title;
  std::uint64_t count = 0;
  // The order of the calls matters for two results: the last usable session_info name wins, but
  // the first model that is not blank is kept.
  auto visit = [&](const JsonObject& record) {
    if (auto time = session::timestamp::from_value(member(record, "timestamp"));
        time && *time >= session.updated) {
      session.updated = *time;
    }
    if (has_type(record, "message")) {
      ++count;
      if (session.model.empty()) {
        if (const JsonValue* model = member(record, "message").get("model");
            model != nullptr && model->is_string()) {
          session.model = std::string(quarlo::text::trim(*model->as_string()));
        }
      }
    } else if (has_type(record, "session_info")) {
      if (auto named = info_title(record)) title = std::move(named);
    }
  };
  for (const JsonObject& record : sample->records) visit(record);
  // Visited after the head, so a rename at the very end of a long file overrides one near its
  // start, and its time can move the update time.
  if (sample->last) visit(*sample->last);

  // The fallbacks run from the most specific to the least: a session_info name, the first user
  // message in the head, the project name of the header's cwd, that of the parent folder, and a
  // fixed text.
  if (!title) title = first_user_title(sample->records);
  if (!title) title = session::project_name_of(member(header, "cwd"));
  if (!title) title = session::project_name(storage::source_io::path_text(path.parent_path()));
  session.title = title ? std::move(*title) : std::string("Untitled Session");

  const JsonValue* cwd = header.find("cwd");
  if (cwd != nullptr && cwd->is_string()) session.directory = *cwd->as_string();
  // The metadata keeps the raw cwd value, or "" when it is missing, while `directory` is set only
  // from a text. A full read takes its directory from this metadata entry.
  session.metadata = JsonValue(JsonObject{{"cwd", cwd != nullptr ? *cwd : JsonValue("")}});
  session.version = member(header, "version");
  // With an incomplete sample the count covers only the records visited, so the session's count is
  // left as it was.
  if (sample->complete) session.message_count = count;
  session.path = path;
  return session;
}

Result<Discovery> Pi::discover(std::int64_t days, const WarningSink& /*sink*/) {
  auto files = files::list_session_files(roots, {});
  if (!files) return std::unexpected(files.error());
  // The reader keeps no state, so the files are read on several threads.
  return files::discover_sessions(*files, days, read_session_file, files::Reading::concurrent);
}

Result<Lookup> Pi::find(std::string_view id, const WarningSink& /*sink*/) {
  auto files = files::list_session_files(roots, {});
  if (!files) return std::unexpected(files.error());
  const std::optional<std::filesystem::path> resolved = roots.resolved;
  // Uses the same reader as discover, so a file that is skipped in the listing is judged the same
  // way when looked up by id.
  return files::find_session(resolved, *files, id, files::name_ends_with_id, read_session_file);
}

Result<SessionData> Pi::read(const Session& session, Lang /*lang*/, const WarningSink& sink) const {
  return files::read_or_missing(
      session, roots, {Msg::DIAG_STEP_PI_SESSION_LOCATION, Msg::DIAG_STEP_LIST_TO_CHECK_ID},
      [&] { return conversion::read_messages(session, sink); });
}

}  // namespace quarlo::providers::pi

namespace quarlo {

std::unique_ptr<Provider> make_pi_provider() {
  return std::make_unique<providers::pi::Pi>(providers::pi::Pi::open());
}

}  // namespace quarlo
