// Cursor: conversations (composers) kept in the key-value table of the global
// state database `state.vscdb` under the Cursor user folder. Listing comes in
// the table's row order, the most recently inserted composer first.
#pragma once

#include <filesystem>

#include "core/providers/contract.hpp"
#include "core/text/lang.hpp"

namespace quarlo::providers::cursor {

// The home folder's "Library/Application Support/Cursor/User/globalStorage/
// state.vscdb"; "Could not determine home directory" without HOME.
Result<std::filesystem::path> locate_database();

class Cursor final : public Provider {
 public:
  // Root "."; touches no file.
  Cursor() = default;

  Result<Discovery> discover(std::int64_t days, const WarningSink& sink) override;
  Result<Lookup> find(std::string_view id, const WarningSink& sink) override;
  Result<SessionData> read(const Session& session, Lang lang,
                           const WarningSink& sink) const override;
  // The folder of the last located database; the empty path before any
  // discover or find.
  const std::filesystem::path& source_root() const override { return root_folder_; }
  // One root: "Cursor global state.vscdb" and the located path.
  Result<std::vector<SearchRoot>> search_roots() const override;
  // The located database's folder; none without HOME.
  std::vector<std::filesystem::path> guarded_roots() const override;
  std::vector<std::filesystem::path> change_sources(const Session& session) const override;
  // json and print only.
  bool supports_format(OutputFormat format) const override;

  const std::filesystem::path& root() const { return root_; }

 private:
  // Locates the database and keeps it as root; the located path.
  Result<std::filesystem::path> relocate();

  std::filesystem::path root_ = ".";
  std::filesystem::path root_folder_;  // root_.parent_path()
};

}  // namespace quarlo::providers::cursor
