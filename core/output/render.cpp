/*
 * Renders sessions as text: a head block for one session, and a listing grouped by registration.
 * Both shorten fields by counting characters rather than bytes, and pass the lines built from
 * session fields through safe_line after shortening. The listing flattens the groups into one
 * array, builds the session lines in parallel, then walks the groups again in the same order to
 * put headings between the finished lines. That second walk depends on the array and the groups
 * agreeing in order and number.
 */
#include "core/output/render.hpp"

#include <fmt/format.h>

#include <array>
#include <vector>

#include "core/concurrency/pool.hpp"
#include "core/output/i18n.hpp"
#include "core/output/safe_text.hpp"
#include "core/text/utf8.hpp"
#include "core/text/whitespace.hpp"

namespace quarlo::output::render {

namespace {

namespace utf8 = quarlo::text::utf8;

// The limits count decoded characters and, where truncate applies them, include the three dots.
constexpr std::size_t kValueLimit = 120;
constexpr std::size_t kSubtargetLimit = 48;
constexpr std::size_t kMaxSubtargets = 5;
constexpr std::size_t kTitleLimit = 60;
constexpr std::size_t kLocationLimit = 32;
constexpr std::size_t kModelLimit = 24;
constexpr std::string_view kRuleEq = "============================================================";
constexpr std::string_view kRuleDash =
    "------------------------------------------------------------";
// Guards against a miscounted literal: both rules must be equally wide.
static_assert(kRuleEq.size() == 60 && kRuleDash.size() == 60);

// Byte length of the first `count` characters of `text` (all of it when it
// has fewer), and whether characters remain after them.
std::size_t prefix_bytes(std::string_view text, std::size_t count, bool& more) {
  std::size_t pos = 0;
  // Each call moves pos past one whole character, so a cut never splits a multi-byte sequence. For
  // "éab" and a count of 2 the result is 3 bytes, with more set.
  for (std::size_t seen = 0; seen < count && pos < text.size(); ++seen) utf8::next(text, pos);
  more = pos < text.size();
  return pos;
}

std::string message_count(const Session& session, Lang lang) {
  // An absent count differs from zero: zero is printed as "0", absence as the translated text for
  // unknown.
  if (session.message_count) return fmt::format("{}", *session.message_count);
  return i18n::t(Msg::MESSAGE_COUNT_UNKNOWN, lang);
}

// The last two ordinary components of the trimmed location, joined by "/".
std::string short_location(std::string_view location) {
  std::vector<std::string_view> kept;
  std::size_t start = 0;
  // The bound is inclusive so that the piece after the last slash is handled; end is then the
  // size, and start passes it to finish the loop. "/srv/data/./app" keeps "srv", "data" and "app",
  // and gives "data/app".
  while (start <= location.size()) {
    std::size_t end = location.find('/', start);
    if (end == std::string_view::npos) end = location.size();
    const std::string_view piece = location.substr(start, end - start);
    if (!piece.empty() && piece != ".") kept.push_back(piece);
    start = end + 1;
  }
  // A location made only of slashes and dots, such as "/", has no component to keep and is shown
  // itself.
  if (kept.empty()) return truncate(location, kLocationLimit);
  std::string joined;
  if (kept.size() >= 2) {
    joined.append(kept[kept.size() - 2]);
    joined.push_back('/');
  }
  joined.append(kept.back());
  return truncate(joined, kLocationLimit);
}

}  // namespace

std::string truncate(std::string_view text, std::size_t n) {
  const std::string_view trimmed = text::trim(text);
  bool more = false;
  // Only the flag matters in this first pass: a text that fits exactly must not lose three
  // characters to the dots.
  prefix_bytes(trimmed, n, more);
  if (!more) return std::string(trimmed);
  // With n of 120 this keeps 117 characters and adds three dots. The size is unsigned, so n - 3
  // would wrap for an n below 3; such a limit keeps nothing and gives just the dots.
  const std::size_t keep = prefix_bytes(trimmed, n < 3 ? 0 : n - 3, more);
  // Trimmed again because the cut may fall right after a space, which would leave a gap before the
  // dots.
  std::string out(text::trim(trimmed.substr(0, keep)));
  out += "...";
  return out;
}

std::string head(std::string_view uri, const Session& session, std::string_view agent, Lang lang) {
  std::string subtargets;
  std::size_t shown = 0;
  for (const std::string& subtarget : session.subtargets) {
    if (shown == kMaxSubtargets) break;
    // A blank subtarget is skipped before the counter moves, so it uses up none of the five places
    // and leaves no stray comma.
    if (text::trim(subtarget).empty()) continue;
    if (shown++ > 0) subtargets += ", ";
    subtargets += truncate(subtarget, kSubtargetLimit);
  }
  static constexpr std::string_view kTime = "%Y-%m-%d %H:%M:%S %Z";
  const std::array<std::pair<std::string_view, std::string>, 9> rows = {{
      {"URI", truncate(uri, kValueLimit)},
      {"Agent", truncate(agent, kValueLimit)},
      {"Title", truncate(session.title, kValueLimit)},
      {"Created", truncate(session.created.format_local(kTime), kValueLimit)},
      {"Updated", truncate(session.updated.format_local(kTime), kValueLimit)},
      {"CWD/Project", truncate(session.display_location(), kValueLimit)},
      {"Model", truncate(session.model, kValueLimit)},
      {"Message Count", truncate(message_count(session, lang), kValueLimit)},
      {"Subtargets", std::move(subtargets)},
  }};
  std::string out = "# Session Head\n\n";
  for (const auto& [label, value] : rows) {
    out += "- ";
    out += label;
    out += ": ";
    // Values were trimmed when shortened, so a field of blanks is empty here and shows as a dash,
    // which keeps every row present.
    out += value.empty() ? std::string("-") : safe_line(value);
    out += '\n';
  }
  return out;
}

std::string list_banner() {
  std::string out = "🚀 Zaver Arideva Rozuvivu\n\n";
  out += kRuleEq;
  out += "\n\n";
  return out;
}

std::string formatted_title(const Session& session) {
  bool more = false;
  // Unlike truncate, this keeps the full 60 characters and adds the dots on top, so a long title
  // takes 63 before its date.
  const std::size_t keep = prefix_bytes(session.title, kTitleLimit, more);
  std::string line(session.title.substr(0, keep));
  if (more) line += "...";
  line += " (";
  line += session.created.format_local("%Y-%m-%d %H:%M");
  line += ')';
  return safe_line(line);
}

std::string metadata_summary(const Session& session, std::string_view scheme, Lang lang) {
  std::vector<std::string> items;
  const std::string location = session.display_location();
  // A view into location, which must therefore stay a named local rather than a temporary.
  const std::string_view trimmed_location = text::trim(location);
  if (!trimmed_location.empty()) items.push_back("cwd=" + short_location(trimmed_location));
  if (!text::trim(session.model).empty()) {
    items.push_back("model=" + truncate(session.model, kModelLimit));
  }
  // Count, update time and URI are always listed, while a blank location or model drops out
  // together with its label.
  items.push_back("msgs=" + message_count(session, lang));
  items.push_back("updated=" + session.updated.format_local("%Y-%m-%d %H:%M"));
  items.push_back(fmt::format("uri={}://{}", scheme, session.id));
  return safe_line(fmt::format("{}", fmt::join(items, " | ")));
}

std::string list(std::span<const SessionGroup> groups, std::optional<std::string_view> query,
                 std::int64_t days, bool show_metadata, Lang lang) {
  std::string out = list_banner();
  if (query) {
    out += i18n::t(Msg::LIST_HEADER_FILTERED, lang, {{"days", days}, {"query", *query}});
  } else {
    out += i18n::t(Msg::LIST_HEADER, lang, {{"days", days}});
  }
  out += '\n';
  out += kRuleDash;
  out += '\n';
  // Each session's lines depend on that session alone: they are built on
  // several threads (a long listing spends most of its rendering here) and
  // joined in order.
  struct Item {
    // Points into the caller's groups, as does the scheme view, so items copies no session and is
    // valid only while the groups are.
    const Session* session;
    std::string_view scheme;
  };
  std::vector<Item> items;
  for (const SessionGroup& group : groups) {
    for (const Session& session : group.sessions) {
      items.push_back({&session, group.registration->scheme});
    }
  }
  // Sized before the threads start: each task writes only the element of its own index, so no lock
  // is needed and nothing is reallocated under a running task.
  std::vector<std::string> lines(items.size());
  concurrency::rethrow_first(concurrency::for_each(items.size(), [&](std::size_t i) {
    const Session& session = *items[i].session;
    std::string& line = lines[i];
    line = "   • ";
    line += formatted_title(session);
    if (show_metadata) {
      line += "\n     ";
      line += metadata_summary(session, items[i].scheme, lang);
    } else {
      line += ' ';
      line += safe_line(fmt::format("{}://{}", items[i].scheme, session.id));
    }
    line += '\n';
  }));
  std::size_t next = 0;
  for (const SessionGroup& group : groups) {
    const Registration& registration = *group.registration;
    out += fmt::format("\n📁 {} ({} {})\n", registration.display_name, group.sessions.size(),
                       i18n::t(Msg::SESSION_COUNT_SUFFIX, lang));
    for (std::size_t end = next + group.sessions.size(); next < end; ++next) out += lines[next];
    // An empty group keeps its heading, with a count of 0, and gets a sentence in place of session
    // lines.
    if (group.sessions.empty()) {
      out += i18n::t(Msg::NO_SESSIONS_IN_DAYS, lang, {{"days", days}}) + '\n';
    }
  }
  out += '\n';
  out += kRuleEq;
  out += '\n';
  out += i18n::t(Msg::HINT_INTERACTIVE, lang);
  out += "\n\n";
  return out;
}

}  // namespace quarlo::output::render
