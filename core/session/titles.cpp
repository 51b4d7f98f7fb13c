/*
 * Reduces free text and paths to short one-line labels. project_name_of turns a JSON value into
 * text, project_name picks the last component of that path, and clean_title collapses its white
 * space and cuts it, so titles and project names share one length limit.
 */
#include "core/session/titles.hpp"

#include <vector>

#include "core/source_json/display.hpp"
#include "core/text/utf8.hpp"
#include "core/text/whitespace.hpp"

namespace quarlo::session {

namespace {

constexpr std::size_t kTitleLimit = 100;

}  // namespace

std::optional<std::string> clean_title(std::string_view text) {
  std::string out;
  std::size_t chars = 0;
  bool pending_space = false;
  for (std::size_t i = 0; i < text.size() && chars < kTitleLimit;) {
    // An invalid sequence decodes as U+FFFD, which is never white space.
    const text::utf8::Decoded c = text::utf8::decode(text, i);
    if (text::is_white_space(c.value)) {
      // A run is only noted here and written before the next visible character, so leading and
      // trailing runs leave nothing.
      pending_space = !out.empty();
    } else {
      if (pending_space) {
        out += ' ';
        pending_space = false;
        // The space counts too: after 99 characters it becomes the hundredth and the title ends
        // with it.
        if (++chars == kTitleLimit) break;
      }
      out.append(text.substr(i, c.length));
      ++chars;
    }
    i += c.length;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> project_name(std::string_view path) {
  std::string_view rest = text::trim(path);
  while (!rest.empty() && (rest.back() == '/' || rest.back() == '\\')) rest.remove_suffix(1);
  std::string_view last;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view piece = rest.substr(0, slash);
    if (!piece.empty() && piece != ".") last = piece;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  // "a/./" gives "a", but "a/.." gives none because ".." is not resolved.
  if (last.empty() || last == "..") return std::nullopt;
  return clean_title(last);
}

std::optional<std::string> project_name_of(const JsonValue& value) {
  // Without this check null would be labelled with its display text, "None".
  if (value.is_null()) return std::nullopt;
  if (const std::string* text = value.as_string()) return project_name(*text);
  return project_name(source_json::string(value));
}

}  // namespace quarlo::session
