// The Kimi provider: one folder per session holding metadata.json and one or
// both of context.jsonl and wire.jsonl, grouped under folders named by the MD5
// of the working directory, which kimi.json beside the sessions folder lists.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "core/providers/contract.hpp"
#include "core/providers/files.hpp"
#include "core/text/lang.hpp"

namespace quarlo::providers::kimi {

// The MD5 of the path text's UTF-8 bytes as 32 lower-case hex digits. Fails
// when the digest library cannot be loaded.
Result<std::string> work_dir_key(std::string_view path_text);

class Kimi final : public Provider {
 public:
  // Touches no file; the sessions folder is resolved on first use.
  static std::unique_ptr<Kimi> open();

  Result<Discovery> discover(std::int64_t days, const WarningSink& sink) override;
  Result<Lookup> find(std::string_view id, const WarningSink& sink) override;
  Result<SessionData> read(const Session& session, Lang lang,
                           const WarningSink& sink) const override;
  const std::filesystem::path& source_root() const override { return roots_.root; }
  Result<std::vector<SearchRoot>> search_roots() const override;
  std::vector<std::filesystem::path> guarded_roots() const override {
    return files::guarded_roots(roots_);
  }
  std::vector<std::filesystem::path> change_sources(const Session& session) const override;
  Result<std::optional<std::filesystem::path>> raw_export(const Session& session) const override;

  // Reads one session folder by its metadata.json: a session, none (passed
  // over silently: no conversation file, empty id, older than `cutoff`) or an
  // error.
  Result<std::optional<Session>> read_session_dir(const std::filesystem::path& metadata_path,
                                                  std::optional<Timestamp> cutoff);

  // The working directory recorded in kimi.json for a work-directory key, or
  // "" (also before discover or find loaded the record).
  std::string work_dirs(const std::string& key) const;

  // As discover, with a given current time (tests).
  Result<Discovery> discover_at(std::int64_t days, const Timestamp& now, const WarningSink& sink);

 private:
  Kimi();
  Result<std::vector<std::filesystem::path>> list_metadata_files();
  // Loads the work directories of kimi.json, once per discover or find: a
  // file that is missing, cannot be read or does not parse gives none. When
  // a directory's key cannot be computed (the digest library could not be
  // loaded or refused MD5), that is said once on `sink`
  // (Warning::WorkFolderKeysFailed) and no directory is matched. Fails with
  // the memory failure of reading the file (is_out_of_memory) or the sink's
  // error; throws std::bad_alloc when a key runs out of memory.
  Status load_work_dirs(const WarningSink& sink);

  files::SourceRoots roots_;
  std::optional<std::map<std::string, std::string>> work_dir_index_;
};

}  // namespace quarlo::providers::kimi
