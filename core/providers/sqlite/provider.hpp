// OpenCode and ZCode: sessions kept in one SQLite database each. The provider
// finds the database, lists the sessions of both OpenCode schemas (ZCode has
// only the older one) and hands a read to the reader of the session's schema.
// Every call opens its own read-only connection and closes it before it
// returns.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "core/providers/contract.hpp"
#include "core/providers/sqlite/connection.hpp"
#include "core/providers/sqlite/listing.hpp"
#include "core/text/lang.hpp"

namespace quarlo::providers::sqlite {

// The candidate database locations of the flavour, in search order. OpenCode:
// OPENCODE_DB alone (joined to the data folder) when set, none for ":memory:",
// else the XDG default and "data/opencode/opencode.db". ZCode: the home
// folder's ".zcode/cli/db/db.sqlite". Fails with "Could not determine home
// directory" when a needed home folder is missing.
Result<std::vector<SearchRoot>> source_candidates(std::uint8_t flavour);

// The folders Provider::guarded_roots gives for the flavour. OpenCode: the
// "opencode" folder of the data folder (XDG_DATA_HOME or the home folder's
// ".local/share"), of the home folder's ".local/share" too, the folder that
// holds OPENCODE_DB (whatever the file is called) and "data/opencode".
// ZCode: the folder of its database. A place that cannot be computed is
// passed over.
std::vector<std::filesystem::path> guarded_roots(std::uint8_t flavour);

// The change sources of a database: the file and its "-wal" companion.
using connection::database_change_sources;

class SqliteProvider final : public Provider {
 public:
  // Root ".", nothing resolved; touches no file.
  static SqliteProvider open(std::uint8_t flavour);

  Result<Discovery> discover(std::int64_t days, const WarningSink& sink) override;
  Result<Lookup> find(std::string_view id, const WarningSink& sink) override;
  Result<SessionData> read(const Session& session, Lang lang,
                           const WarningSink& sink) const override;
  const std::filesystem::path& source_root() const override { return root_; }
  Result<std::vector<SearchRoot>> search_roots() const override;
  std::vector<std::filesystem::path> guarded_roots() const override {
    return sqlite::guarded_roots(flavour_);
  }
  std::vector<std::filesystem::path> change_sources(const Session& session) const override;
  // No single raw file: always none.
  Result<std::optional<std::filesystem::path>> raw_export(const Session& session) const override;

  std::uint8_t flavour() const { return flavour_; }
  const std::optional<std::filesystem::path>& database() const { return database_; }

  // Finds and keeps the first existing candidate (root becomes its folder);
  // does nothing once a database is set. Fails with the candidates' error.
  Status resolve();

 private:
  explicit SqliteProvider(std::uint8_t flavour) : flavour_(flavour) {}

  std::filesystem::path root_ = ".";
  std::optional<std::filesystem::path> database_;
  std::uint8_t flavour_;
};

}  // namespace quarlo::providers::sqlite
