/*
 * Reads the TOML configuration into a JSON tree, answers typed questions from it, and writes the
 * AI and output settings back by editing the parsed document. load() and at() go through parsed(),
 * which fills data and document together and records in state how the text parsed. The getters
 * take their settings from data, so an absent or unparsable file gives the same defaults as an
 * empty one. write() compares the bytes it was loaded from with the file, merges another writer's
 * changes through combine(), and replaces this object's contents only once the outcome is settled.
 */
#include "core/config/config.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>

#include "core/config/config_file.hpp"
#include "core/config/expand_home.hpp"
#include "core/output/i18n.hpp"
#include "core/source_json/display.hpp"
#include "core/source_json/numbers.hpp"
#include "core/source_json/read_error.hpp"
#include "core/source_json/reader.hpp"
#include "core/storage/private_files.hpp"
#include "core/storage/source_io.hpp"
#include "core/text/join.hpp"
#include "core/text/lower.hpp"
#include "core/text/url.hpp"
#include "core/text/whitespace.hpp"

namespace quarlo {
namespace {

// No leading slash: joining an absolute path to the home directory would discard the home
// directory.
const std::string_view kRelativePath = ".config/quarlo/config.toml";

// Line ends become LF: CR LF pairs first, then lone CRs.
std::string normalise_line_ends(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
      continue;
    }
    out += '\n';
    // Skips the LF of a pair, so "a\r\n\rb" becomes "a\n\nb": one LF for the pair, one for the
    // lone CR.
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

// Doubles every odd run of backslashes inside double-quoted drive paths
// ("C:\Users\me"), which TOML would read as escapes.
std::string repair_windows_paths(std::string_view text) {
  auto is_letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  std::string out;
  out.reserve(text.size() + 16);
  std::size_t i = 0;
  while (i < text.size()) {
    bool starts = text[i] == '"' && i + 3 < text.size() && is_letter(text[i + 1]) &&
                  text[i + 2] == ':' && text[i + 3] == '\\';
    // The search stops at a line end as well as a quote, so a string left open on its line is
    // copied unchanged.
    std::size_t close = starts ? text.find_first_of("\"\r\n", i + 4) : std::string_view::npos;
    if (close == std::string_view::npos || text[close] != '"') {
      out += text[i++];
      continue;
    }
    for (std::size_t j = i; j <= close;) {
      if (text[j] != '\\') {
        out += text[j++];
        continue;
      }
      std::size_t run = 0;
      while (j < close && text[j] == '\\') ++run, ++j;
      // An even run already reads as escaped pairs and stays. "C:\Users\\me" has runs of 1 and 2,
      // which come out as 2 and 2.
      out.append(run % 2 == 1 ? run + 1 : run, '\\');
    }
    // Resumes past the closing quote, which would otherwise be tested as the start of another
    // path.
    i = close + 1;
  }
  return out;
}

// Members of a table in the order they were written.
std::vector<std::pair<const toml::key*, const toml::node*>> in_document_order(
    const toml::table& t) {
  std::vector<std::pair<const toml::key*, const toml::node*>> members;
  for (const auto& [k, v] : t) members.emplace_back(&k, &v);
  // toml++ iterates a table by sorted key, so the written order has to be recovered from where
  // each key stood in the source.
  std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) {
    const auto& pa = a.first->source().begin;
    const auto& pb = b.first->source().begin;
    return pa.line != pb.line ? pa.line < pb.line : pa.column < pb.column;
  });
  return members;
}

// Null both for an absent key and for one that holds something else, so `ai = 3` reads like a file
// with no ai table.
const JsonObject* object_member(const JsonValue& data, std::string_view key) {
  const JsonValue* v = data.get(key);
  return v != nullptr ? v->as_object() : nullptr;
}

// An absent key, a value that is not a string and a blank string all give "", so callers cannot
// tell them apart.
std::string trimmed_string(const JsonObject& table, std::string_view key) {
  const JsonValue* v = table.find(key);
  const std::string* s = v != nullptr ? v->as_string() : nullptr;
  return s != nullptr ? std::string(text::trim(*s)) : std::string();
}

// Display texts of an array's elements, trimmed, blanks dropped.
std::vector<std::string> texts_of(const JsonArray& array) {
  std::vector<std::string> out;
  for (const JsonValue& element : array) {
    std::string text(text::trim(source_json::string(element)));
    if (!text.empty()) out.push_back(std::move(text));
  }
  return out;
}

// Parses the bytes of the file at `path` (none: there is no file).
Result<Config> parsed(std::filesystem::path path, std::optional<std::string> bytes) {
  Config config;
  config.path = std::move(path);
  // Set before the early returns, so the getters have an object to search even when there is no
  // file or it does not parse.
  config.data = JsonObject{};
  if (!bytes) return config;
  config.existed = true;
  // Checked on the raw bytes, before line ends are replaced, so that the fault's position is the
  // one in the file.
  if (auto fault = source_json::diagnostic::find_utf8_fault(*bytes)) {
    return fail(source_json::diagnostic::invalid_utf8(*bytes, *fault));
  }
  std::string text = normalise_line_ends(*bytes);
  // Keeps the file's own bytes, not the normalised text, because write() compares them with the
  // file to see whether it changed.
  config.bytes = std::move(*bytes);
  auto document = config::TomlDocument::parse(text);
  if (!document) {
    // The repair is tried only after the plain parse fails, so a file that is valid TOML is never
    // altered by it.
    document = config::TomlDocument::parse(repair_windows_paths(text));
    config.state = document ? ConfigState::Repaired : ConfigState::Invalid;
  }
  // Text that does not parse is still a successful result, with empty data and state Invalid;
  // require_valid() is what turns it into an error.
  if (!document) return config;
  config.document = std::move(*document);
  config.data = config::toml_to_json(config.document.root());
  return config;
}

// The values a write sets, and each one's name in messages.
struct Values {
  std::optional<AiSettings> ai;
  std::string output;
};

// Ties each key name to its member, so apply() and combine() can loop over the fields. The names
// also appear in clash messages, as in "ai.model".
constexpr std::pair<std::string_view, std::string AiSettings::*> kAiFields[] = {
    {"provider", &AiSettings::provider},
    {"base_url", &AiSettings::base_url},
    {"model", &AiSettings::model},
    {"api_key", &AiSettings::api_key},
};

// What one write changes in the document; a part left none stays as it is.
struct Changes {
  std::optional<std::optional<AiSettings>> ai;  // a value: set (or, none, remove) the ai keys
  std::optional<std::string> output;
};

Status apply(config::TomlDocument& document, const Changes& changes) {
  // Repeats the names in kAiFields, so a field added to one list must be added to the other.
  static constexpr std::string_view kAiKeys[] = {"provider", "base_url", "model", "api_key"};
  if (changes.ai) {
    // Stays empty when the settings are to be removed: the four keys are then passed with no
    // values.
    std::vector<std::pair<std::string, std::string>> items;
    if (const auto& ai = *changes.ai) {
      for (const auto& [name, field] : kAiFields) items.emplace_back(name, (*ai).*field);
    }
    if (auto s = config::set_document_key(document, "ai", kAiKeys, items); !s) return s;
  }
  if (changes.output) {
    static constexpr std::string_view kExportKeys[] = {"output"};
    const std::pair<std::string, std::string> items[] = {{"output", *changes.output}};
    if (auto s = config::set_document_key(document, "export", kExportKeys, items); !s) return s;
  }
  return {};
}

// Only a clash names fields; the texts for the other reasons do not use them.
ErrorPtr changed_meanwhile(config::ChangedMeanwhile::Why why,
                           std::vector<std::string> fields = {}) {
  return std::make_shared<config::ChangedMeanwhile>(why, std::move(fields));
}

// This write's edit made on a file another writer changed: `base` as loaded,
// `ours` what this write sets, `theirs` what the file holds now. A value this
// write did not change keeps theirs; one it changed is set unless theirs
// changed it too, to something else (a clash). Combined AI settings that mix
// both sides must still pass the settings check.
Result<Changes> combine(const Values& base, const Values& ours, const Values& theirs) {
  using Why = config::ChangedMeanwhile::Why;
  Changes changes;
  std::vector<std::string> clashes;
  if (ours.ai != base.ai) {
    if (!ours.ai) {
      if (theirs.ai == base.ai) {
        // Sets the outer optional and leaves the inner one none, which apply() takes as removal;
        // an unset outer one would mean no change.
        changes.ai.emplace();
      } else {
        clashes.emplace_back("ai");
      }
    } else {
      // An absent ai table is compared as four empty strings, so the fields can be merged one by
      // one whichever side lacks the table.
      const AiSettings b = base.ai.value_or(AiSettings{});
      const AiSettings t = theirs.ai.value_or(AiSettings{});
      AiSettings combined = *ours.ai;
      for (const auto& [name, field] : kAiFields) {
        const std::string& mine = (*ours.ai).*field;
        // With base "a", ours "a" and theirs "b", the merged field is "b". With ours "c" and
        // theirs "b" it is a clash, and with both "c" it stays "c".
        if (mine == b.*field) {
          combined.*field = t.*field;
        } else if (t.*field != b.*field && t.*field != mine) {
          clashes.push_back("ai." + std::string(name));
        }
      }
      changes.ai.emplace(combined);
    }
  }
  if (ours.output != base.output) {
    if (theirs.output != base.output && theirs.output != ours.output) {
      clashes.emplace_back("export.output");
    } else {
      changes.output = ours.output;
    }
  }
  // Reported only after both parts were compared, so one message names every clash.
  if (!clashes.empty()) return fail(changed_meanwhile(Why::Clash, std::move(clashes)));
  // Settings equal to what the caller passed are not checked here, only a mixture. If theirs
  // emptied api_key while ours changed just the model, the mixture has no key and fails with
  // "api_key".
  if (changes.ai && *changes.ai != ours.ai) {
    auto issues = config::validate_ai(*changes.ai, true);
    if (!issues.empty()) return fail(changed_meanwhile(Why::Clash, std::move(issues)));
  }
  return changes;
}

// How long a write waits for another process's write, and how often it
// starts over when the file changes between its last look and the rename.
constexpr std::chrono::seconds kLockWait{10};
constexpr int kWriteRounds = 20;

}  // namespace

Result<Config> Config::load() {
  auto path = default_path();
  if (!path) return fail("Could not determine home directory");
  return at(std::move(*path));
}

std::optional<std::filesystem::path> Config::default_path() {
  const char* home = std::getenv("HOME");
  if (home == nullptr) return std::nullopt;
  return std::filesystem::path(home) / kRelativePath;
}

Result<Config> Config::at(std::filesystem::path path) {
  // The result has two layers: an outer failure is a read that went wrong, while an inner none is
  // a file that is not there, which parsed() accepts.
  auto bytes = config::read_file_state(path);
  if (!bytes) return fail(bytes.error());
  return parsed(std::move(path), std::move(*bytes));
}

// None means there is no ai table. A table that lacks some keys still gives settings, with those
// fields empty, and validate_ai() names them.
std::optional<AiSettings> Config::ai() const {
  const JsonObject* ai = object_member(data, "ai");
  if (ai == nullptr) return std::nullopt;
  return AiSettings{trimmed_string(*ai, "provider"), trimmed_string(*ai, "base_url"),
                    trimmed_string(*ai, "model"), trimmed_string(*ai, "api_key")};
}

std::string Config::output() const {
  const JsonObject* exp = object_member(data, "export");
  return exp != nullptr ? trimmed_string(*exp, "output") : std::string();
}

CollectSettings Config::collect() const {
  CollectSettings settings;
  const JsonObject* collect = object_member(data, "collect");
  // Gives a default value when the table or the key is absent, so read_count() handles that case
  // along with wrongly typed values.
  auto member = [&](std::string_view key) {
    const JsonValue* v = collect != nullptr ? collect->find(key) : nullptr;
    return v != nullptr ? *v : JsonValue();
  };
  // Above 32 the fallback applies, not the limit: 40 gives 4. The timeout below has no such cap.
  settings.summary_concurrency = config::read_count(member("summary_concurrency"), 4, true);
  settings.summary_timeout_seconds =
      config::read_count(member("summary_timeout_seconds"), 90, false);
  const JsonObject* agents = object_member(data, "agent");
  if (agents == nullptr) return settings;
  for (const auto& [name, value] : *agents) {
    const JsonValue* deny = value.get("deny");
    const JsonArray* list = deny != nullptr ? deny->as_array() : nullptr;
    // A deny that is not an array is passed over here without an error; validate_collect() is the
    // strict check that reports it.
    if (list == nullptr) continue;
    auto texts = texts_of(*list);
    if (texts.empty()) continue;
    // Names that differ only in surrounding blanks share one entry, and the last one read replaces
    // the others.
    settings.deny[std::string(text::trim(name))] = std::move(texts);
  }
  return settings;
}

Result<LoggingSettings> Config::logging() const {
  LoggingSettings settings;
  // The default log lies beside the configuration file, in a logs folder, and follows it when the
  // file is loaded from another place.
  settings.path = path.parent_path() / "logs/collect.log";
  const JsonObject* logging = object_member(data, "logging");
  if (logging == nullptr) return settings;
  if (const JsonValue* enabled = logging->find("enabled")) {
    if (const bool* b = enabled->as_bool()) settings.enabled = *b;
    if (const std::string* s = enabled->as_string()) {
      std::string word = text::lower_ascii(text::trim(*s));
      // Any other word turns logging on, even an empty one: " Off " gives false, "" gives true. A
      // value that is neither a boolean nor a string leaves the default.
      settings.enabled = !(word == "0" || word == "no" || word == "off" || word == "false");
    }
  }
  std::string configured = trimmed_string(*logging, "path");
  if (configured.empty()) return settings;
  auto expanded = config::expand_home(configured);
  if (!expanded) return fail(expanded.error());
  settings.path = *expanded;
  return settings;
}

std::vector<Shortcut> Config::shortcuts() const {
  std::vector<Shortcut> out;
  const JsonObject* presets = object_member(data, "shortcut");
  if (presets == nullptr) return out;
  for (const auto& [name, value] : *presets) {
    std::string trimmed(text::trim(name));
    const JsonValue* params = value.get("params");
    const JsonValue* args = value.get("args");
    // Both arrays must be present, though params may be empty; a shortcut whose args hold no text
    // is dropped below.
    if (trimmed.empty() || params == nullptr || !params->is_array() || args == nullptr ||
        !args->is_array()) {
      continue;
    }
    Shortcut preset{trimmed, texts_of(*params->as_array()), texts_of(*args->as_array())};
    if (!preset.args.empty()) out.push_back(std::move(preset));
  }
  return out;
}

Status Config::write(const std::optional<AiSettings>& ai, const std::string& output) {
  using Why = config::ChangedMeanwhile::Why;
  // Repaired is refused as well as Invalid: its document was parsed from altered text, not from
  // what the file holds.
  if (state != ConfigState::Valid) {
    return fail("cannot safely update a configuration that is not valid TOML");
  }
  auto target = config::write_target(path);
  if (!target) return fail(target.error());
  // A bare file name has an empty parent, which means the current folder; the folder needs a
  // usable name to be created and locked.
  const std::filesystem::path folder =
      target->parent_path().empty() ? std::filesystem::path(".") : target->parent_path();
  if (auto made = storage::private_files::ensure_directory(folder); !made) return made;
  // Two writers of this program do not compare and rename at once: the
  // second one sees the first one's file.
  const auto lock = config::FolderLock::acquire(folder, kLockWait);

  // The values as loaded. They stay the base in every round, so a change is always judged against
  // what the caller started from.
  const Values base{this->ai(), this->output()};
  const Values ours{ai, output};
  Config next = *this;
  // The first round assumes the file is untouched and sets both parts; combine() narrows this once
  // the file turns out to differ.
  Changes changes{std::optional<std::optional<AiSettings>>(std::in_place, ai), output};
  // None stands for no file, so one that has appeared since loading differs from it and is merged
  // like any other change.
  std::optional<std::string> based_on;
  if (existed) based_on = bytes;
  for (int round = 0; round < kWriteRounds; ++round) {
    auto now = config::read_file_state(*target);
    if (!now) return fail(now.error());
    if (*now != based_on) {
      auto theirs = parsed(path, *now);
      if (!theirs) return fail(theirs.error());
      if (theirs->state != ConfigState::Valid) return fail(changed_meanwhile(Why::NotToml));
      auto combined = combine(base, ours, Values{theirs->ai(), theirs->output()});
      if (!combined) return fail(combined.error());
      // next, changes and based_on must move on together: the edit is valid only for the document
      // it was merged against, and the replacement only for those bytes.
      next = std::move(*theirs);
      changes = std::move(*combined);
      based_on = std::move(*now);
    }
    // Only combine() can leave both parts unset, when this write changed neither value. The object
    // then takes on the other writer's file without writing.
    if (!changes.ai && !changes.output) {  // the file already holds this edit
      *this = std::move(next);
      return {};
    }
    // Edits a copy, because apply() may change one part and then fail, and a lost round must leave
    // next as it was.
    config::TomlDocument document = next.document;
    if (auto s = apply(document, changes); !s) return s;
    auto replaced = config::replace_if_unchanged(*target, based_on, document.text());
    if (!replaced) return fail(replaced.error());
    // False means the file no longer matched based_on. The next round reads it again and merges if
    // it differs.
    if (!*replaced) continue;
    // bytes and data are taken from the document before it is moved. Refreshing them lets a later
    // write() on this object compare against what was just written.
    next.bytes = document.text();
    next.data = config::toml_to_json(document.root());
    next.document = std::move(document);
    next.existed = true;
    *this = std::move(next);
    return {};
  }
  // Reached when every round lost to another change; this object still holds what it held before
  // the call.
  return fail(changed_meanwhile(Why::KeptChanging));
}

// Repaired passes, since its data can be read; only write() and validate_collect() insist on
// Valid.
Status Config::require_valid(Lang lang) const {
  if (state != ConfigState::Invalid) return {};
  return fail(output::i18n::terminal(Msg::CONFIG_PARSE_INVALID, lang,
                                     {{"path", storage::source_io::path_text(path)}}));
}

// Stricter than collect(), which skips what it cannot use. The error text is just the place at
// fault, such as "agent.x.deny", and the first one found ends the check.
Status Config::validate_collect() const {
  if (state != ConfigState::Valid) return fail("TOML");
  const JsonValue* agents = data.get("agent");
  if (agents == nullptr) return {};
  if (!agents->is_object()) return fail("agent");
  for (const auto& [name, value] : *agents->as_object()) {
    std::string field = "agent." + name;
    if (!value.is_object()) return fail(field);
    const JsonValue* deny = value.get("deny");
    // An agent without a deny list is accepted, and so is an empty list, whose loop finds nothing
    // to reject.
    if (deny == nullptr) continue;
    if (!deny->is_array()) return fail(field + ".deny");
    for (const JsonValue& element : *deny->as_array()) {
      const std::string* text = element.as_string();
      // collect() would drop a blank element and turn a number into text; here both are errors, as
      // is a string containing a NUL.
      if (text == nullptr || text::trim(*text).empty() || text->find('\0') != std::string::npos) {
        return fail(field + ".deny");
      }
    }
  }
  return {};
}

namespace config {

std::string ChangedMeanwhile::text() const {
  switch (why_) {
    case Why::Clash:
      return "the configuration file changed while it was being edited, and the change clashes "
             "with this edit: " +
             text::join(fields_, ", ");
    case Why::NotToml:
      return "the configuration file changed while it was being edited and is no longer valid "
             "TOML";
    // Leaves the switch for the return below, so the function has a result on every path.
    case Why::KeptChanging:
      break;
  }
  return "the configuration file kept changing while it was being saved";
}

std::uint64_t read_count(const JsonValue& value, std::uint64_t fallback, bool capped) {
  if (const JsonNumber* n = value.as_number()) {
    // A number written as a float gives the fallback even if its value is whole; strings go on to
    // be read as integers.
    if (n->has_float_text()) return fallback;
  } else if (!value.is_string()) {
    return fallback;
  }
  std::string digits = source_json::integer_number(value).text();
  if (digits.empty() || digits[0] == '-' || digits == "0") return fallback;
  if (digits[0] == '+') digits.erase(0, 1);
  // Drops leading zeros so that length reflects size: "007" becomes "7". For all zeros the search
  // finds nothing, min() limits the erase to the whole string, and the empty result gives the
  // fallback.
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
  static constexpr std::string_view kMax = "18446744073709551615";
  // With no leading zeros, a shorter number is smaller, and numbers of equal length compare as
  // text. 18446744073709551616 has 20 digits like kMax but sorts after it, so it gives the
  // fallback.
  if (digits.empty() || digits.size() > kMax.size() ||
      (digits.size() == kMax.size() && digits > kMax)) {
    return fallback;
  }
  // Cannot overflow, since the digits were compared with the largest 64-bit value above.
  std::uint64_t count = std::strtoull(digits.c_str(), nullptr, 10);
  if (count == 0 || (capped && count > 32)) return fallback;
  return count;
}

JsonValue toml_to_json(const toml::node& node) {
  if (const auto* t = node.as_table()) {
    JsonObject object;
    for (const auto& [key, value] : in_document_order(*t)) {
      // TOML forbids repeating a key within a table, so no insert meets a name already there.
      object.insert(std::string(key->str()), toml_to_json(*value));
    }
    return object;
  }
  if (const auto* a = node.as_array()) {
    JsonArray array;
    array.reserve(a->size());
    for (const auto& element : *a) array.push_back(toml_to_json(element));
    return array;
  }
  if (const auto* s = node.as_string()) return JsonValue(s->get());
  if (const auto* i = node.as_integer()) return JsonValue(static_cast<std::int64_t>(i->get()));
  if (const auto* f = node.as_floating_point()) return JsonValue(source_json::float_(f->get()));
  if (const auto* b = node.as_boolean()) return JsonValue(b->get());
  std::ostringstream text;  // dates and times in TOML notation
  // Only dates and times get this far, since each other kind of node returned above.
  node.visit([&](const auto& v) { text << v; });
  return JsonValue(text.str());
}

// Returns names of problems, empty when the settings are usable. They are field names or special
// names such as "base_url_scheme", which ai_issue_key() looks for.
std::vector<std::string> validate_ai(const std::optional<AiSettings>& ai, bool existed) {
  if (!existed) return {"missing_file"};
  if (!ai) return {"provider", "base_url", "model", "api_key"};
  std::vector<std::string> issues;
  if (ai->provider != "openai" && ai->provider != "anthropic") issues.push_back("provider");
  if (ai->base_url.empty()) issues.push_back("base_url");
  if (ai->model.empty()) issues.push_back("model");
  if (ai->api_key.empty()) issues.push_back("api_key");
  if (ai->base_url.empty()) return issues;
  std::string scheme = text::lower_ascii(ai->base_url.substr(0, ai->base_url.find(':')));
  if (scheme == "https") return issues;
  if (scheme != "http") {
    issues.push_back("base_url_scheme");
    return issues;
  }
  // Plain http matters only when there is a key to send; the empty key has already been listed.
  if (ai->api_key.empty()) return issues;
  auto url = text::url::parse(ai->base_url);
  // An http address that cannot be parsed is treated as remote, so a key over plain http is
  // accepted only for a loopback host.
  if (!url || !text::url::is_loopback_host(url->host)) issues.push_back("base_url_plaintext_key");
  return issues;
}

// Picks one message for a list of problems, the most specific first: {"model", "base_url_scheme"}
// gives the bad scheme message, and plain missing fields fall through to `incomplete`.
Msg ai_issue_key(const std::vector<std::string>& issues, Msg missing, Msg incomplete) {
  auto has = [&](std::string_view name) {
    return std::find(issues.begin(), issues.end(), name) != issues.end();
  };
  if (has("missing_file")) return missing;
  if (has("base_url_scheme")) return Msg::COLLECT_CONFIG_BAD_SCHEME;
  if (has("base_url_plaintext_key")) return Msg::COLLECT_CONFIG_PLAINTEXT_KEY;
  return incomplete;
}

std::string joined_issues(const std::vector<std::string>& issues) {
  return text::join(issues, ",");
}

std::string collect_ai_error(const std::vector<std::string>& issues, Lang lang) {
  const Msg key = ai_issue_key(issues, Msg::COLLECT_CONFIG_MISSING, Msg::COLLECT_CONFIG_INCOMPLETE);
  // The list goes in as one text, such as "model,api_key", and the hint follows on a line of its
  // own whichever message was picked.
  return output::i18n::t(key, lang, {{"fields", joined_issues(issues)}}) + "\n" +
         output::i18n::t(Msg::COLLECT_CONFIG_HINT, lang);
}

}  // namespace config
}  // namespace quarlo
