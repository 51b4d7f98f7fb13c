/*
 * Rewrites an argument list around one preset: expand finds the option, takes the name and values,
 * then loads the configuration, binds the values to parameter names and passes each template
 * through fill_template. The Variables map is the state the steps share, and the date variables
 * must be added to it before the first template is filled. A failure returns at once, so callers
 * never see a half-expanded list. The result is not scanned again, so a preset that produces
 * "--shortcut" leaves it in place.
 */
#include "app/shortcut/shortcut.hpp"

#include <fmt/format.h>

#include "app/date_input/date_input.hpp"
#include "core/config/expand_home.hpp"
#include "core/config/load_failure.hpp"
#include "core/output/i18n.hpp"
#include "core/storage/source_io.hpp"
#include "core/text/utf8.hpp"
#include "core/text/whitespace.hpp"

namespace quarlo::shortcut {
namespace {

std::unexpected<ErrorPtr> refuse(Msg key, Lang lang,
                                 std::initializer_list<output::i18n::Arg> args = {}) {
  return fail(output::i18n::terminal(key, lang, args));
}

// Replaces "date" by its eight-digit form and adds year, month and year_month.
Status add_date_variables(Variables& variables, Lang lang) {
  // This is a copy, so overwriting "date" below is harmless. A preset without that parameter
  // succeeds here and gains no variables, which makes "{year}" in its templates an unknown name.
  auto given = date_parameter(variables);
  if (!given) return {};
  auto date = date_input::parse_date(*given);
  if (!date) return refuse(Msg::SHORTCUT_DATE_INVALID, lang);
  // For "2026-1-5" this stores date 20260105, year 2026, month 01 and year_month 2026-01,
  // replacing parameters that already have those names.
  variables["date"] = fmt::format("{:04}{:02}{:02}", date->year, date->month, date->day);
  variables["year"] = fmt::format("{:04}", date->year);
  variables["month"] = fmt::format("{:02}", date->month);
  variables["year_month"] = fmt::format("{:04}-{:02}", date->year, date->month);
  return {};
}

}  // namespace

// The pointer refers into `presets`, so it is valid only while the caller keeps that storage
// alive.
const Shortcut* find(std::span<const Shortcut> presets, std::string_view name) {
  for (const Shortcut& preset : presets) {
    if (preset.name == name) return &preset;
  }
  return nullptr;
}

std::optional<std::string> date_parameter(const Variables& variables) {
  auto it = variables.find("date");
  if (it == variables.end()) return std::nullopt;
  return it->second;
}

Result<std::string> fill_template(std::string_view pattern, const Variables& variables, Lang lang) {
  std::string out;
  std::size_t i = 0;
  const std::size_t n = pattern.size();
  while (i < n) {
    const char c = pattern[i];
    // A field consumes its own closing brace further down, so one met here must be the first half
    // of "}}".
    if (c == '}') {
      if (i + 1 >= n || pattern[i + 1] != '}') return refuse(Msg::SHORTCUT_TEMPLATE_INVALID, lang);
      out += '}';
      i += 2;
      continue;
    }
    if (c != '{') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 < n && pattern[i + 1] == '{') {
      out += '{';
      i += 2;
      continue;
    }
    // A field: the name runs to "}" or to ":}".
    std::size_t end = i + 1;
    // Zero means the end of the field is not found yet; a real position is at least i + 2. For
    // "{x:}" at i = 0, `end` stops at 2 and `next` becomes 4, leaving "x" as the name.
    std::size_t next = 0;
    while (next == 0) {
      if (end >= n) return refuse(Msg::SHORTCUT_TEMPLATE_INVALID, lang);
      const char f = pattern[end];
      if (f == '}') {
        next = end + 1;
      } else if (f == ':') {
        if (end + 1 >= n || pattern[end + 1] != '}') {
          return refuse(Msg::SHORTCUT_TEMPLATE_INVALID, lang);
        }
        next = end + 2;
      } else if (f == '{' || f == '!') {
        return refuse(Msg::SHORTCUT_TEMPLATE_INVALID, lang);
      } else {
        ++end;
      }
    }
    std::string_view name = pattern.substr(i + 1, end - i - 1);
    auto value = variables.find(name);
    if (value == variables.end())
      return refuse(Msg::SHORTCUT_UNKNOWN_VARIABLE, lang, {{"name", name}});
    // The value is appended without being scanned, so braces inside it stay literal.
    out += value->second;
    i = next;
  }
  // The finished text is tested, so a "~" that came from a leading variable counts too.
  if (out.starts_with('~')) {
    auto home = config::expand_home(out);
    if (!home) return fail(home.error());
    return storage::source_io::path_text(*home);
  }
  return out;
}

Result<std::vector<std::string>> expand(std::vector<std::string> args, Lang lang) {
  std::size_t at = 0;
  while (at < args.size() && args[at] != "--shortcut") ++at;
  if (at == args.size()) return args;

  const std::size_t name_at = at + 1;
  if (name_at >= args.size() || !text::utf8::is_valid(args[name_at]) ||
      text::trim(args[name_at]).empty()) {
    return refuse(Msg::SHORTCUT_MISSING_NAME, lang);
  }
  const std::string name(text::trim(args[name_at]));
  // One past the last value. An empty argument still counts as a value, while "-1" ends the list
  // like an option.
  std::size_t values_end = name_at + 1;
  while (values_end < args.size() && !text::utf8::lossy(args[values_end]).starts_with('-')) {
    ++values_end;
  }

  auto config = Config::load();
  if (!config) {
    // Without a message from load_failure, the original error is passed on.
    auto said = quarlo::config::load_failure(*config.error(), lang);
    if (!said) return fail(config.error());
    return fail(std::move(*said));
  }
  if (auto valid = config->require_valid(lang); !valid) return fail(valid.error());
  const std::vector<Shortcut> presets = config->shortcuts();
  const Shortcut* preset = find(presets, name);
  if (preset == nullptr) return refuse(Msg::SHORTCUT_NOT_FOUND, lang, {{"name", name}});

  // With "--shortcut pair 1 2 3" the name is at name_at, values_end is name_at + 4, and three
  // values were given. Equality with the parameter count keeps the indexing below in range.
  const std::size_t given = values_end - name_at - 1;
  if (given != preset->params.size()) {
    return refuse(Msg::SHORTCUT_ARGS_MISMATCH, lang,
                  {{"name", name}, {"expected", preset->params.size()}, {"actual", given}});
  }
  Variables variables;
  for (std::size_t k = 0; k < given; ++k) {
    // Assignment lets the later of two equal parameter names win.
    variables[preset->params[k]] = text::utf8::lossy(args[name_at + 1 + k]);
  }
  if (auto dated = add_date_variables(variables, lang); !dated) return fail(dated.error());

  std::vector<std::string> expanded(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(at));
  for (const std::string& pattern : preset->args) {
    auto filled = fill_template(pattern, variables, lang);
    if (!filled) return fail(filled.error());
    expanded.push_back(std::move(*filled));
  }
  for (std::size_t k = values_end; k < args.size(); ++k) expanded.push_back(std::move(args[k]));
  return expanded;
}

}  // namespace quarlo::shortcut
