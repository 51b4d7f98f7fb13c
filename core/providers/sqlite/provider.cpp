#include "core/providers/sqlite/provider.hpp"

#include <cstdlib>
#include <memory>

#include "core/providers/constructors.hpp"
#include "core/providers/files.hpp"
#include "core/providers/sqlite/interim.hpp"

namespace quarlo::providers::sqlite {
namespace fs = std::filesystem;

Result<std::vector<SearchRoot>> source_candidates(std::uint8_t flavour) {
  if (flavour == kZCode) {
    auto home = files::environment_root("HOME", {});
    if (!home) return fail(home.error());
    return std::vector<SearchRoot>{{"macOS ~/.zcode db.sqlite", *home / ".zcode/cli/db/db.sqlite"}};
  }
  // The data folder first: its failure fails the list even for an absolute
  // OPENCODE_DB.
  auto data = files::environment_root("XDG_DATA_HOME", ".local/share");
  if (!data) return fail(data.error());
  const fs::path folder = *data / "opencode";
  const char* configured = std::getenv("OPENCODE_DB");
  if (configured != nullptr && *configured != '\0') {
    if (std::string_view(configured) == ":memory:") return std::vector<SearchRoot>{};
    return std::vector<SearchRoot>{{"OPENCODE_DB", folder / configured}};
  }
  return std::vector<SearchRoot>{
      {"XDG/default opencode.db", folder / "opencode.db"},
      {"local development fallback", "data/opencode/opencode.db"},
  };
}

SqliteProvider SqliteProvider::open(std::uint8_t flavour) { return SqliteProvider(flavour); }

Status SqliteProvider::resolve() {
  if (database_) return {};
  auto candidates = source_candidates(flavour_);
  if (!candidates) return fail(candidates.error());
  for (const auto& candidate : *candidates) {
    if (!files::path_exists(candidate.path)) continue;
    database_ = candidate.path;
    root_ = candidate.path.has_parent_path() ? candidate.path.parent_path() : fs::path(".");
    return {};
  }
  return {};
}

namespace {
std::string_view name_of(std::uint8_t flavour) { return flavour == kZCode ? "zcode" : "opencode"; }
}  // namespace

Result<Discovery> SqliteProvider::discover(std::int64_t, const WarningSink&) {
  if (auto resolved = resolve(); !resolved) return fail(resolved.error());
  if (!database_) return Discovery{};
  return fail(interim::not_supported(name_of(flavour_), *database_));
}

Result<Lookup> SqliteProvider::find(std::string_view, const WarningSink&) {
  if (auto resolved = resolve(); !resolved) return fail(resolved.error());
  if (!database_) return Lookup{};
  return fail(interim::not_supported(name_of(flavour_), *database_));
}

Result<SessionData> SqliteProvider::read(const Session& session, bool, const WarningSink&) const {
  return fail(interim::not_supported(name_of(flavour_), session.path));
}

Result<std::vector<SearchRoot>> SqliteProvider::search_roots() const {
  return source_candidates(flavour_);
}

std::vector<fs::path> SqliteProvider::change_sources(const Session& session) const {
  return database_change_sources(session.path);
}

Result<std::optional<fs::path>> SqliteProvider::raw_export(const Session&) const {
  return std::optional<fs::path>();
}

}  // namespace quarlo::providers::sqlite

namespace quarlo {

std::unique_ptr<Provider> make_opencode_provider() {
  return std::make_unique<providers::sqlite::SqliteProvider>(
      providers::sqlite::SqliteProvider::open(providers::sqlite::kOpenCode));
}

std::unique_ptr<Provider> make_zcode_provider() {
  return std::make_unique<providers::sqlite::SqliteProvider>(
      providers::sqlite::SqliteProvider::open(providers::sqlite::kZCode));
}

}  // namespace quarlo
