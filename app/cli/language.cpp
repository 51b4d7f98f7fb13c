/*
 * Picks the UI language from the raw arguments and the environment, before the real parser has
 * run. detect_language scans for --lang and falls back to the locale found by first_locale;
 * locale_language_literal uses the locale alone and compares case exactly. The environment is
 * reached through an EnvLookup, so callers can substitute their own.
 */
#include "app/cli/language.hpp"

#include <cstdlib>

#include "core/output/safe_text.hpp"
#include "core/text/lower.hpp"

namespace quarlo::cli {
namespace {

constexpr const char* kLocaleVariables[] = {"LC_ALL", "LC_MESSAGES", "LANG"};

std::optional<std::string> first_locale(const EnvLookup& env) {
  for (const char* name : kLocaleVariables) {
    auto value = env(name);
    if (!value || value->empty()) continue;
    // A value that the lossy conversion changes is not valid UTF-8; it is passed over and the next
    // variable gets its turn.
    if (output::render::lossy_utf8(*value) != *value) continue;
    return value;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> process_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

Lang language_named(std::string_view value) { return value == "zh" ? Lang::zh : Lang::en; }

Lang detect_language(std::span<const std::string> args, const EnvLookup& env) {
  // Going backwards makes the last option win. The test decrements the unsigned index after
  // comparing, so index 0 is still visited and the loop ends without wrapping.
  for (size_t i = args.size(); i-- > 0;) {
    const std::string& arg = args[i];
    if (arg == "--lang") {
      if (i + 1 < args.size()) return language_named(output::render::lossy_utf8(args[i + 1]));
      // A trailing --lang has no value, so an earlier --lang or the locale decides.
      continue;
    }
    if (arg.starts_with("--lang=") && output::render::lossy_utf8(arg) == arg) {
      return language_named(std::string_view(arg).substr(7));
    }
  }
  auto locale = first_locale(env);
  return locale && text::lower_unicode(*locale).starts_with("zh") ? Lang::zh : Lang::en;
}

Lang locale_language_literal(const EnvLookup& env) {
  auto locale = first_locale(env);
  return locale && locale->starts_with("zh") ? Lang::zh : Lang::en;
}

}  // namespace quarlo::cli
