// DeepChat, Cherry Studio and MiniMax Code: desktop chat applications that
// keep their sessions in one SQLite file each, served by one provider type
// chosen by an app code. The provider finds the database again on every
// listing and lookup, opens it read-only for exactly one operation and hands
// the rows to the app's reader (deepchat.hpp, cherry.hpp, minimax.hpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/providers/contract.hpp"
#include "core/providers/desktop/application_support.hpp"
#include "core/providers/desktop/common.hpp"
#include "core/providers/sqlite/connection.hpp"
#include "core/text/lang.hpp"

namespace quarlo::providers::desktop {

// The app's candidate database locations in the order tried.
Result<std::vector<SearchRoot>> source_candidates(std::uint8_t app);

// The app's folders for Provider::guarded_roots (cherry::guarded_roots,
// minimax::guarded_roots; DeepChat: the "app_db" folder of the variable's
// user data folder when set and of the Application Support default).
std::vector<std::filesystem::path> guarded_roots(std::uint8_t app);

class Desktop final : public Provider {
 public:
  // Root "."; touches no file.
  static Desktop open(std::uint8_t app);

  Result<Discovery> discover(std::int64_t days, const WarningSink& sink) override;
  Result<Lookup> find(std::string_view id, const WarningSink& sink) override;
  Result<SessionData> read(const Session& session, Lang lang,
                           const WarningSink& sink) const override;
  // The folder that holds the last resolved database; empty before that.
  const std::filesystem::path& source_root() const override { return root_folder_; }
  Result<std::vector<SearchRoot>> search_roots() const override;
  std::vector<std::filesystem::path> guarded_roots() const override {
    return desktop::guarded_roots(app_);
  }
  std::vector<std::filesystem::path> change_sources(const Session& session) const override;
  // The session document without "slug", "version" and "summary_files" (each
  // removal moves the last key into the removed key's place); MiniMax Code
  // replaces "stats" by {"message_count": <messages>}.
  PayloadShape json_shape(const SessionData& data) const override;
  // Every format but raw.
  bool supports_format(OutputFormat format) const override;

  std::uint8_t app() const { return app_; }
  const std::filesystem::path& root() const { return root_; }

  // Looks for the database again: true when a candidate exists (it becomes
  // the root), false when none does (root unchanged).
  Result<bool> resolve();

 private:
  explicit Desktop(std::uint8_t app) : app_(app) {}
  // The missing-source diagnostic for database path `path`.
  ErrorPtr source_missing(const std::filesystem::path& path) const;
  // The listing of the resolved database: the missing-source diagnostic when
  // it is no regular file, else the app's lister on a fresh connection.
  Result<Discovery> listing(std::optional<std::string_view> id,
                            std::optional<std::int64_t> cutoff) const;

  std::filesystem::path root_ = ".";
  std::filesystem::path root_folder_;  // root_.parent_path()
  std::uint8_t app_;
};

// The app's listing of the provider's database on `connection`: a session id
// (find) or a cut-off in epoch ms (discover). DeepChat's list is wrapped as a
// Discovery with no failures and found true.
Result<Discovery> list_sessions(const Desktop& provider,
                                const sqlite::connection::Connection& connection,
                                std::optional<std::string_view> id,
                                std::optional<std::int64_t> cutoff);

}  // namespace quarlo::providers::desktop
