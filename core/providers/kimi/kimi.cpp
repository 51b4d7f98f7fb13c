/*
 * Finds Kimi sessions on disk, looks one up by id and loads its conversation. A session is a
 * folder with a metadata.json; discover and find both list those files, load the work-folder index
 * and pass paths to read_session_dir. The index maps the name of a session's parent folder to a
 * working directory, and it must be in place before folders are read, because discover reads them
 * in parallel. The Session that results carries the folder and file paths that read,
 * change_sources and raw_export work from.
 */
#include "core/providers/kimi/kimi.hpp"

#include <sys/stat.h>

#include "core/concurrency/pool.hpp"
#include "core/error/thrown.hpp"
#include "core/providers/constructors.hpp"
#include "core/providers/error.hpp"
#include "core/providers/jsonl.hpp"
#include "core/providers/kimi/conversion.hpp"
#include "core/providers/kimi/wire.hpp"
#include "core/session/titles.hpp"
#include "core/source_json/reader.hpp"
#include "core/storage/source_io.hpp"
#include "core/text/digest.hpp"
#include "core/text/whitespace.hpp"

namespace quarlo::providers::kimi {
namespace {

// In bytes, so 256 KiB. read_session_dir parses a context file only up to this size; a larger one
// leaves the message count unset.
constexpr std::uint64_t kCountLimit = 262'144;

// The path as a JSON text when the file exists, else null.
JsonValue file_value(const std::filesystem::path& path, bool exists) {
  if (!exists) return JsonValue();
  return JsonValue(storage::source_io::path_text(path));
}

std::vector<std::string> conversation_files(const std::filesystem::path& folder) {
  return {storage::source_io::path_text(folder / "context.jsonl"),
          storage::source_io::path_text(folder / "wire.jsonl")};
}

// For the count made in read_session_dir, where malformed lines give no warning; read() passes the
// caller's sink for the same file.
Status discard_warning(Warning) { return {}; }

// Falls back from the stored title, when cleaning leaves one, to the project name taken from the
// working directory and then to a fixed text.
std::string session_title(const JsonObject& metadata, const std::string& directory) {
  const JsonValue* title = metadata.find("title");
  if (const std::string* text = title != nullptr ? title->as_string() : nullptr) {
    if (auto cleaned = session::clean_title(*text)) return *cleaned;
  }
  if (auto project = session::project_name(directory)) return *project;
  return "Untitled Session";
}

}  // namespace

// The text is hashed exactly as given, so /a/b and /a/b/ give different keys. load_work_dirs fills
// the index with these keys, and read_session_dir looks up the parent folder's name in it.
Result<std::string> work_dir_key(std::string_view path_text) {
  return text::digest::md5_hex(path_text);
}

Kimi::Kimi()
    : roots_(files::SourceRoots::for_variable("sessions", "data/kimi", "KIMI_SHARE_DIR/sessions",
                                              "KIMI_SHARE_DIR", ".kimi")) {}

std::unique_ptr<Kimi> Kimi::open() { return std::unique_ptr<Kimi>(new Kimi()); }

Result<std::vector<SearchRoot>> Kimi::search_roots() const {
  return files::candidate_roots(roots_);
}

Result<std::vector<std::filesystem::path>> Kimi::list_metadata_files() {
  // No depth limit; session folders are found by their metadata file.
  return files::list_session_files(roots_, {},
                                   [](std::string_view name) { return name == "metadata.json"; });
}

Status Kimi::load_work_dirs(const WarningSink& sink) {
  // Set before the early returns: without a root or a readable kimi.json the index is empty, and
  // sessions are listed without a directory.
  work_dir_index_.emplace();
  if (!roots_.resolved) return {};
  std::filesystem::path folder = *roots_.resolved;
  // kimi.json lies beside the sessions folder: for x/sessions the file read is x/kimi.json.
  std::filesystem::path base = folder.has_parent_path() ? folder.parent_path() : folder;
  auto bytes = storage::source_io::read(base / "kimi.json");
  if (!bytes) {
    // Other read failures only cost the directories, but running out of memory is passed on, so
    // that it does not look like an absent file.
    if (is_out_of_memory(bytes.error().get())) return fail(bytes.error());
    return {};
  }
  auto value = source_json::from_slice(*bytes);
  const JsonValue* dirs = value ? value->get("work_dirs") : nullptr;
  const JsonArray* list = dirs != nullptr ? dirs->as_array() : nullptr;
  if (list == nullptr) return {};
  for (const JsonValue& entry : *list) {
    auto path = entry.get_string("path");
    if (!path) continue;
    auto key = work_dir_key(*path);
    if (!key) {
      // No folder can be matched to its work directory: the sessions are
      // still listed, without it, and the reason is said.
      work_dir_index_->clear();
      return sink(Warning::WorkFolderKeysFailed{key.error()->text()});
    }
    (*work_dir_index_)[*key] = std::string(*path);
  }
  return {};
}

// Uses find and not operator[], which would insert missing keys: the threads of discover call this
// at the same time, so it must leave the index unchanged.
std::string Kimi::work_dirs(const std::string& key) const {
  if (!work_dir_index_) return {};
  auto it = work_dir_index_->find(key);
  return it == work_dir_index_->end() ? std::string() : it->second;
}

// Has three outcomes: an error when the metadata cannot be used, an empty optional when the folder
// is too old, has neither conversation file or yields no id, and otherwise the session. discover
// and find collect the errors and pass over the empty results.
Result<std::optional<Session>> Kimi::read_session_dir(const std::filesystem::path& metadata_path,
                                                      std::optional<Timestamp> cutoff) {
  auto file = storage::source_io::open(metadata_path);
  if (!file) return fail(file.error());
  auto bytes = file->read_to_end();
  if (!bytes) return fail(bytes.error());
  file->close();
  auto parsed = source_json::from_slice(*bytes);
  if (!parsed) return fail(parsed.error());
  const JsonObject* metadata = parsed->as_object();
  if (metadata == nullptr) return fail("session metadata must be a JSON object");

  std::optional<Timestamp> wire_time;
  const JsonValue* mtime = metadata->find("wire_mtime");
  if (const JsonNumber* n = mtime != nullptr ? mtime->as_number() : nullptr) {
    if (auto seconds = n->as_double()) wire_time = session::epoch_seconds(*seconds);
  }
  auto modified = files::modified_time(file->opened_modified());
  if (!modified) return fail(modified.error());
  // A stored wire_mtime, in epoch seconds, takes precedence over the modification time of
  // metadata.json.
  Timestamp time = wire_time.value_or(*modified);
  // Checked before the conversation files are touched, so an old folder costs no parsing of its
  // context. A time equal to the cutoff is kept; find passes no cutoff and so accepts sessions of
  // any age.
  if (cutoff && time < *cutoff) return std::optional<Session>();

  if (!metadata_path.has_parent_path()) return fail("Kimi session has no directory");
  std::filesystem::path folder = metadata_path.parent_path();
  std::filesystem::path context = folder / "context.jsonl";
  std::filesystem::path wire_file = folder / "wire.jsonl";
  // One look at each file: whether it exists and, for the context, its size.
  struct stat context_stat {};
  const bool has_context = ::stat(context.c_str(), &context_stat) == 0;
  const bool has_wire = files::path_exists(wire_file);
  if (!has_context && !has_wire) return std::optional<Session>();

  Session session;
  const JsonValue* id_value = metadata->find("session_id");
  const std::string* stored_id = id_value != nullptr ? id_value->as_string() : nullptr;
  session.id = std::string(text::trim(stored_id != nullptr ? *stored_id : std::string()));
  // A session_id that is missing, not a text or blank is replaced by the folder's name.
  if (session.id.empty()) {
    session.id = std::string(text::trim(storage::source_io::path_text(folder.filename())));
  }
  if (session.id.empty()) return std::optional<Session>();

  // The session folder lies inside a folder named by its key, as in key/session/metadata.json.
  std::filesystem::path group =
      folder.has_parent_path() ? folder.parent_path() : std::filesystem::path();
  session.directory = work_dirs(storage::source_io::path_text(group.filename()));
  session.title = session_title(*metadata, session.directory);
  session.path = folder;

  if (has_context) {
    // The size from the file's metadata: unlike file_size, a context.jsonl
    // that is no regular file is sized too, and its failed read leaves the
    // count absent instead of failing the folder.
    if (static_cast<std::uint64_t>(context_stat.st_size) <= kCountLimit) {
      if (auto messages = conversion::read_messages(context, discard_warning)) {
        session.message_count = messages->size();
      }
    }
  }
  // raw_export reads these two entries back; a null for an absent file makes it go on to the next.
  JsonObject files_meta;
  files_meta.insert("context_file", file_value(context, has_context));
  files_meta.insert("wire_file", file_value(wire_file, has_wire));
  session.metadata = std::move(files_meta);
  session.created = time;
  session.updated = time;
  return std::optional<Session>(std::move(session));
}

Result<Discovery> Kimi::discover(std::int64_t days, const WarningSink& sink) {
  return discover_at(days, Timestamp::now(), sink);
}

Result<Discovery> Kimi::discover_at(std::int64_t days, const Timestamp& now,
                                    const WarningSink& sink) {
  // Drops the index of an earlier call, so that kimi.json is read anew.
  work_dir_index_.reset();
  auto listed = list_metadata_files();
  if (!listed) return fail(listed.error());
  auto cutoff = files::cutoff(days, now);
  if (!cutoff) return fail(cutoff.error());
  Discovery discovery;
  // True as soon as metadata files exist, even when their sessions turn out too old or unreadable.
  discovery.found = !listed->empty();
  // The session folders are read on several threads; the work-folder index,
  // their only shared state, is loaded before they start.
  if (!listed->empty()) {
    if (auto loaded = load_work_dirs(sink); !loaded) return fail(loaded.error());
  }
  // One slot per file, sized before the threads start: each index writes only its own element, so
  // no lock is needed, and the loop below sees the results in listing order.
  std::vector<Result<std::optional<Session>>> read(listed->size());
  concurrency::rethrow_first(concurrency::for_each(
      listed->size(), [&](std::size_t i) { read[i] = read_session_dir((*listed)[i], *cutoff); }));
  for (std::size_t i = 0; i < listed->size(); ++i) {
    auto& session = read[i];
    if (!session) {
      discovery.failures.push_back({storage::source_io::path_text((*listed)[i]), session.error()});
      continue;
    }
    if (*session && (*session)->created >= *cutoff)
      discovery.sessions.push_back(std::move(**session));
  }
  sort_newest_first(discovery.sessions);
  return discovery;
}

// Pass 1 reads only folders named after the id and returns at the first match. Pass 2 reads the
// others too, for a session whose stored session_id differs from its folder name, and keeps the
// newest; on equal times the one listed first stays.
Result<Lookup> Kimi::find(std::string_view id, const WarningSink& sink) {
  work_dir_index_.reset();
  auto listed = list_metadata_files();
  if (!listed) return fail(listed.error());
  Lookup lookup;
  if (!roots_.resolved || !files::path_exists(*roots_.resolved)) return lookup;
  if (auto loaded = load_work_dirs(sink); !loaded) return fail(loaded.error());
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::canonical(*roots_.resolved, ec);
  if (ec) return fail(jsonl::read_error(*roots_.resolved, ec));

  // Both paths are canonical, so links are resolved before the comparison. With folder /s, the
  // path /s/k/a/metadata.json gives k/a/metadata.json and is inside, while /t/a gives ../t/a and
  // is not.
  auto inside = [&](const std::filesystem::path& path) {
    auto rel = path.lexically_relative(folder);
    return !rel.empty() && *rel.begin() != "..";
  };
  std::optional<Session> best;
  for (int pass = 1; pass <= 2; ++pass) {
    for (const auto& path : *listed) {
      if (pass == 1 && path.parent_path().filename().string() != id) continue;
      std::filesystem::path canonical = std::filesystem::canonical(path, ec);
      if (ec) {
        lookup.failures.push_back(
            {storage::source_io::path_text(path), jsonl::read_error(path, ec)});
        continue;
      }
      if (!inside(canonical)) continue;
      auto session = read_session_dir(path, std::nullopt);
      if (!session) {
        lookup.failures.push_back({storage::source_io::path_text(path), session.error()});
        continue;
      }
      // A matching folder name is not enough: the session read from it must also have this id.
      if (!*session || (*session)->id != id) continue;
      if (pass == 1) {
        lookup.session = std::move(**session);
        return lookup;
      }
      if (!best || (*session)->created > best->created) best = std::move(**session);
    }
  }
  lookup.session = std::move(best);
  return lookup;
}

Result<SessionData> Kimi::read(const Session& session, Lang, const WarningSink& sink) const {
  std::filesystem::path context = session.path / "context.jsonl";
  std::filesystem::path wire_file = session.path / "wire.jsonl";
  bool has_context = files::path_exists(context);
  bool has_wire = files::path_exists(wire_file);
  Result<std::vector<Message>> messages = std::vector<Message>{};
  // The context file is preferred for the messages, yet wire.jsonl is still read for usage below
  // when both exist.
  if (has_context) {
    messages = conversion::read_messages(context, sink);
  } else if (has_wire) {
    messages = wire::read_messages(wire_file, sink);
  } else {
    static constexpr TextPair kSummary{"wire.jsonl is missing for this Kimi session",
                                       "wire.jsonl is missing for this Kimi session"};
    return fail(ProviderError::missing(
        kSummary, wire_file, {}, conversation_files(session.path),
        {Msg::DIAG_STEP_KIMI_WIRE_INTACT, Msg::DIAG_STEP_KIMI_CONTEXT_FALLBACK}));
  }
  if (!messages) return fail(messages.error());
  Stats stats;
  // Must be set before last_usage_total is called, since that call dereferences it.
  stats.total_tokens = JsonNumber::from_int(0);
  stats.message_count = messages->size();
  if (has_wire) {
    if (auto s = sum_wire_usage(wire_file, sink, stats); !s) return fail(s.error());
  }
  // Without a context file the wire file was found, because the branch above returned when both
  // were missing.
  if (auto s = last_usage_total(has_context ? context : wire_file, sink, *stats.total_tokens); !s) {
    return fail(s.error());
  }
  return session.payload(std::move(*messages), std::move(stats));
}

std::vector<std::filesystem::path> Kimi::change_sources(const Session& session) const {
  std::vector<std::filesystem::path> sources;
  for (const char* name : {"context.jsonl", "wire.jsonl"}) {
    if (files::path_exists(session.path / name)) sources.push_back(session.path / name);
  }
  return sources;
}

Result<std::optional<std::filesystem::path>> Kimi::raw_export(const Session& session) const {
  auto roots = conversation_files(session.path);
  std::optional<std::filesystem::path> chosen;
  for (const char* key : {"context_file", "wire_file"}) {
    auto text = session.metadata.get_string(key);
    if (text && !text->empty()) {
      chosen = std::filesystem::path(std::string(*text));
      break;
    }
  }
  if (!chosen) {
    static constexpr TextPair kSummary{"no raw session file is available for this Kimi session",
                                       "no raw session file is available for this Kimi session"};
    return fail(ProviderError::missing(
        kSummary, session.path, {}, roots,
        {Msg::DIAG_STEP_KIMI_NEEDS_JSONL, Msg::DIAG_STEP_READABLE_EXPORT_INSTEAD}));
  }
  // The path was recorded when the session was listed and the file may have gone since, which
  // gives a different error from having no path recorded.
  if (files::path_exists(*chosen)) return chosen;
  static constexpr TextPair kMissing{"raw session file is missing", "raw session file is missing"};
  return fail(ProviderError::missing(
      kMissing, *chosen, {}, roots,
      {Msg::DIAG_STEP_KIMI_SOURCE_INTACT, Msg::DIAG_STEP_LIST_TO_CHECK_VISIBLE}));
}

}  // namespace quarlo::providers::kimi

namespace quarlo {

std::unique_ptr<Provider> make_kimi_provider() { return providers::kimi::Kimi::open(); }

}  // namespace quarlo
