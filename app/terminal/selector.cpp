/*
 * Lets the user choose one agent or several sessions, through the full-screen prompt when
 * input.screen() holds and otherwise through a numbered list and one typed line. In the line form
 * write_numbered prints the list, read_line takes the answer, and is_all and parse_number
 * interpret it. Typed numbers start at 1 and follow the display order; session_list keeps the
 * table that leads back to positions in the caller's sequence. I/O and prompt errors come back as
 * a failed Result, while a cancelled or unusable answer is a success with an empty choice.
 */
#include "app/terminal/selector.hpp"

#include <array>

#include "app/terminal/tui.hpp"
#include "core/output/i18n.hpp"
#include "core/output/render.hpp"
#include "core/output/safe_text.hpp"
#include "core/source_json/numbers.hpp"
#include "core/text/whitespace.hpp"

namespace quarlo::terminal::selector {
namespace {

// The rule under a numbered list's title, on a line of its own: constant
// text, so nothing is allocated for it before main.
constexpr std::string_view kRuleLine =
    "\n--------------------------------------------------------------------------------\n";

// A line feed, the text, a line feed.
Status framed(io::Sink& out, std::string_view text) {
  out.write("\n");
  return out.line(text);
}

// Takes the digits off without negating n first, since -2^127 has no positive counterpart in 128
// bits. For -12 the remainders are -2 and -1, each flipped on its own, and the sign goes in front
// last.
std::string decimal(__int128 n) {
  if (n == 0) return "0";
  bool negative = n < 0;
  std::string digits;
  while (n != 0) {
    int d = static_cast<int>(n % 10);
    digits.insert(digits.begin(), static_cast<char>('0' + (d < 0 ? -d : d)));
    n /= 10;
  }
  if (negative) digits.insert(digits.begin(), '-');
  return digits;
}

// The group titles, indexed by calendar::Age.
constexpr std::array<Msg, 5> kGroupKeys = {Msg::TIME_TODAY, Msg::TIME_YESTERDAY,
                                           Msg::TIME_THIS_WEEK, Msg::TIME_THIS_MONTH,
                                           Msg::TIME_OLDER};

// The prompt line of the numbered list: the list, then the framed question.
Status write_numbered(io::Sink& out, std::string_view title, std::span<const SelectItem> items,
                      std::string_view question) {
  std::string text(title);
  text += kRuleLine;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!items[i].header.empty()) text += "\n" + items[i].header + "\n";
    text += std::to_string(i + 1) + ". " + items[i].label + "\n";
    if (!items[i].detail.empty()) text += "    " + items[i].detail + "\n";
  }
  out.write(text);
  return framed(out, question);
}

}  // namespace

Result<std::optional<std::string>> read_line(io::Sink& out, LineInput& input, Lang lang) {
  // The prompt has no line feed, so it must be flushed before the read blocks.
  if (auto s = out.write("> "); !s) return fail(s.error());
  if (auto s = out.flush(); !s) return fail(s.error());
  auto line = input.read_line();
  if (!line) return fail(line.error());
  // No line means end of input. An empty line is different: it comes back as an empty string,
  // which parse_number later refuses.
  if (!*line) {
    if (auto s = framed(out, output::i18n::t(Msg::NO_INPUT_EXITING, lang)); !s)
      return fail(s.error());
    return std::optional<std::string>();
  }
  return std::optional<std::string>(std::string(text::trim(**line)));
}

Result<std::optional<std::size_t>> select_agent(std::span<const SelectItem> agents, Lang lang,
                                                io::Sink& out, LineInput& input) {
  using Choice = std::optional<std::size_t>;
  if (input.screen()) {
    // Text still buffered in the sink has to go out before the full-screen prompt starts drawing.
    if (auto f = out.flush(); !f) return fail(f.error());
    auto chosen = tui::select(output::i18n::t(Msg::SELECT_AGENT_PROMPT, lang), agents,
                              SelectMode::Single, 0, lang);
    if (!chosen) return fail(chosen.error());
    if (!*chosen || (*chosen)->empty()) return Choice();
    return Choice((**chosen)[0]);
  }
  auto s = write_numbered(out, output::i18n::t(Msg::AVAILABLE_AGENTS, lang), agents,
                          output::i18n::t(Msg::SELECT_AGENT_NUMBER, lang));
  if (!s) return fail(s.error());
  auto answer = read_line(out, input, lang);
  if (!answer) return fail(answer.error());
  if (!*answer) return Choice();
  auto number = parse_number(**answer);
  if (!number) {
    if (auto w = out.line(output::i18n::t(Msg::INVALID_INPUT_NUMBER, lang)); !w)
      return fail(w.error());
    return Choice();
  }
  // The range is checked in 128 bits before the cast; a typed 2^64 + 1 would otherwise narrow to 1
  // and pick the first agent on a 64-bit size_t.
  if (*number >= 1 && *number <= static_cast<__int128>(agents.size())) {
    return Choice(static_cast<std::size_t>(*number - 1));
  }
  auto w =
      out.line(output::i18n::terminal(Msg::INVALID_SELECTION, lang, {{"selection", **answer}}));
  if (!w) return fail(w.error());
  return Choice();
}

// Sorts positions into one bucket per age, then emits the buckets in the order of kGroupKeys, so
// the values of calendar::Age must match that array. Inside a bucket the sessions keep the order
// they were given in.
SessionList session_list(std::span<const Session> sessions, std::string_view scheme,
                         bool show_metadata_summary, Lang lang, CivilDate today) {
  std::array<std::vector<std::size_t>, kGroupKeys.size()> groups;
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    const calendar::Age age = calendar::age(sessions[i].created.local_date(), today);
    groups[static_cast<std::size_t>(age)].push_back(i);
  }
  SessionList list;
  const std::string suffix = output::i18n::t(Msg::SESSION_COUNT_SUFFIX, lang);
  for (std::size_t g = 0; g < groups.size(); ++g) {
    for (std::size_t k = 0; k < groups[g].size(); ++k) {
      const Session& session = sessions[groups[g][k]];
      SelectItem item;
      item.label = output::render::formatted_title(session);
      if (show_metadata_summary) {
        item.detail = output::render::metadata_summary(session, scheme, lang);
      } else {
        item.label += " " + output::render::safe_line(std::string(scheme) + "://" + session.id);
      }
      // Only the first entry of a group carries the title, with the size of the whole group; an
      // empty bucket leaves no trace in the list.
      if (k == 0) {
        item.header = "[" + output::i18n::t(kGroupKeys[g], lang) + "] (" +
                      std::to_string(groups[g].size()) + " " + suffix + ")";
      }
      // items and positions grow together: entry i of one belongs to entry i of the other.
      list.items.push_back(std::move(item));
      list.positions.push_back(groups[g][k]);
    }
  }
  return list;
}

Result<std::vector<std::size_t>> select_sessions(std::span<const Session> sessions,
                                                 std::string_view scheme,
                                                 bool show_metadata_summary, Lang lang,
                                                 io::Sink& out, LineInput& input) {
  using Picks = std::vector<std::size_t>;
  SessionList list =
      session_list(sessions, scheme, show_metadata_summary, lang, calendar::local_today());
  if (input.screen()) {
    if (auto f = out.flush(); !f) return fail(f.error());
    auto chosen = tui::select(output::i18n::t(Msg::SELECT_SESSIONS_PROMPT, lang), list.items,
                              SelectMode::Multi, 0, lang);
    if (!chosen) return fail(chosen.error());
    Picks picks;
    if (*chosen) {
      // The prompt answers with indexes into the displayed list, which grouping may have
      // reordered, so each is mapped back.
      for (std::size_t shown : **chosen) picks.push_back(list.positions[shown]);
    }
    return picks;
  }
  auto s = write_numbered(out, output::i18n::t(Msg::AVAILABLE_SESSIONS, lang), list.items,
                          output::i18n::t(Msg::ENTER_SESSION_NUMBERS, lang));
  if (!s) return fail(s.error());
  auto answer = read_line(out, input, lang);
  if (!answer) return fail(answer.error());
  if (!*answer) return Picks();
  // Tested before the split, so "all" counts only as the entire answer; "all,1" goes on to fail as
  // a number.
  if (is_all(**answer)) {
    Picks all(sessions.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    return all;
  }
  // Every piece is parsed before any is checked against the list, so one malformed piece drops the
  // whole answer, while a number out of range costs only itself.
  std::vector<__int128> numbers;
  std::string_view rest = **answer;
  while (true) {
    std::size_t comma = rest.find(',');
    // Without a comma the length is npos and the piece is all that remains. After "1," the loop
    // runs once more on an empty rest, which is refused.
    auto number = parse_number(text::trim(rest.substr(0, comma)));
    if (!number) {
      auto w = out.line(output::i18n::t(Msg::INVALID_INPUT_NUMBERS, lang));
      if (!w) return fail(w.error());
      return Picks();
    }
    numbers.push_back(*number);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  Picks picks;
  // With five sessions, "0,2" reports 0 and still picks the second entry. Repeated numbers are
  // kept.
  for (__int128 n : numbers) {
    if (n >= 1 && n <= static_cast<__int128>(list.positions.size())) {
      picks.push_back(list.positions[static_cast<std::size_t>(n - 1)]);
      continue;
    }
    auto w = out.line(output::i18n::t(Msg::INVALID_SELECTION, lang, {{"selection", decimal(n)}}));
    if (!w) return fail(w.error());
  }
  return picks;
}

std::string agent_label(const Registration& registration, std::size_t count, Lang lang) {
  return std::string(registration.display_name) + " (" + std::to_string(count) + " " +
         output::i18n::t(Msg::SESSION_COUNT_SUFFIX, lang) + ")";
}

// Setting bit 0x20 turns an ASCII capital into its small letter, and only 'A' and 'a' end up as
// 'a'; the same goes for 'l'.
bool is_all(std::string_view text) {
  return text.size() == 3 && (text[0] | 0x20) == 'a' && (text[1] | 0x20) == 'l' &&
         (text[2] | 0x20) == 'l';
}

std::optional<__int128> parse_number(std::string_view typed) {
  std::string text = source_json::digits_ascii(typed);
  // Rejecting stray underscores here lets the digit loop simply skip the ones it meets.
  if (text.empty() || text.front() == '_' || text.back() == '_' ||
      text.find("__") != std::string::npos) {
    return std::nullopt;
  }
  std::size_t at = 0;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    // The check above sees only the sign in front, so "+_1" has to be caught here.
    if (text.size() == 1 || text[1] == '_') return std::nullopt;
    at = 1;
  }
  constexpr unsigned __int128 kMax = static_cast<unsigned __int128>(1) << 127;  // |min|
  unsigned __int128 value = 0;
  for (; at < text.size(); ++at) {
    char c = text[at];
    if (c == '_') continue;
    if (c < '0' || c > '9') return std::nullopt;
    unsigned digit = static_cast<unsigned>(c - '0');
    // Checked before multiplying, so value never exceeds 2^127. That number ends in 728: after the
    // digits up to 72, a final 8 passes the test and a final 9 does not.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  // 2^127 itself fits only with a minus sign.
  if (!negative && value == kMax) return std::nullopt;
  // Subtracting 1 first keeps the cast in range for -2^127. For "-0" the unsigned value wraps, the
  // cast gives -1, and the result is again 0.
  if (negative) return -static_cast<__int128>(value - 1) - 1;
  return static_cast<__int128>(value);
}

}  // namespace quarlo::terminal::selector
