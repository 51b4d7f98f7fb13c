#include "core/providers/desktop/desktop.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "core/providers/constructors.hpp"
#include "core/providers/desktop/candidates.hpp"
#include "core/providers/error.hpp"
#include "core/providers/files.hpp"
#include "core/providers/sqlite/interim.hpp"
#include "core/providers/sqlite/provider.hpp"

namespace quarlo::providers::desktop {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNames[] = {"deepchat", "cherry", "minimax"};

bool regular_file(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Result<std::vector<SearchRoot>> deepchat_candidates() {
  fs::path folder;
  if (const char* configured = std::getenv("DEEPCHAT_USER_DATA_DIR");
      configured != nullptr && *configured != '\0') {
    folder = configured;
  } else {
    auto support = application_support_dir("DeepChat");
    if (!support) return fail(support.error());
    folder = std::move(*support);
  }
  return std::vector<SearchRoot>{{"DeepChat userData/app_db/agent.db", folder / "app_db/agent.db"}};
}

// Removes `key` by moving the last entry into its place.
void swap_remove(std::vector<JsonObject::Entry>& entries, std::string_view key) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].first != key) continue;
    if (i + 1 != entries.size()) entries[i] = std::move(entries.back());
    entries.pop_back();
    return;
  }
}

}  // namespace

Result<std::vector<SearchRoot>> source_candidates(std::uint8_t app) {
  if (app == kCherry) return cherry::source_candidates();
  if (app == kMiniMax) return minimax::source_candidates();
  return deepchat_candidates();
}

Desktop Desktop::open(std::uint8_t app) { return Desktop(app); }

Result<bool> Desktop::resolve() {
  auto candidates = source_candidates(app_);
  if (!candidates) return fail(candidates.error());
  for (const auto& candidate : *candidates) {
    if (!files::path_exists(candidate.path)) continue;
    root_ = candidate.path;
    root_folder_ = root_.parent_path();
    return true;
  }
  return false;
}

ErrorPtr Desktop::source_missing(const fs::path& path) const {
  std::vector<std::string> roots;
  if (app_ != kCherry) {
    auto candidates = source_candidates(app_);
    if (!candidates) return candidates.error();
    roots = contract::root_lines(*candidates);
  }
  return ProviderError::missing(kMissingSummary[app_], path, {}, std::move(roots), {});
}

ErrorPtr Desktop::resolved_failure() const {
  if (!regular_file(root_)) return source_missing(root_);
  return interim::not_supported(kNames[app_], root_);
}

Result<Discovery> Desktop::discover(std::int64_t days, const WarningSink&) {
  auto found = resolve();
  if (!found) return fail(found.error());
  if (!*found) return Discovery{};
  if (auto cutoff = files::cutoff(days, Timestamp::now()); !cutoff) return fail(cutoff.error());
  return fail(resolved_failure());
}

Result<Lookup> Desktop::find(std::string_view, const WarningSink&) {
  auto found = resolve();
  if (!found) return fail(found.error());
  if (!*found) return Lookup{};
  return fail(resolved_failure());
}

Result<SessionData> Desktop::read(const Session& session, bool, const WarningSink&) const {
  if (!regular_file(session.path)) return fail(source_missing(session.path));
  return fail(interim::not_supported(kNames[app_], session.path));
}

Result<std::vector<SearchRoot>> Desktop::search_roots() const { return source_candidates(app_); }

std::vector<fs::path> Desktop::change_sources(const Session& session) const {
  return sqlite::database_change_sources(session.path);
}

JsonValue Desktop::json_payload(const SessionData& data) const {
  JsonValue value = data.to_value();
  const JsonObject* object = value.as_object();
  if (object == nullptr) return value;
  std::vector<JsonObject::Entry> entries(object->begin(), object->end());
  for (std::string_view key : {"slug", "version", "summary_files"}) swap_remove(entries, key);
  JsonObject shaped;
  for (auto& [key, member] : entries) shaped.insert(std::move(key), std::move(member));
  if (app_ == kMiniMax) {
    shaped.insert(
        "stats",
        JsonObject{{"message_count",
                    JsonValue(JsonNumber::from_literal(std::to_string(data.messages.size())))}});
  }
  return shaped;
}

bool Desktop::supports_format(OutputFormat format) const { return format != OutputFormat::raw; }

}  // namespace quarlo::providers::desktop

namespace quarlo {

std::unique_ptr<Provider> make_deepchat_provider() {
  return std::make_unique<providers::desktop::Desktop>(
      providers::desktop::Desktop::open(providers::desktop::kDeepChat));
}

std::unique_ptr<Provider> make_cherry_provider() {
  return std::make_unique<providers::desktop::Desktop>(
      providers::desktop::Desktop::open(providers::desktop::kCherry));
}

std::unique_ptr<Provider> make_minimax_provider() {
  return std::make_unique<providers::desktop::Desktop>(
      providers::desktop::Desktop::open(providers::desktop::kMiniMax));
}

}  // namespace quarlo
