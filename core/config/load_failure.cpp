/*
 * Turns a failed load into a two-line message: the error's own text first, then advice picked by
 * what caused it. An encoding failure is looked for first, then the error number of a source_io
 * error, and whatever matches neither gets the general advice.
 */
#include "core/config/load_failure.hpp"

#include <cerrno>
#include <filesystem>
#include <string_view>

#include "core/config/config.hpp"
#include "core/error/thrown.hpp"
#include "core/output/i18n.hpp"
#include "core/providers/error.hpp"
#include "core/storage/source_io.hpp"

namespace quarlo::config {
namespace {

// The step for a file the system would not read, by its error number.
struct Cause {
  int code;
  Msg step;
};
constexpr Cause kCauses[] = {
    {ELOOP, Msg::CONFIG_UNREADABLE_LOOP},      {EACCES, Msg::CONFIG_UNREADABLE_DENIED},
    {EPERM, Msg::CONFIG_UNREADABLE_DENIED},    {EISDIR, Msg::CONFIG_UNREADABLE_NOT_FILE},
    {EINVAL, Msg::CONFIG_UNREADABLE_NOT_FILE},
};

Msg step_for(const Error& error) {
  if (error.kind() == "UnicodeDecodeError") return Msg::CONFIG_UNREADABLE_ENCODING;
  if (const auto* file = find_error<storage::source_io::Error>(&error)) {
    for (const Cause& cause : kCauses) {
      // A number outside the table, such as EIO, runs through the loop and ends at
      // CONFIG_UNREADABLE_OTHER.
      if (cause.code == file->code) return cause.step;
    }
  }
  return Msg::CONFIG_UNREADABLE_OTHER;
}

}  // namespace

std::optional<std::string> load_failure(const Error& error, Lang lang) {
  if (is_out_of_memory(&error)) return std::nullopt;
  using output::i18n::terminal;
  std::string text = terminal(Msg::CONFIG_UNREADABLE, lang,
                              {{"error", providers::error::operation_message(error, lang)}});
  text += '\n';
  const auto path = Config::default_path();
  // Comes before step_for because that line names the path, and here there is none.
  if (!path) return text + terminal(Msg::CONFIG_UNREADABLE_NO_HOME, lang);
  return text + terminal(step_for(error), lang, {{"path", storage::source_io::path_text(*path)}});
}

}  // namespace quarlo::config
