/*
 * Shows the configuration or changes it through a wizard that saves what the user confirms. The
 * file is loaded first, so a load failure or an unknown action ends the command before any
 * question, and viewing a file that does not exist can lead into the wizard. The wizard gathers
 * its answers in memory, prints a summary and asks for confirmation before Config::write, the one
 * step here that changes the file. A true result means shown or saved, false means the command
 * ended without that, and an error is left to the caller.
 */
#include "app/workflows/config.hpp"

#include <algorithm>
#include <iterator>
#include <system_error>
#include <utility>
#include <vector>

#include "app/terminal/tui.hpp"
#include "core/config/config_file.hpp"
#include "core/config/load_failure.hpp"
#include "core/output/i18n.hpp"
#include "core/output/safe_text.hpp"
#include "core/providers/error.hpp"
#include "core/source_json/display.hpp"
#include "core/storage/source_io.hpp"
#include "core/text/lower.hpp"
#include "core/text/utf8.hpp"
#include "core/text/whitespace.hpp"

namespace quarlo::workflows::config {
namespace {

// What a wizard step gave: a value, or the user cancelled.
template <class T>
using Step = Result<std::optional<T>>;

std::string lowered(std::string_view text) { return text::lower_ascii(text); }

// Puts the strings, in their order, into a JSON array so that source_json::repr formats the whole
// list at once.
std::string strings_repr(const std::vector<std::string>& items) {
  JsonArray array;
  for (const auto& item : items) array.emplace_back(item);
  return source_json::repr(JsonValue(std::move(array)));
}

// The edit wizard. The mode (screen prompts or line prompts) is fixed when
// it starts.
class Wizard {
 public:
  // Holds references, so config, out and input must outlive the wizard.
  Wizard(Config& config, Lang lang, io::Sink& out, terminal::LineInput& input)
      : config_(config), lang_(lang), out_(out), input_(input), screen_(input.screen()) {}

  Result<bool> run();

 private:
  Step<std::string> provider(const std::string& fallback);
  // The answer, and whether the prompt had to cut it to the line limit (then
  // it is not what the user gave, and is refused).
  Step<terminal::tui::Typed> field(Msg key, const std::string& fallback, bool secret);
  Result<bool> confirm();
  // Gives the result that run returns when the user backs out; run also uses it when there turns
  // out to be nothing to save.
  Result<bool> cancelled() {
    out_.line(output::i18n::t(Msg::CONFIG_CANCELLED, lang_));
    return false;
  }
  std::string path_text() const { return storage::source_io::path_text(config_.path); }

  Config& config_;
  Lang lang_;
  io::Sink& out_;
  terminal::LineInput& input_;
  const bool screen_;  // full-screen prompts, else line prompts
};

// Gives "openai" or "anthropic" for an explicit choice. An empty optional means cancelled, which
// run tells apart from a failed prompt.
Step<std::string> Wizard::provider(const std::string& fallback) {
  using Answer = std::optional<std::string>;
  if (screen_) {
    // The screen prompt is not given out_, so text still buffered there has to go out before the
    // prompt appears.
    if (auto f = out_.flush(); !f) return fail(f.error());
    // The order of these items is tied to the preselected index and to the index test on the
    // answer: 0 is OpenAI and 1 is Anthropic. A new or moved item needs both changed.
    const terminal::SelectItem items[] = {{"OpenAI", "", ""}, {"Anthropic", "", ""}};
    auto chosen =
        terminal::tui::select(output::i18n::t(Msg::CONFIG_SELECT_PROVIDER, lang_), items,
                              terminal::SelectMode::Single, fallback == "anthropic" ? 1 : 0, lang_);
    if (!chosen) return fail(chosen.error());
    // Both no answer and an empty selection count as cancelled; the second test also guards the
    // [0] below.
    if (!*chosen || (*chosen)->empty()) return Answer();
    return Answer((**chosen)[0] == 0 ? "openai" : "anthropic");
  }
  std::string text =
      output::i18n::t(Msg::CONFIG_SELECT_PROVIDER, lang_) + "\n1. OpenAI\n2. Anthropic\n";
  out_.write(text);
  auto answer = prompt_line(output::i18n::t(Msg::CONFIG_INPUT_PROMPT, lang_), out_, input_);
  if (!answer) return fail(answer.error());
  // Only pressing Enter reaches the fallback, which is returned as stored, even if it is neither
  // of the two listed names. An answer other than 1 or 2 cancels the wizard instead of asking
  // again.
  if (answer->empty()) return Answer(fallback);
  if (*answer == "1") return Answer("openai");
  if (*answer == "2") return Answer("anthropic");
  return Answer();
}

// Asks for one setting in one of three ways: a screen prompt, a hidden line for a secret on a
// terminal, or a plain line through prompt_line. In both line forms a blank answer keeps the
// stored value, so a value cannot be emptied there.
Step<terminal::tui::Typed> Wizard::field(Msg key, const std::string& fallback, bool secret) {
  using Given = std::optional<terminal::tui::Typed>;
  if (screen_) {
    if (auto f = out_.flush(); !f) return fail(f.error());
    // Unchanged text keeps the stored value, even where the shown one was
    // made safe or cut.
    std::string initial = secret ? fallback : output::render::safe_line(fallback);
    // The two renderings differ only when safe_line shortened the value, which the prompt is then
    // told. A secret is passed in unrendered, so the mark stays false for it.
    const bool initial_cut = !secret && initial != output::render::safe_line_whole(fallback);
    auto typed =
        terminal::tui::input(output::i18n::t(key, lang_), initial, initial_cut, secret, lang_);
    if (!typed) return fail(typed.error());
    if (!*typed) return Given();
    if ((*typed)->text == initial) return Given(terminal::tui::Typed{fallback});
    // Changed text keeps its cut mark, which run checks before accepting the answer.
    return Given(std::move(**typed));
  }
  // The key's shown ends are made safe too: a stored key may hold
  // control bytes.
  std::string shown = output::render::safe_line(secret ? mask_api_key(fallback) : fallback);
  std::string prompt = output::i18n::t(key, lang_) + " [" + shown + "]: ";
  // Hidden typing needs a terminal; a key that arrives from a pipe is read as an ordinary line
  // further down.
  if (secret && input_.input_is_terminal()) {
    if (auto f = out_.flush(); !f) return fail(f.error());
    auto typed = terminal::tui::hidden_input(prompt);
    if (!typed) return fail(typed.error());
    if (!*typed) return Given();
    // This path bypasses prompt_line, so the trimming is done here; a key of blanks alone then
    // counts as empty and keeps the stored one.
    std::string key_text(text::trim(**typed));
    return Given(terminal::tui::Typed{key_text.empty() ? fallback : key_text});
  }
  auto answer = prompt_line(prompt, out_, input_);
  if (!answer) return fail(answer.error());
  return Given(terminal::tui::Typed{answer->empty() ? fallback : *answer});
}

// On a screen the prompt's own answer or error is handed back. With line prompts only "y" or
// "yes", in either case of letters, agrees, so "Y" saves while Enter declines.
Result<bool> Wizard::confirm() {
  if (screen_) {
    if (auto f = out_.flush(); !f) return fail(f.error());
    return terminal::tui::confirm(output::i18n::t(Msg::CONFIG_CONFIRM_WRITE, lang_), true, lang_);
  }
  auto answer =
      prompt_line(output::i18n::t(Msg::CONFIG_CONFIRM_WRITE, lang_) + " (y/N): ", out_, input_);
  if (!answer) return fail(answer.error());
  std::string lower = lowered(*answer);
  return lower == "y" || lower == "yes";
}

// The file changed while the wizard ran and this edit could not be made on
// the new text: nothing was written.
Result<bool> changed_meanwhile(const quarlo::config::ChangedMeanwhile& changed,
                               const std::string& shown_path, Lang lang, io::Sink& out) {
  using Why = quarlo::config::ChangedMeanwhile::Why;
  // Pairs each reason with its message. A new reason needs a row here, because the lookup below
  // uses the entry it finds directly.
  static constexpr std::pair<Why, Msg> kMessages[] = {
      {Why::Clash, Msg::CONFIG_CHANGED_MEANWHILE},
      {Why::NotToml, Msg::CONFIG_CHANGED_INVALID},
      {Why::KeptChanging, Msg::CONFIG_KEPT_CHANGING},
  };
  const auto* entry = std::find_if(std::begin(kMessages), std::end(kMessages),
                                   [&](const auto& m) { return m.first == changed.why(); });
  std::string fields;
  // Joins the names with a separator before each one but the first, as in "ai.model, ai.api_key";
  // with no fields the text stays empty.
  for (const auto& field : changed.fields()) fields += (fields.empty() ? "" : ", ") + field;
  out.line(output::i18n::terminal(entry->second, lang, {{"path", shown_path}, {"fields", fields}}));
  return false;
}

// Another writer's save could not stay at the file's name and was kept
// under another name, which is shown, and flushed while `kept` still holds
// back a signal that came during the save.
Result<bool> kept_aside(const quarlo::config::KeptAside& kept, const std::string& shown_path,
                        Lang lang, io::Sink& out) {
  const output::i18n::Arg path{"path", shown_path};
  const output::i18n::Arg kept_path{"kept", storage::source_io::path_text(kept.kept())};
  // Zero means there is no system error to quote; otherwise the number is turned into its text and
  // added to the message as the reason.
  if (kept.errnum() == 0) {
    out.line(output::i18n::terminal(Msg::CONFIG_KEPT_ASIDE, lang, {path, kept_path}));
  } else {
    const std::string reason = std::generic_category().message(kept.errnum());
    out.line(output::i18n::terminal(Msg::CONFIG_NOT_PUT_BACK, lang,
                                    {path, kept_path, {"reason", reason}}));
  }
  // A failed flush replaces the handled result with an error, since the user may not have seen
  // where the other save went.
  if (auto flushed = out.flush(); !flushed) return fail(flushed.error());
  return false;
}

// Goes from the state check through the prompts, the summary and the confirmation to the write.
// Each return before config_.write leaves the file as it was.
Result<bool> Wizard::run() {
  // Refused before the first question, so the user does not answer prompts for a file that cannot
  // be edited.
  if (config_.state != ConfigState::Valid) {
    auto text = output::i18n::terminal(Msg::CONFIG_EDIT_REQUIRES_VALID_TOML, lang_,
                                       {{"path", path_text()}});
    out_.line(text);
    return false;
  }
  const std::optional<AiSettings> stored = config_.ai();
  // Without stored settings the wizard starts from "openai" and empty texts. This is only a source
  // of defaults; whether settings existed is still read from stored.
  const AiSettings defaults = stored.value_or(AiSettings{"openai", "", "", ""});
  const std::string stored_output = config_.output();

  auto provider_choice = provider(defaults.provider);
  if (!provider_choice) return fail(provider_choice.error());
  if (!*provider_choice) return cancelled();

  struct Field {
    Msg key;
    std::string_view name;  // as messages name it
    // Refers into defaults or stored_output, so both must stay alive and unchanged while the
    // fields are asked.
    const std::string& fallback;
    bool secret;
  };
  // The order is fixed by the code below, which reads the answers by position: values[0] is the
  // base URL, values[1] the model, values[2] the key and values[3] the export folder.
  const Field fields[] = {{Msg::CONFIG_INPUT_BASE_URL, "ai.base_url", defaults.base_url, false},
                          {Msg::CONFIG_INPUT_MODEL, "ai.model", defaults.model, false},
                          {Msg::CONFIG_INPUT_API_KEY, "ai.api_key", defaults.api_key, true},
                          {Msg::CONFIG_INPUT_EXPORT_OUTPUT, "export.output", stored_output, false}};
  std::vector<std::string> values;
  for (const Field& f : fields) {
    auto value = field(f.key, f.fallback, f.secret);
    if (!value) return fail(value.error());
    if (!*value) return cancelled();
    // A cut answer is not the one given; and the file is UTF-8 text: an
    // answer that is not cannot be saved.
    if ((*value)->cut) {
      out_.line(output::i18n::terminal(Msg::CONFIG_ANSWER_CUT, lang_, {{"field", f.name}}));
      return false;
    }
    if (!text::utf8::is_valid((*value)->text)) {
      out_.line(output::i18n::terminal(Msg::CONFIG_ANSWER_NOT_UTF8, lang_, {{"field", f.name}}));
      return false;
    }
    values.push_back(std::move((*value)->text));
  }

  std::optional<AiSettings> ai;
  // A chosen provider alone does not create AI settings. With none stored and the first three
  // answers empty, ai stays absent, so a user can set just the export folder without failing the
  // AI checks.
  if (stored || !values[0].empty() || !values[1].empty() || !values[2].empty()) {
    auto trimmed = [](const std::string& s) { return std::string(text::trim(s)); };
    ai = AiSettings{trimmed(**provider_choice), trimmed(values[0]), trimmed(values[1]),
                    trimmed(values[2])};
  }
  const std::string new_output(text::trim(values[3]));

  out_.line(output::i18n::t(Msg::CONFIG_CONFIRM_TITLE, lang_));
  print_ai_summary(ai, new_output, lang_, out_);
  auto yes = confirm();
  if (!yes) return fail(yes.error());
  if (!*yes) return cancelled();

  // With no AI settings and the same export folder there is nothing to write, so even a confirmed
  // run ends as cancelled. When ai is present the write goes ahead, changed or not.
  if (!ai && new_output == stored_output) return cancelled();
  if (ai) {
    // Runs after the confirmation but before the write, so settings with a reported issue never
    // reach the file; the message names all reported fields together.
    auto issues = quarlo::config::validate_ai(ai, true);
    if (!issues.empty()) {
      std::string names;
      for (const auto& issue : issues) names += (names.empty() ? "" : ", ") + issue;
      auto text = output::i18n::terminal(Msg::CONFIG_INVALID_FIELDS, lang_, {{"fields", names}});
      out_.line(text);
      return false;
    }
  }
  // write_failure either explains the failure and gives false or passes the error on; both skip
  // the saved message.
  if (auto s = config_.write(ai, new_output); !s) {
    return write_failure(s.error(), config_.path, lang_, out_);
  }
  auto saved = output::i18n::terminal(Msg::CONFIG_SAVED, lang_, {{"path", path_text()}});
  out_.line(saved);
  return true;
}

// Prints the title and the AI summary first, then gathers the other settings into one text for a
// single write.
Result<bool> view(Config& config, Lang lang, io::Sink& out) {
  std::string path = storage::source_io::path_text(config.path);
  auto title = output::i18n::terminal(Msg::CONFIG_VIEW_TITLE, lang, {{"path", path}});
  out.line(title);
  std::string configured = config.output();
  // Replaces an empty folder for display only; the configuration itself is not changed.
  if (configured.empty()) configured = "./sessions (default)";
  print_ai_summary(config.ai(), configured, lang, out);

  CollectSettings collect = config.collect();
  auto logging = config.logging();
  // The title and summary have already been written to out when this error is returned.
  if (!logging) return fail(logging.error());
  std::vector<Shortcut> shortcuts = config.shortcuts();
  std::string text;
  text += "  collect.summary_concurrency: " + std::to_string(collect.summary_concurrency) + "\n";
  text += "  collect.summary_timeout_seconds: " + std::to_string(collect.summary_timeout_seconds) +
          "\n";
  text += std::string("  logging.enabled: ") + (logging->enabled ? "True" : "False") + "\n";
  text +=
      "  logging.path: " + output::render::safe_line(storage::source_io::path_text(logging->path)) +
      "\n";
  text += "  shortcuts.count: " + std::to_string(shortcuts.size()) + "\n";
  for (const Shortcut& shortcut : shortcuts) {
    // The whole line is made safe at once, since names, params and args all come from the file;
    // the line feed is added afterwards so that it stays outside that treatment.
    text += output::render::safe_line("  shortcut." + shortcut.name +
                                      ": params=" + strings_repr(shortcut.params) +
                                      " args=" + strings_repr(shortcut.args)) +
            "\n";
  }
  out.write(text);
  return true;
}

}  // namespace

// Tests for the three explained failures by type, and the first match decides. An error that
// matches none is returned unchanged, with nothing written to out.
Result<bool> write_failure(const ErrorPtr& error, const std::filesystem::path& path, Lang lang,
                           io::Sink& out) {
  const std::string shown = storage::source_io::path_text(path);
  if (const auto* changed = find_error<quarlo::config::ChangedMeanwhile>(error.get())) {
    return changed_meanwhile(*changed, shown, lang, out);
  }
  // The pointer refers into error, which the caller keeps alive until kept_aside has flushed its
  // message.
  if (const auto* kept = find_error<quarlo::config::KeptAside>(error.get())) {
    return kept_aside(*kept, shown, lang, out);
  }
  if (find_error<quarlo::config::CannotEdit>(error.get()) != nullptr) {
    out.line(output::i18n::terminal(Msg::CONFIG_EDIT_UNSUPPORTED, lang, {{"path", shown}}));
    return false;
  }
  return fail(error);
}

// Flushes because the prompt has no line feed and could otherwise stay in the buffer while the
// program waits for input.
Result<std::string> prompt_line(std::string_view prompt, io::Sink& out,
                                terminal::LineInput& input) {
  out.write(prompt);
  if (auto s = out.flush(); !s) return fail(s.error());
  auto read = input.read_line();
  if (!read) return fail(read.error());
  // An absent line is end of input, while an empty line is a valid empty answer, which callers
  // read as the default or as no.
  if (!*read) return fail(ProviderError::cause("EOFError", "EOF when reading a line"));
  return std::string(text::trim(**read));
}

// Records the byte offset at which each character starts, so that counting and cutting follow
// characters and a multi-byte one is never split.
std::string mask_api_key(std::string_view key) {
  std::vector<std::size_t> starts;
  for (std::size_t at = 0; at < key.size(); at = text::utf8::char_end(key, at)) {
    starts.push_back(at);
  }
  const std::size_t n = starts.size();
  // Up to six characters the two shown ends would meet and reveal the whole key. Returning here
  // also keeps n - 6 from wrapping below zero.
  if (n <= 6) return std::string(n, '*');
  // For "abcdefg" n is 7: the bytes before starts[3] give "abc", n - 6 gives one star, and the
  // bytes from starts[4] give "efg".
  return std::string(key.substr(0, starts[3])) + std::string(n - 6, '*') +
         std::string(key.substr(starts[n - 3]));
}

// Masks the key itself, so callers pass the settings with the real key.
Status print_ai_summary(const std::optional<AiSettings>& ai, std::string_view output, Lang lang,
                        io::Sink& out) {
  AiSettings shown = ai.value_or(AiSettings{});
  const std::pair<Msg, output::i18n::Arg> lines[] = {
      {Msg::CONFIG_CONFIRM_PROVIDER, {"provider", shown.provider}},
      {Msg::CONFIG_CONFIRM_BASE_URL, {"base_url", shown.base_url}},
      {Msg::CONFIG_CONFIRM_MODEL, {"model", shown.model}},
      {Msg::CONFIG_CONFIRM_API_KEY, {"api_key", mask_api_key(shown.api_key)}},
      {Msg::CONFIG_CONFIRM_EXPORT_OUTPUT, {"output", output}},
  };
  for (const auto& [key, arg] : lines) out.line(output::i18n::terminal(key, lang, {arg}));
  return out.status();
}

Result<bool> run(std::string_view action, Lang lang, io::Sink& out, terminal::LineInput& input) {
  auto config = Config::load();
  if (!config) {
    // A load failure that has a text for the user is printed and ends as false; one without is
    // returned as the error.
    auto said = quarlo::config::load_failure(*config.error(), lang);
    if (!said) return fail(config.error());
    out.line(*said);
    return false;
  }
  if (action != "view" && action != "edit") {
    auto text = output::i18n::terminal(Msg::CONFIG_ACTION_INVALID, lang, {{"action", action}});
    out.line(text);
    return false;
  }
  if (action == "view") {
    if (config->existed) return view(*config, lang, out);
    auto text = output::i18n::terminal(Msg::CONFIG_NOT_FOUND, lang,
                                       {{"path", storage::source_io::path_text(config->path)}});
    out.line(text);
    auto answer =
        prompt_line(output::i18n::t(Msg::CONFIG_PROMPT_CREATE, lang) + " (y/N): ", out, input);
    if (!answer) return fail(answer.error());
    std::string lower = lowered(*answer);
    // Only "y" or "yes" goes on to the wizard; Enter or other text declines.
    if (lower != "y" && lower != "yes") return false;
  }
  return Wizard(*config, lang, out, input).run();
}

}  // namespace quarlo::workflows::config
