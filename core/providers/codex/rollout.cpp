/*
 * Turns a rollout file into a listed session in two stages. Sampling reads the first records and
 * the last one, derives every field except the title, and touches no shared state. Finishing loads
 * the title index into the caller's `titles` if it is still empty, then picks the indexed name or
 * the fallback found while sampling. Errors keep the order of a serial read: a failed sample is
 * reported before the index is loaded, a bad record type after it. Callers must therefore finish
 * rollouts one at a time, in file order.
 */
#include "core/providers/codex/rollout.hpp"

#include <algorithm>
#include <string_view>

#include "core/providers/jsonl.hpp"
#include "core/session/titles.hpp"
#include "core/source_json/display.hpp"
#include "core/source_json/reader.hpp"
#include "core/storage/source_io.hpp"
#include "core/text/whitespace.hpp"

namespace quarlo::providers::codex {
namespace {

// Records sampled at the head of a rollout file.
constexpr std::size_t kHeadLines = 10;
// Records looked at for a title from user messages.
constexpr std::size_t kTitleRecords = 10;

// Lets the member functions return a reference even when a key is absent; it lives as long as the
// program.
const JsonValue kNull;

// What the listing reads of a sampled record: the header's fields, and those
// the title, the counts, the model and the update time come from.
using source_json::Selection;
// Each record, payload and arguments key that the functions below read from a sample is named in
// these tables, so a newly read key needs an entry here too.
constexpr Selection::Member kArgumentsMembers[] = {{"model"}};
constexpr Selection kArguments{kArgumentsMembers};
constexpr Selection::Member kPayloadMembers[] = {
    {"type"}, {"role"}, {"content"},     {"model"},     {"arguments", &kArguments},
    {"id"},   {"cwd"},  {"cli_version"}, {"timestamp"}, {"model_provider"},
};
constexpr Selection kPayload{kPayloadMembers};
constexpr Selection::Member kRecordMembers[] = {{"timestamp"}, {"payload", &kPayload}};
constexpr Selection kRecord{kRecordMembers};

// Gives null for a missing key, so lookups can be chained: a record without a payload simply has a
// null type. The reference is valid as long as `value` is.
const JsonValue& member(const JsonValue& value, std::string_view key) {
  const JsonValue* found = value.get(key);
  return found != nullptr ? *found : kNull;
}

const JsonValue& member(const JsonObject& object, std::string_view key) {
  const JsonValue* found = object.find(key);
  return found != nullptr ? *found : kNull;
}

std::optional<std::string_view> string_member(const JsonValue& value, std::string_view key) {
  return value.get_string(key);
}

// The id of a rollout whose header names none: the last five "-" pieces of the
// file stem (rollout-2025-01-02T03-04-05-<uuid> gives the uuid).
std::string id_from_name(const std::filesystem::path& path) {
  // The pieces below are views into this string, so it must outlive them.
  const std::string stem = storage::source_io::path_text(path.stem());
  std::vector<std::string_view> pieces;
  std::string_view rest = stem;
  while (true) {
    const std::size_t dash = rest.find('-');
    // Without a further dash, substr takes the whole rest, so the last piece is stored before the
    // loop ends.
    pieces.push_back(rest.substr(0, dash));
    if (dash == std::string_view::npos) break;
    rest.remove_prefix(dash + 1);
  }
  // The stem rollout-2025-05-01T10-00-00-abc has seven pieces, so joining starts at the third and
  // gives 05-01T10-00-00-abc. A stem of five pieces or fewer is used whole.
  const std::size_t first = pieces.size() > 5 ? pieces.size() - 5 : 0;
  std::string id;
  for (std::size_t i = first; i < pieces.size(); ++i) {
    if (i > first) id += '-';
    id += pieces[i];
  }
  return id;
}

// Tries the project name of cwd, where /work/app/ gives app, then the name of the folder that
// holds the file, where sessions/2025/05/01 gives 01.
std::optional<std::string> fallback_title(const std::filesystem::path& path,
                                          const JsonValue& header) {
  if (auto title = session::project_name_of(member(header, "cwd"))) return title;
  if (path.has_parent_path()) {
    if (auto title = session::project_name(storage::source_io::path_text(path.parent_path()))) {
      return title;
    }
  }
  return std::nullopt;
}

// What one pass over the sampled records gathers.
struct RecordScan {
  // Starts at the creation time and takes each timestamp that parses, in record order, so it ends
  // as the last one and not the latest.
  Timestamp updated;
  std::uint64_t message_count = 0;
  // The first model that is not blank wins; later records do not replace it.
  std::string model;
};

Status scan_record(const JsonObject& record, RecordScan& scan) {
  if (const auto time = record.find("timestamp"); time != nullptr && time->is_string()) {
    if (auto parsed = Timestamp::from_str(*time->as_string())) scan.updated = *parsed;
  }
  const JsonValue& payload = member(record, "payload");
  const JsonValue& type = member(payload, "type");
  // A list or an object as type fails the rollout, but a missing, null or numeric type is just not
  // counted.
  if (type.is_array()) return fail("unhashable type: 'list'");
  if (type.is_object()) return fail("unhashable type: 'dict'");
  if (const std::string* name = type.as_string()) {
    if (*name == "message" || *name == "function_call" || *name == "function_call_output") {
      ++scan.message_count;
    }
  }
  // Trimming before the assignment keeps a blank model from ending the search: a payload model of
  // two spaces still lets the arguments of the same record supply " gpt-x ", stored as "gpt-x".
  if (scan.model.empty()) {
    if (auto model = string_member(payload, "model")) scan.model = text::trim(*model);
  }
  if (scan.model.empty()) {
    if (auto model = string_member(member(payload, "arguments"), "model")) {
      scan.model = text::trim(*model);
    }
  }
  return {};
}

}  // namespace

Result<TitleIndex> load_title_index(const std::filesystem::path& file, const WarningSink& sink) {
  if (!files::path_exists(file)) return TitleIndex{};

  TitleIndex index;
  // Drops the warnings about single bad lines; a failure of the whole read is reported below,
  // once.
  const WarningSink quiet = [](Warning) -> Status { return {}; };
  const Status read = jsonl::for_each_record(file, quiet, [&](JsonObject& record, std::uint64_t) {
    const JsonValue& id = member(record, "id");
    std::string key = id.is_string() ? *id.as_string() : std::string();
    // The trimmed id serves just this test; the key is stored as written.
    if (text::trim(key).empty()) return Status{};
    const JsonValue& name = member(record, "thread_name");
    // A blank name is skipped, so it does not erase a name an earlier line gave the same id.
    auto title = session::clean_title(name.is_string() ? std::string_view(*name.as_string()) : "");
    if (!title) return Status{};
    // The last usable line for an id wins.
    index.insert_or_assign(std::move(key), std::move(*title));
    return Status{};
  });
  // A warning the sink accepts leaves the entries read so far in use; a sink that refuses it makes
  // the load fail.
  if (!read) {
    if (Status sent = sink(Warning::TitleCacheFailed{read.error()->text()}); !sent) {
      return std::unexpected(sent.error());
    }
  }
  return index;
}

std::optional<std::string> first_user_title(const std::vector<JsonObject>& records) {
  bool seen_first = false;
  const std::size_t n = std::min(records.size(), kTitleRecords);
  for (std::size_t i = 0; i < n; ++i) {
    const JsonValue& payload = member(records[i], "payload");
    const auto type = string_member(payload, "type");
    const auto role = string_member(payload, "role");
    if (!type || *type != "message" || !role || *role != "user") continue;
    // Skipped before the content is checked, so even a first user message without usable text uses
    // up the skip.
    if (!seen_first) {
      seen_first = true;
      continue;
    }
    const JsonArray* content = member(payload, "content").as_array();
    if (content == nullptr) continue;
    std::string joined;
    for (std::size_t k = 0; k < content->size(); ++k) {
      const JsonValue& element = (*content)[k];
      // Elements without text still add a space; clean_title collapses such runs.
      if (k > 0) joined += ' ';
      if (const std::string* s = element.as_string()) {
        joined += *s;
      } else if (auto text = string_member(element, "text")) {
        joined += *text;
      }
    }
    // A message that cleans to nothing is passed over and the next user message is tried.
    if (auto title = session::clean_title(joined)) return title;
  }
  return std::nullopt;
}

namespace {

// Loads the title index beside the sessions folder into `titles` unless a
// call of this listing already did.
Status ensure_title_index(const files::SourceRoots& roots, std::optional<TitleIndex>& titles,
                          const WarningSink& sink) {
  if (titles) return {};
  // The index is looked up under the environment root, whichever folder the rollouts were listed
  // from.
  auto root = roots.environment();
  if (!root) return std::unexpected(root.error());
  auto loaded = load_title_index(*root / "session_index.jsonl", sink);
  if (!loaded) return std::unexpected(loaded.error());
  // Set just on success, so after an error the next rollout tries to load the index again.
  titles = std::move(*loaded);
  return {};
}

}  // namespace

Result<std::optional<SampledRollout>> sample_rollout(const std::filesystem::path& path) {
  auto sample = jsonl::sample(path, kHeadLines, &kRecord);
  if (!sample) return std::unexpected(sample.error());
  if (!sample->first) return std::optional<SampledRollout>();

  const JsonValue& header = member(*sample->first, "payload");
  // A null or missing payload counts as a header without fields. Other non-objects fail, so a
  // payload of 1.5 gives "'float' object has no attribute 'get'".
  if (!header.is_object() && !header.is_null()) {
    std::string message = "'";
    message.append(source_json::type_name(header)).append("' object has no attribute 'get'");
    return fail(std::move(message));
  }

  SampledRollout sampled;
  Session& session = sampled.session;
  const auto header_id = string_member(header, "id");
  // The fallback covers a missing, empty or non-string id; an id with spaces around it is kept
  // unchanged.
  session.id = header_id && !header_id->empty() ? std::string(*header_id) : id_from_name(path);

  const auto header_time = string_member(header, "timestamp");
  auto parsed_created = Timestamp::from_str(header_time.value_or(""));
  // Fetched even when the header has a valid time, so a failure here fails the rollout in either
  // case.
  auto modified = files::modified_time(sample->modified);
  if (!modified) return std::unexpected(modified.error());
  session.created = parsed_created ? *parsed_created : *modified;

  if (auto title = first_user_title(sample->records)) {
    sampled.fallback_title = std::move(*title);
  } else if (auto fallback = fallback_title(path, header)) {
    sampled.fallback_title = std::move(*fallback);
  } else {
    sampled.fallback_title = "Untitled Session";
  }

  RecordScan scan{session.created, 0, {}};
  for (const JsonObject& record : sample->records) {
    if (Status scanned = scan_record(record, scan); !scanned) {
      // Carried as a value, not returned as an error, so that finish_rollout loads the index
      // first. The session is still incomplete at this point.
      sampled.scan_failure = scanned.error();
      return sampled;
    }
  }
  // Scanned after the head, so its time replaces theirs, while its model counts just when they
  // named none.
  if (sample->last) {
    if (Status scanned = scan_record(*sample->last, scan); !scanned) {
      sampled.scan_failure = scanned.error();
      return sampled;
    }
  }
  if (scan.model.empty()) {
    if (auto provider = string_member(header, "model_provider")) scan.model = *provider;
  }

  session.path = path;
  if (auto cwd = string_member(header, "cwd")) session.directory = *cwd;
  // A cli_version of null stays null, while a missing one becomes an empty string; cwd in the
  // metadata follows the same rule.
  const JsonValue* version = header.get("cli_version");
  session.version = version != nullptr ? *version : JsonValue("");
  session.model = std::move(scan.model);
  // Left unset for a partial sample, because a count of the sampled records alone would be too
  // low.
  if (sample->complete) session.message_count = scan.message_count;
  const JsonValue* cwd = header.get("cwd");
  JsonObject metadata;
  metadata.insert("cwd", cwd != nullptr ? *cwd : JsonValue(""));
  session.metadata = JsonValue(std::move(metadata));
  session.updated = scan.updated;
  return std::optional<SampledRollout>(std::move(sampled));
}

Result<std::optional<Session>> finish_rollout(Result<std::optional<SampledRollout>> sampled,
                                              const files::SourceRoots& roots,
                                              std::optional<TitleIndex>& titles,
                                              const WarningSink& sink) {
  if (!sampled) return std::unexpected(sampled.error());
  // A file without records gives no session and does not cause the index to be loaded.
  if (!*sampled) return std::optional<Session>();
  if (Status loaded = ensure_title_index(roots, titles, sink); !loaded) {
    return std::unexpected(loaded.error());
  }
  SampledRollout& rollout = **sampled;
  // Has to follow the index load, which may already have sent its warning or failed with the
  // sink's error.
  if (rollout.scan_failure) return fail(std::move(rollout.scan_failure));
  Session& session = rollout.session;
  if (auto entry = titles->find(session.id); entry != titles->end()) {
    session.title = entry->second;
  } else {
    session.title = std::move(rollout.fallback_title);
  }
  return std::optional<Session>(std::move(session));
}

Result<std::optional<Session>> read_rollout(const std::filesystem::path& path,
                                            const files::SourceRoots& roots,
                                            std::optional<TitleIndex>& titles,
                                            const WarningSink& sink) {
  return finish_rollout(sample_rollout(path), roots, titles, sink);
}

}  // namespace quarlo::providers::codex
