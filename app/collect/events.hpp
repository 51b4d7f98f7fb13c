// What the collect pipeline summarises of a session: the visible texts of its
// user and assistant messages as short events, within a per-session
// character budget, packed into chunks small enough for one summary request
// each. Pure functions; any thread may call them.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/session/model.hpp"

namespace quarlo::collect {

// One visible text of a message.
struct SessionEvent {
  std::string role;  // "user" or "assistant"
  std::string text;  // normalised, possibly cut by the budget
};

// Consecutive events of one session; never empty.
using Chunk = std::vector<SessionEvent>;

struct SessionChunks {
  std::vector<Chunk> chunks;  // in session order; empty without events
  bool budget_hit = false;    // the session budget cut the session short
};

}  // namespace quarlo::collect

namespace quarlo::collect::events {

// Characters kept per session: the sum over kept events of their line length
// plus one.
inline constexpr std::size_t kSessionBudget = 12000;
// Characters per chunk, measured the same way (a single longer event forms a
// chunk of its own).
inline constexpr std::size_t kChunkLimit = 3200;

// Whether the normalised `text` is nothing but a greeting or an
// acknowledgement ("ok", "Thanks!!", "好的。"), ignoring case.
bool is_greeting(std::string_view text);

// The event as one line: "[user_message] role=user text=..." for the role
// "user", "[agent_message] role=<role> text=..." otherwise.
std::string line(const SessionEvent& event);

// The events of the session's user and assistant messages (every visible
// text normalised; blank texts, greetings and case-folded repeats within one
// message dropped), cut at kSessionBudget and packed into chunks of at most
// kChunkLimit characters. Lengths count Unicode scalar values. Never fails.
SessionChunks extract(const SessionData& data);

}  // namespace quarlo::collect::events

namespace quarlo::collect::prompts {

// The lines of the chunk's events, in order (events::line of each).
std::vector<std::string> event_lines(std::span<const SessionEvent> events);

}  // namespace quarlo::collect::prompts
