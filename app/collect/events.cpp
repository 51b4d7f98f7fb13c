/*
 * Turns a session into chunks in two passes: collect_events normalises, filters and cuts the texts
 * to the session budget, then extract packs what is left. Both passes measure an event with
 * prefix_length instead of building its line, so prefix_length and line must change together.
 */
#include "app/collect/events.hpp"

#include <pcre2.h>

#include <memory>
#include <unordered_set>

#include "core/query/keyword.hpp"
#include "core/query/session_text.hpp"
#include "core/text/lower.hpp"
#include "core/text/regex.hpp"
#include "core/text/utf8.hpp"

namespace quarlo::collect::events {
namespace {

namespace utf8 = quarlo::text::utf8;

// Anchored at both ends: one listed word, then only punctuation or white space. "Thanks!!"
// matches, "ok, let's go" does not because letters follow the comma, and an empty text fails for
// want of a word.
constexpr std::string_view kGreetingPattern =
    "(?i)^(?:hi|hello|thanks|thank you|你好|您好|好的|收到|明白|嗯嗯|ok|okay)[!！,.，。?？\\s]*$";

// Compiled once, on first use; read-only afterwards.
const pcre2_code* greeting_pattern() {
  static const text::regex::Code code =
      text::regex::compile(kGreetingPattern, PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF);
  return code.get();
}

std::string_view kind_of(std::string_view role) {
  return role == "user" ? "user_message" : "agent_message";
}

// The characters of line(role, text) before the text.
std::size_t prefix_length(std::string_view role) {
  // For "user" this is 1 + 12 + 7 + 4 + 6 = 30. Counting bytes as characters holds because the
  // fixed parts and the two collected roles are ASCII.
  return 1 + kind_of(role).size() + std::string_view("] role=").size() + role.size() +
         std::string_view(" text=").size();
}

// The first `count` characters of `text`.
std::string first_chars(std::string_view text, std::size_t count) {
  // Steps over whole characters, so the cut cannot split a UTF-8 sequence. A shorter text comes
  // back whole.
  std::size_t pos = 0;
  for (std::size_t i = 0; i < count && pos < text.size(); ++i) {
    pos = utf8::char_end(text, pos);
  }
  return std::string(text.substr(0, pos));
}

// First pass: the events within the budget.
std::vector<SessionEvent> collect_events(const SessionData& data, bool& budget_hit) {
  std::vector<SessionEvent> events;
  std::size_t total = 0;
  for (const Message& message : data.messages) {
    if (message.role != "user" && message.role != "assistant") continue;
    // Made anew for each message, so the same text in a later message is kept.
    std::unordered_set<std::string> seen;
    for (const std::string& visible : query::session_text::visible_texts(message)) {
      std::string t = query::keyword::normalize(visible);
      if (t.empty() || is_greeting(t)) continue;
      if (!seen.insert(text::fold_case(t)).second) continue;
      const std::size_t length = utf8::char_count(t);
      total += prefix_length(message.role) + length + 1;
      if (total > kSessionBudget) {
        // Everything counted so far except this text's own characters. With seven events of 1,531
        // and a 1,500-character user text, it is 10,748, which leaves room for 1,252 characters.
        // At exactly the budget nothing is added, but budget_hit is still set.
        const std::size_t before = total - length;
        if (before < kSessionBudget) {
          events.push_back({message.role, first_chars(t, kSessionBudget - before)});
        }
        budget_hit = true;
        return events;
      }
      events.push_back({message.role, std::move(t)});
    }
  }
  return events;
}

}  // namespace

bool is_greeting(std::string_view text) {
  return text::regex::first_match(greeting_pattern(), text).has_value();
}

std::string line(const SessionEvent& event) {
  std::string out;
  out.reserve(prefix_length(event.role) + event.text.size());
  out += '[';
  out += kind_of(event.role);
  out += "] role=";
  out += event.role;
  out += " text=";
  out += event.text;
  return out;
}

SessionChunks extract(const SessionData& data) {
  SessionChunks result;
  std::vector<SessionEvent> events = collect_events(data, result.budget_hit);
  Chunk current;
  std::size_t sum = 0;
  for (SessionEvent& event : events) {
    const std::size_t k = prefix_length(event.role) + utf8::char_count(event.text);
    // The check for an empty chunk lets an event above the limit stand alone and avoids storing an
    // empty chunk before it.
    if (!current.empty() && sum + k + 1 > kChunkLimit) {
      result.chunks.push_back(std::move(current));
      // A moved-from vector has no specified content, so it is cleared before reuse.
      current.clear();
      sum = 0;
    }
    current.push_back(std::move(event));
    sum += k + 1;
  }
  if (!current.empty()) result.chunks.push_back(std::move(current));
  return result;
}

}  // namespace quarlo::collect::events

namespace quarlo::collect::prompts {

std::vector<std::string> event_lines(std::span<const SessionEvent> events) {
  std::vector<std::string> lines;
  lines.reserve(events.size());
  for (const SessionEvent& event : events) lines.push_back(events::line(event));
  return lines;
}

}  // namespace quarlo::collect::prompts
