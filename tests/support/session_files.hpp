// Session files of the file-based agents (Codex, Claude Code, Pi and Kimi),
// for tests and benchmarks. Records are JSON values written by the program's
// own JSON writer, so any text goes in as it is: quotes, line breaks and
// non-ASCII come out escaped as JSON wants them. Each builder collects the
// lines of one file; raw() adds lines exactly as given (say, corrupt ones).
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "core/json/value.hpp"
#include "tests/support/json_text.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/time_text.hpp"

namespace quarlo::testing {

// `t` as the agents stamp their records: "2025-05-01T10:00:00.000Z".
inline std::string iso_stamp(std::time_t t) { return utc(t, "%Y-%m-%dT%H:%M:%S.000Z"); }

// The text of a JSON Lines file: every record compact on its own line.
// `Self` is the builder deriving from it, so calls chain.
template <class Self>
class JsonLinesOf {
 public:
  // Appends `record`, then a line feed.
  Self& add(const JsonValue& record) {
    text_ += testing::compact(record);
    text_ += '\n';
    return self();
  }
  // Appends `lines` as they are.
  Self& raw(std::string_view lines) {
    text_ += lines;
    return self();
  }
  const std::string& text() const { return text_; }
  // Writes the text to `path`, creating the folders on the way; gives `path`.
  std::filesystem::path write(const std::filesystem::path& path) const {
    write_file(path, text_);
    return path;
  }

 private:
  Self& self() { return static_cast<Self&>(*this); }
  std::string text_;
};

// Lines of no agent in particular.
class JsonLines : public JsonLinesOf<JsonLines> {};

// A Codex rollout, kept under a home as
// .codex/sessions/YYYY/MM/DD/rollout-YYYY-MM-DDTHH-MM-SS-<id>.jsonl.
class CodexRollout : public JsonLinesOf<CodexRollout> {
 public:
  // The rollout of session `id` begun at `t`; its records are stamped with
  // `t` until at() says otherwise. It holds no record yet: meta() first.
  CodexRollout(std::string id, std::time_t t) : id_(std::move(id)), t_(t), stamp_(iso_stamp(t)) {}

  // Stamps the records that follow with `stamp`, as it is.
  CodexRollout& at(std::string stamp) {
    stamp_ = std::move(stamp);
    return *this;
  }
  // A record of `type` carrying `payload`.
  CodexRollout& record(std::string_view type, JsonValue payload) {
    return add(JsonObject{{"timestamp", stamp_}, {"type", type}, {"payload", std::move(payload)}});
  }
  // The session_meta record: id, timestamp and cwd, then the members of `more`.
  CodexRollout& meta(std::string_view cwd, const JsonObject& more = {}) {
    JsonObject payload{{"id", id_}, {"timestamp", stamp_}, {"cwd", cwd}};
    for (const auto& [key, value] : more) payload.insert(key, value);
    return record("session_meta", std::move(payload));
  }
  // The turn_context record of a turn in `cwd` answered by `model`.
  CodexRollout& turn_context(std::string_view cwd, std::string_view model) {
    return record("turn_context", JsonObject{{"cwd", cwd}, {"model", model}});
  }
  // A response_item message of `role` with one text part: input_text for
  // the user's messages, output_text for the others.
  CodexRollout& message(std::string_view role, std::string_view text) {
    const char* kind = role == "user" ? "input_text" : "output_text";
    return item(JsonObject{{"type", "message"},
                           {"role", role},
                           {"content", JsonArray{JsonObject{{"type", kind}, {"text", text}}}}});
  }
  // A response_item of any payload (reasoning, tool calls and outputs).
  CodexRollout& item(JsonObject payload) { return record("response_item", std::move(payload)); }

  // The rollout's place under `home`.
  std::filesystem::path path(const std::filesystem::path& home) const {
    return home / ".codex/sessions" / utc(t_, "%Y/%m/%d") /
           ("rollout-" + utc(t_, "%Y-%m-%dT%H-%M-%S") + "-" + id_ + ".jsonl");
  }
  // Writes the rollout to its place under `home`; gives the path.
  std::filesystem::path write_under(const std::filesystem::path& home) const {
    return write(path(home));
  }

 private:
  std::string id_;
  std::time_t t_;
  std::string stamp_;
};

// The line of Codex's session index (.codex/session_index.jsonl) that names
// session `id` `title`, updated at `stamp`.
inline JsonValue codex_index_entry(std::string_view id, std::string_view title,
                                   std::string_view stamp) {
  return JsonObject{{"id", id}, {"thread_name", title}, {"updated_at", stamp}};
}

// The message object Claude Code and Pi write: `role`, one text part, and
// `model` when given.
inline JsonObject text_message(std::string_view role, std::string_view text,
                               std::string_view model) {
  JsonObject said{{"role", role},
                  {"content", JsonArray{JsonObject{{"type", "text"}, {"text", text}}}}};
  if (!model.empty()) said.insert("model", model);
  return said;
}

// A Claude Code session file, kept as <project folder>/<id>.jsonl, where the
// project folders sit under a home's .claude/projects.
class ClaudeSession : public JsonLinesOf<ClaudeSession> {
 public:
  // Session `id` in `cwd`, every record stamped with `t`.
  ClaudeSession(std::string id, std::time_t t, std::string cwd)
      : id_(std::move(id)), stamp_(iso_stamp(t)), cwd_(std::move(cwd)) {}

  // A message of `role` with one text part, following the one before it
  // (records u1, u2, ... each naming the previous as parent). `model`, when
  // given, names the model that wrote it.
  ClaudeSession& message(std::string_view role, std::string_view text,
                         std::string_view model = {}) {
    JsonObject said = text_message(role, text, model);
    const std::string uuid = "u" + std::to_string(++count_);
    add(JsonObject{{"parentUuid", parent_.empty() ? JsonValue() : JsonValue(parent_)},
                   {"isSidechain", false},
                   {"userType", "external"},
                   {"cwd", cwd_},
                   {"sessionId", id_},
                   {"version", "1.0.44"},
                   {"type", role},
                   {"message", std::move(said)},
                   {"uuid", uuid},
                   {"timestamp", stamp_}});
    parent_ = uuid;
    return *this;
  }

  // Writes the session into `project_folder`; gives the path.
  std::filesystem::path write_in(const std::filesystem::path& project_folder) const {
    return write(project_folder / (id_ + ".jsonl"));
  }

 private:
  std::string id_;
  std::string stamp_;
  std::string cwd_;
  std::string parent_;
  int count_ = 0;
};

// A Pi session file, kept as <folder>/YYYY-MM-DDTHH-MM-SS-000Z_<id>.jsonl,
// where the folders sit under a home's .pi/agent/sessions.
class PiSession : public JsonLinesOf<PiSession> {
 public:
  // Session `id` begun at `t`; the header is written at once, stamped `t`.
  PiSession(std::string id, std::time_t t, std::string_view cwd)
      : id_(std::move(id)), t_(t), stamp_(iso_stamp(t)) {
    add(JsonObject{
        {"type", "session"}, {"version", 3}, {"id", id_}, {"timestamp", stamp_}, {"cwd", cwd}});
  }

  // A message entry of `role` with one text part, following the one before
  // it (entries e1, e2, ...). `model`, when given, names the model.
  PiSession& message(std::string_view role, std::string_view text, std::string_view model = {}) {
    JsonObject said = text_message(role, text, model);
    said.insert("timestamp", static_cast<std::int64_t>(t_) * 1000);
    return entry(std::move(said));
  }
  // A message entry carrying `message` as it is.
  PiSession& entry(JsonObject message) {
    const std::string id = "e" + std::to_string(++count_);
    add(JsonObject{{"type", "message"},
                   {"id", id},
                   {"parentId", parent_.empty() ? JsonValue() : JsonValue(parent_)},
                   {"timestamp", stamp_},
                   {"message", std::move(message)}});
    parent_ = id;
    return *this;
  }

  // Writes the session into `folder`; gives the path.
  std::filesystem::path write_in(const std::filesystem::path& folder) const {
    return write(folder / (utc(t_, "%Y-%m-%dT%H-%M-%S-000Z_") + id_ + ".jsonl"));
  }

 private:
  std::string id_;
  std::time_t t_;
  std::string stamp_;
  std::string parent_;
  int count_ = 0;
};

// A Kimi session: a folder <home>/.kimi/sessions/<group>/<id> holding
// metadata.json and the context.jsonl these lines are.
class KimiSession : public JsonLinesOf<KimiSession> {
 public:
  // Session `id` titled `title`, last written at `wire_mtime`.
  KimiSession(std::string id, std::string title, std::time_t wire_mtime)
      : id_(std::move(id)), title_(std::move(title)), wire_mtime_(wire_mtime) {}

  // A context record of `role` whose content is `content` (a text, or an
  // array of parts).
  KimiSession& message(std::string_view role, JsonValue content) {
    return add(JsonObject{{"role", role}, {"content", std::move(content)}});
  }

  // The text of metadata.json.
  std::string metadata() const {
    return testing::compact(JsonObject{{"session_id", id_},
                                       {"title", title_},
                                       {"wire_mtime", static_cast<std::int64_t>(wire_mtime_)}}) +
           "\n";
  }
  // The session's folder under `home` in `group` (a hash in real stores).
  std::filesystem::path folder(const std::filesystem::path& home,
                               std::string_view group = "0a1b2c") const {
    return home / ".kimi/sessions" / group / id_;
  }
  // Writes metadata.json into `folder`, and context.jsonl when it has
  // records; gives `folder`.
  std::filesystem::path write_in(const std::filesystem::path& folder) const {
    write_file(folder / "metadata.json", metadata());
    if (!text().empty()) write(folder / "context.jsonl");
    return folder;
  }

 private:
  std::string id_;
  std::string title_;
  std::time_t wire_mtime_;
};

}  // namespace quarlo::testing
