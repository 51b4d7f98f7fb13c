/*
 * Lists, finds and reads sessions kept as JSON-lines files in project folders. discover and find
 * empty the summary cache, walk the roots and take each file through two stages:
 * sample_session_file works from the file alone, then finish_session_file adds the title with the
 * help of the project's index. discover runs the first stage on several threads and the second on
 * the calling thread, since that one changes the cache and calls the sink. read hands the session
 * file to the conversion code and leaves the cache alone.
 */
#include "core/providers/claude/claude.hpp"

#include <dirent.h>
#include <fmt/format.h>

#include <cerrno>
#include <memory>
#include <utility>

#include "core/providers/claude/conversion.hpp"
#include "core/providers/constructors.hpp"
#include "core/providers/error.hpp"
#include "core/providers/jsonl.hpp"
#include "core/session/timestamp.hpp"
#include "core/session/titles.hpp"
#include "core/source_json/display.hpp"
#include "core/source_json/numbers.hpp"
#include "core/source_json/reader.hpp"
#include "core/storage/source_io.hpp"
#include "core/text/whitespace.hpp"

namespace quarlo::providers::claude {
namespace {

constexpr std::size_t kHeadLines = 20;
// Applied by first_user_title itself to whatever list it is given, independently of how many lines
// were sampled.
constexpr std::size_t kTitleRecords = 20;
constexpr std::string_view kIndexName = "sessions-index.json";

// Lets member return a reference even when a key is absent; it has static lifetime, so that
// reference stays valid.
const JsonValue kNull;

// What the listing reads of a sampled record: the first record's fields, and
// those the title, the count, the model and the update time come from.
using source_json::Selection;
// Keep these lists in step with the fields read by sample_session_file and first_user_title.
constexpr Selection::Member kMessageMembers[] = {{"role"}, {"content"}, {"model"}};
constexpr Selection kMessage{kMessageMembers};
constexpr Selection::Member kRecordMembers[] = {
    {"timestamp"}, {"cwd"}, {"version"}, {"message", &kMessage}};
constexpr Selection kRecord{kRecordMembers};

// An absent key and a stored null look the same to the caller. The reference may point into the
// object, so it must not outlive it.
const JsonValue& member(const JsonObject& object, std::string_view key) {
  const JsonValue* found = object.find(key);
  return found != nullptr ? *found : kNull;
}

// Whether the folder can be opened for listing its entries; the file error
// naming it otherwise.
Status check_listable(const std::filesystem::path& folder) {
  // Opening the folder, rather than testing that it exists, also catches a plain file in its place
  // and a lack of read permission. Only the outcome matters, so the handle is closed at once.
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    return std::unexpected(storage::source_io::Error::boxed_errno(folder, errno));
  }
  ::closedir(dir);
  return {};
}

// The text of a user message's content for the title.
std::string content_text(const JsonValue& content) {
  // A plain text is returned as it is. In a list, texts and the "text" of objects are joined with
  // spaces and other items are skipped; content that is neither text nor list gives an empty text.
  if (const std::string* text = content.as_string()) return *text;
  const JsonArray* items = content.as_array();
  if (items == nullptr) return {};
  std::string joined;
  bool first = true;
  for (const JsonValue& item : *items) {
    std::string piece;
    if (const std::string* text = item.as_string()) {
      piece = *text;
    } else if (const JsonObject* object = item.as_object()) {
      if (const JsonValue* text = object->find("text")) piece = source_json::string(*text);
    } else {
      continue;
    }
    // A flag is used because joined may still be empty after the first piece: an object without
    // "text" adds an empty piece but still counts. The extra spaces this leaves are tidied by
    // clean_title.
    if (!first) joined += ' ';
    joined += piece;
    first = false;
  }
  return joined;
}

// The title of a session without its summary: first user message, working
// directory, project folder, "Untitled Session".
std::string unsummarised_title(const std::vector<JsonObject>& records, const JsonObject& first,
                               const std::filesystem::path& project) {
  // A user message whose text is blank gives a result without a title. The search then moves on to
  // the folder names, not to later messages.
  if (auto found = first_user_title(records); found && found->title)
    return std::move(*found->title);
  if (auto title = session::project_name_of(member(first, "cwd"))) return std::move(*title);
  if (auto title = session::project_name(storage::source_io::path_text(project))) {
    return std::move(*title);
  }
  return std::string("Untitled Session");
}

// The title of a session: its summary, else `fallback`. Fails for a truthy
// summary that is not a text.
Result<std::string> session_title(const SummaryIndex& index, const std::string& id,
                                  std::string fallback) {
  // A null or empty summary is falsy and leads to the fallback, while a number such as 7 is
  // truthy, is no text and fails the session.
  if (auto entry = index.find(id); entry != index.end() && source_json::truthy(entry->second)) {
    const std::string* summary = entry->second.as_string();
    if (summary == nullptr) {
      return fail(fmt::format("expected string or bytes-like object, got '{}'",
                              source_json::type_name(entry->second)));
    }
    // A summary of blanks alone cleans to nothing, and the fallback is used.
    if (auto title = session::clean_title(*summary)) return std::move(*title);
  }
  return fallback;
}

// One session file read up to its summary: the session without a title and
// the title it takes when the summary index gives none.
struct SampledSession {
  Session session;
  std::string fallback_title;
};

// Everything of read_session_file that needs neither the provider nor the
// sink; safe on any thread.
Result<std::optional<SampledSession>> sample_session_file(const std::filesystem::path& path) {
  auto sample = jsonl::sample(path, kHeadLines, &kRecord);
  if (!sample) return std::unexpected(sample.error());
  // A file without a first record is passed over quietly: it is neither a session nor a failure.
  if (!sample->first) return std::nullopt;
  const JsonObject& first = *sample->first;

  // parent_path gives an empty path or a bare root back unchanged, so neither has a project folder
  // to name.
  if (path.empty() || path == path.root_path()) return fail("Session has no project directory");
  const std::filesystem::path project = path.parent_path();

  SampledSession sampled;
  Session& session = sampled.session;
  session.id = storage::source_io::path_text(path.stem());

  const JsonValue& first_stamp = member(first, "timestamp");
  auto parsed = Timestamp::from_str(first_stamp.is_string() ? *first_stamp.as_string() : "");
  // The file time is converted before it is known to be needed, so a failure here fails the file
  // even when the first record has a good timestamp.
  auto modified = files::modified_time(sample->modified);
  if (!modified) return std::unexpected(modified.error());
  session.created = parsed ? *parsed : *modified;
  sampled.fallback_title = unsummarised_title(sample->records, first, project);

  // Each readable timestamp that follows replaces this one, so the last in file order wins, not
  // the greatest. Stamps of 10:00, 10:05 and "bad" give 10:05.
  session.updated = session.created;
  std::uint64_t count = 0;
  auto visit = [&](const JsonObject& record) {
    if (const JsonValue* stamp = record.find("timestamp"); stamp != nullptr && stamp->is_string()) {
      if (auto time = Timestamp::from_str(*stamp->as_string())) session.updated = *time;
    }
    const JsonValue& message = member(record, "message");
    if (const JsonValue* role = message.get("role");
        role != nullptr && role->is_string() && !quarlo::text::trim(*role->as_string()).empty()) {
      // Counts every record with a non-blank role, whatever the role is.
      ++count;
    }
    // The first model that is not blank wins. Given "  ", "claude-x " and "other", the first trims
    // to nothing and keeps the search open, the second is stored as "claude-x" and the third is
    // ignored.
    if (session.model.empty()) {
      if (const JsonValue* model = message.get("model"); model != nullptr && model->is_string()) {
        session.model = std::string(quarlo::text::trim(*model->as_string()));
      }
    }
  };
  for (const JsonObject& record : sample->records) visit(record);
  // Visited after the head records so that its timestamp has the last word on the update time.
  if (sample->last) visit(*sample->last);
  // A partial sample would give too low a number, so the count is then left unset.
  if (sample->complete) session.message_count = count;

  const JsonValue* cwd = first.find("cwd");
  if (cwd != nullptr && cwd->is_string()) session.directory = *cwd->as_string();
  const JsonValue* version = first.find("version");
  session.version = version != nullptr ? *version : JsonValue("");
  // The metadata keeps cwd as stored, even null, and uses an empty text when the key is absent;
  // directory above takes it only when it is a text.
  session.metadata = JsonValue(JsonObject{{"cwd", cwd != nullptr ? *cwd : JsonValue("")}});
  session.path = path;
  if (std::filesystem::path name = project.filename(); !name.empty()) {
    session.project = storage::source_io::path_text(name);
  }
  return sampled;
}

// The rest of read_session_file: the project's summary index (read on first
// use, with its warnings) and the title.
Result<std::optional<Session>> finish_session_file(Claude& provider,
                                                   Result<std::optional<SampledSession>> sampled,
                                                   const WarningSink& sink) {
  if (!sampled) return std::unexpected(sampled.error());
  if (!*sampled) return std::nullopt;
  Session& session = (*sampled)->session;
  // The same folder that sample_session_file used as the project, and the key under which the
  // index is cached.
  auto index = sessions_index(provider, session.path.parent_path(), sink);
  if (!index) return std::unexpected(index.error());
  auto title = session_title(**index, session.id, std::move((*sampled)->fallback_title));
  if (!title) return std::unexpected(title.error());
  session.title = std::move(*title);
  // session is a reference into sampled, so without the move the whole session would be copied.
  return std::move(session);
}

}  // namespace

Claude::Claude()
    : RootedProvider(files::SourceRoots::for_variable("projects", "data/claudecode",
                                                      "CLAUDE_CONFIG_DIR/projects",
                                                      "CLAUDE_CONFIG_DIR", ".claude")) {}

Result<std::vector<std::filesystem::path>> session_files(Claude& provider) {
  // These options admit files lying directly inside a project folder: one in the projects folder
  // itself is too shallow, one in a subfolder of a project too deep.
  auto walked = files::list_session_files(provider.roots, {.max_depth = 2, .nested_only = true});
  if (!walked) return walked;
  // With no resolved folder the walk's result stands, so a source that was never there is an empty
  // listing, not an error.
  if (provider.roots.resolved) {
    if (Status listable = check_listable(*provider.roots.resolved); !listable) {
      return std::unexpected(listable.error());
    }
  }
  return walked;
}

std::optional<FirstUserTitle> first_user_title(const std::vector<JsonObject>& records) {
  const std::size_t limit = std::min(records.size(), kTitleRecords);
  for (std::size_t i = 0; i < limit; ++i) {
    const JsonValue& message = member(records[i], "message");
    const JsonValue* role = message.get("role");
    if (role == nullptr || !role->is_string() || *role->as_string() != "user") continue;
    const JsonValue* content = message.get("content");
    // Null, an empty text and an empty list are falsy and the search goes on. A text of blanks is
    // truthy and ends it on the next line, without a title.
    if (content == nullptr || !source_json::truthy(*content)) continue;
    return FirstUserTitle{session::clean_title(content_text(*content))};
  }
  return std::nullopt;
}

Result<const SummaryIndex*> sessions_index(Claude& provider, const std::filesystem::path& project,
                                           const WarningSink& sink) {
  if (auto cached = provider.summaries.find(project); cached != provider.summaries.end()) {
    return &cached->second;
  }
  const std::filesystem::path path = project / kIndexName;
  SummaryIndex index;
  if (files::path_exists(path)) {
    // The lambda gathers reading, parsing and shape checks into one Result, so that any of these
    // failures becomes the same kind of warning below.
    auto loaded = [&]() -> Result<JsonValue> {
      auto bytes = storage::source_io::read(path);
      if (!bytes) return std::unexpected(bytes.error());
      auto parsed = source_json::from_slice(*bytes);
      if (!parsed) return parsed;
      if (!parsed->is_object()) return fail("sessions index root must be an object");
      // A missing "entries" key is accepted and gives an empty index; a stored null is not an
      // array and fails.
      const JsonValue* entries = parsed->get("entries");
      if (entries != nullptr && !entries->is_array()) {
        return fail("sessions index entries must be an array");
      }
      return parsed;
    }();
    if (!loaded) {
      // A warning that was delivered leaves the empty index to be cached, so the project's other
      // files stay quiet. If the sink fails, the return skips the caching and the next file reads
      // the index again.
      if (Status sent = sink(Warning::TitleCacheFailed{loaded.error()->text()}); !sent) {
        return std::unexpected(sent.error());
      }
    } else if (const JsonValue* entries = loaded->get("entries")) {
      std::uint64_t skipped = 0;
      for (const JsonValue& entry : *entries->as_array()) {
        const JsonValue* id = entry.get("sessionId");
        // Trimming serves the blank test alone. The id is stored untouched, so " s3" does not
        // match a file named s3.jsonl.
        if (id == nullptr || !id->is_string() || quarlo::text::trim(*id->as_string()).empty()) {
          ++skipped;
          continue;
        }
        const JsonValue* summary = entry.get("summary");
        // The last of several entries with the same id wins. A missing summary is stored as null,
        // which session_title treats as no summary.
        index.insert_or_assign(*id->as_string(), summary != nullptr ? *summary : JsonValue());
      }
      if (skipped > 0) {
        if (Status sent = sink(Warning::TitleCacheEntriesSkipped{path, skipped}); !sent) {
          return std::unexpected(sent.error());
        }
      }
    }
  }
  // Map nodes do not move on later insertions, so the returned pointer holds until the entry is
  // erased or the map cleared.
  auto [stored, inserted] = provider.summaries.emplace(project, std::move(index));
  return &stored->second;
}

Result<std::optional<Session>> read_session_file(Claude& provider,
                                                 const std::filesystem::path& path,
                                                 const WarningSink& sink) {
  return finish_session_file(provider, sample_session_file(path), sink);
}

Result<Discovery> Claude::discover(std::int64_t days, const WarningSink& sink) {
  // Without this, an index changed since the last call would go unnoticed.
  summaries.clear();
  auto files = session_files(*this);
  if (!files) return std::unexpected(files.error());
  // The files are sampled on several threads; the summary indexes load and
  // warn on the calling thread, in file order, as in a serial listing.
  return files::discover_sessions_staged(
      *files, days, [&](const std::filesystem::path& path) -> files::SessionFinish {
        // The sample is taken while this closure is being built, on the sampling thread; the body
        // runs later. The body moves the sample out, hence mutable, so it can be run once. It
        // refers to this provider and to sink and must not be kept beyond discover.
        return [this, &sink, sampled = sample_session_file(path)]() mutable {
          return finish_session_file(*this, std::move(sampled), sink);
        };
      });
}

Result<Lookup> Claude::find(std::string_view id, const WarningSink& sink) {
  summaries.clear();
  auto files = session_files(*this);
  if (!files) return std::unexpected(files.error());
  // Copied after session_files because the walk may change the roots.
  const std::optional<std::filesystem::path> resolved = roots.resolved;
  // A lookup may read one file in two passes; the cached index then serves the second.
  return files::find_session(
      resolved, *files, id, files::stem_equals_id,
      [&](const std::filesystem::path& path) { return read_session_file(*this, path, sink); });
}

Result<SessionData> Claude::read(const Session& session, Lang lang, const WarningSink& sink) const {
  return files::read_or_missing(
      session, roots, {Msg::DIAG_STEP_CLAUDE_SESSION_LOCATION, Msg::DIAG_STEP_LIST_TO_CHECK_EXISTS},
      [&] { return conversion::read_messages(session, lang, sink); });
}

}  // namespace quarlo::providers::claude

namespace quarlo {

std::unique_ptr<Provider> make_claude_provider() {
  return std::make_unique<providers::claude::Claude>();
}

}  // namespace quarlo
