// The configuration file, ~/.config/quarlo/config.toml: loading, the typed
// views every workflow reads, and writing the AI and export settings back
// without disturbing the rest of the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/config/toml_document.hpp"
#include "core/error/error.hpp"
#include "core/json/value.hpp"
#include "core/text/lang.hpp"
#include "core/text/message_key.hpp"

namespace quarlo {

enum class ConfigState {
  Valid,     // parsed as written
  Repaired,  // parsed only after doubling the single backslashes of Windows paths
  Invalid,   // not TOML even after the repair; reads as empty
};

struct AiSettings {
  std::string provider;
  std::string base_url;
  std::string model;
  std::string api_key;

  bool operator==(const AiSettings&) const = default;
};

struct CollectSettings {
  std::uint64_t summary_concurrency = 4;
  std::uint64_t summary_timeout_seconds = 90;
  std::map<std::string, std::vector<std::string>> deny;  // agent name -> exclusion paths
};

struct LoggingSettings {
  std::filesystem::path path;
  bool enabled = true;
};

struct Shortcut {
  std::string name;
  std::vector<std::string> params;
  std::vector<std::string> args;  // at least one, none empty
};

class Config {
 public:
  // Loads $HOME/.config/quarlo/config.toml. Fails with "Could not determine
  // home directory" without HOME, with the read error of an unreadable file or
  // of a loop of symbolic links (ELOOP), or with a UnicodeDecodeError for
  // invalid UTF-8. A missing file or one that is not TOML loads (as not
  // existing / Invalid) and reads as empty.
  static Result<Config> load();
  // The file load() reads: $HOME/.config/quarlo/config.toml; none without
  // HOME.
  static std::optional<std::filesystem::path> default_path();
  // Loads the file at `path` as load() does.
  static Result<Config> at(std::filesystem::path path);

  config::TomlDocument document;
  std::filesystem::path path;
  JsonValue data;  // always an object
  bool existed = false;
  ConfigState state = ConfigState::Valid;
  std::string bytes;  // the file as read (before any repair); empty without a file

  // The [ai] settings, trimmed; none when `ai` is missing or no table.
  std::optional<AiSettings> ai() const;
  // export.output trimmed, or empty.
  std::string output() const;
  CollectSettings collect() const;
  // Fails only when logging.path cannot be home-expanded.
  Result<LoggingSettings> logging() const;
  std::vector<Shortcut> shortcuts() const;

  // Rewrites the ai keys (removed when `ai` is none) and export.output, keeps
  // the rest of the file, and saves it privately (0600, via a rename; through
  // a symbolic link, its target). One writer at a time (a lock on the
  // target's folder), and only while the file still holds what was loaded:
  // when it changed since, this edit (the values that differ from the loaded
  // ones) is made on the new text instead, which keeps everything the other
  // writer did. Fails without writing for a configuration that is not Valid,
  // with config::CannotEdit when the edit would change more than these keys,
  // with config::ChangedMeanwhile when the change cannot be combined, with
  // config::KeptAside when another writer's save had to be kept under
  // another name, with ELOOP for a loop of links, and with the errors of
  // reading and of storage::private_files. On success this Config holds what was written.
  Status write(const std::optional<AiSettings>& ai, const std::string& output);

  // Fails with the localised CONFIG_PARSE_INVALID text when Invalid.
  Status require_valid(Lang lang) const;
  // Fails with the name of the first malformed field the collect mode reads
  // ("TOML", "agent", "agent.<name>", "agent.<name>.deny").
  Status validate_collect() const;
};

namespace config {

// The file changed while it was being edited, and the change cannot be
// combined with the edit: both sides changed one value differently (Clash,
// `fields` naming them: "ai", "ai.model", "export.output", or the settings
// check's issue names when the combined AI settings would not be usable), the
// new text is not valid TOML (NotToml), or the file kept changing.
class ChangedMeanwhile final : public Error {
 public:
  enum class Why { Clash, NotToml, KeptChanging };
  explicit ChangedMeanwhile(Why why, std::vector<std::string> fields = {})
      : why_(why), fields_(std::move(fields)) {}
  Why why() const { return why_; }
  const std::vector<std::string>& fields() const { return fields_; }
  std::string text() const override;

 private:
  Why why_;
  std::vector<std::string> fields_;
};

// The count rule of the collect settings: a whole number above 0 (and at most
// 32 when `capped`), else `fallback`. Null stands for a missing key.
std::uint64_t read_count(const JsonValue& value, std::uint64_t fallback, bool capped);

// Converts one TOML node to JSON (tables keep document order).
JsonValue toml_to_json(const toml::node& node);

// The issues that make AI settings unusable, in a fixed order; empty when usable.
// A key may go over plain http only to a loopback host (text::url's rule, the
// one the LLM client uses to bypass proxies).
std::vector<std::string> validate_ai(const std::optional<AiSettings>& ai, bool existed);

// The message key for the issues of validate_ai: `missing` when the file is
// missing, else the bad-scheme text, else the plaintext-key text, else
// `incomplete`.
Msg ai_issue_key(const std::vector<std::string>& issues, Msg missing, Msg incomplete);

// The issue names joined by "," (the {fields} of the messages).
std::string joined_issues(const std::vector<std::string>& issues);

// The collect mode's two-line message for the issues of validate_ai.
std::string collect_ai_error(const std::vector<std::string>& issues, Lang lang);

}  // namespace config
}  // namespace quarlo
