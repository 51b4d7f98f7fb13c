/*
 * Walks the arguments once and copies each to the output, either untouched or decoded and renamed.
 * Three flags carry state forward: whether options have ended, whether the next element is a
 * value, and whether it is a shortcut name.
 */
#include "app/command/normalize.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "core/output/safe_text.hpp"
#include "core/text/utf8.hpp"

namespace quarlo::command {
namespace {

constexpr std::pair<std::string_view, std::string_view> kRenames[] = {
    {"-v", "--version"},           {"-days", "--days"},     {"-query", "--query"},
    {"-since", "--since"},         {"-until", "--until"},   {"-format", "--format"},
    {"-output", "--output"},       {"-config", "--config"}, {"-summary", "--summary"},
    {"-page-size", "--page-size"},
};

// Searched after renaming, so -days is found as --days. A value-taking option left out of this
// table would have its value decoded and perhaps renamed.
constexpr std::string_view kValueNames[] = {
    "-d",       "-q",       "-p",       "--days",      "--lang",
    "--save",   "--query",  "--since",  "--until",     "--format",
    "--output", "--search", "--config", "--page-size", "--collect-mode",
};

}  // namespace

std::vector<std::string> normalize_args(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  out.reserve(args.size());
  bool options_ended = false;
  bool next_is_value = false;
  bool next_is_shortcut_name = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Read and cleared in one step, so the mark covers just the element after --shortcut.
    const bool shortcut_name = std::exchange(next_is_shortcut_name, false);
    if (i == 0 || options_ended) {
      out.push_back(arg);
      continue;
    }
    // Precedes the "--" test: in `--query -- -days` the "--" is a value and -days is still
    // renamed.
    if (next_is_value) {
      next_is_value = false;
      out.push_back(arg);
      continue;
    }
    // A shortcut name that is not UTF-8 reaches the expansion as typed, which
    // refuses it; decoded, it would name a preset with U+FFFD in its name.
    if (shortcut_name && !text::utf8::is_valid(arg)) {
      out.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      out.push_back(arg);
      continue;
    }
    std::string text = output::render::lossy_utf8(arg);
    size_t eq = text.find('=');
    std::string name = text.substr(0, eq);
    for (const auto& [written, becomes] : kRenames) {
      if (name == written) name = becomes;
    }
    // An inline value is complete, so -days=3 becomes --days=3 and the next element is treated as
    // an option again.
    if (eq != std::string::npos) {
      out.push_back(name + text.substr(eq));
      continue;
    }
    next_is_value = std::ranges::find(kValueNames, name) != std::end(kValueNames);
    next_is_shortcut_name = name == "--shortcut";
    out.push_back(std::move(name));
  }
  return out;
}

}  // namespace quarlo::command
