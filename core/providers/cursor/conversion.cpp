/*
 * Turns a stored composer and the sub-agent composers it starts into one finished session, using
 * an explicit stack of readings in place of recursion. Bubbles leave the front of the top
 * reading's queue; if the next one starts a sub-agent not read so far, that composer is pushed and
 * drained first, and the waiting bubble is converted afterwards with the child's output message.
 * Once a queue is empty its messages are sorted and packed; the root's data is the result, a
 * child's is reduced to its assistant texts.
 */
#include "core/providers/cursor/conversion.hpp"

#include <algorithm>
#include <numeric>
#include <unordered_set>

#include "core/providers/cursor/bubble.hpp"
#include "core/providers/cursor/store.hpp"
#include "core/providers/records.hpp"
#include "core/text/whitespace.hpp"

namespace quarlo::providers::cursor::conversion {
namespace {

using records::member;
using records::trimmed_string;

// Taken from the metadata because session.id may be a request id, under which no bubbles are
// stored. Empty if the metadata holds no text there.
std::string composer_id_of(const Session& session) {
  const std::string* id = member(session.metadata, "composer_id").as_string();
  return id ? *id : std::string();
}

// Loads all bubbles of a composer into the queue in row order; key order would sort them by the
// text of their ids. The root comes with nullopt for `composer`, a sub-agent with its stored
// object, from which subagent_output later takes model and type.
Result<ComposerReading> open_composer(Connection& connection, Session session,
                                      std::optional<JsonObject> composer) {
  auto bubbles = bubble_page(connection, composer_id_of(session), BubbleOrder::rowid);
  if (!bubbles) return fail(bubbles.error());
  ComposerReading reading;
  reading.session = std::move(session);
  reading.pending.assign(std::make_move_iterator(bubbles->begin()),
                         std::make_move_iterator(bubbles->end()));
  reading.composer = std::move(composer);
  // About one message per bubble: the vector and the index rarely grow.
  reading.messages.reserve(reading.pending.size());
  reading.message_index.reserve(reading.pending.size());
  return reading;
}

// Orders messages by creation time, keeping the order of equal times. The
// positions are sorted, so each message is moved once, not at every merge.
void sort_by_time(std::vector<Message>& messages) {
  auto earlier = [](const Message& a, const Message& b) { return a.time_created < b.time_created; };
  if (std::is_sorted(messages.begin(), messages.end(), earlier)) return;
  std::vector<std::size_t> order(messages.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return earlier(messages[a], messages[b]); });
  std::vector<Message> sorted;
  sorted.reserve(messages.size());
  // Moving may start only now, since the sort reads the messages through their positions. Times
  // 30, 10, 30, 20 give the order 1, 3, 0, 2.
  for (std::size_t i : order) sorted.push_back(std::move(messages[i]));
  messages = std::move(sorted);
}

// The finished session of a reading whose bubbles are all converted.
SessionData finish(ComposerReading& reading) {
  sort_by_time(reading.messages);
  const JsonValue& metadata = reading.session.metadata;
  const JsonValue& usage = member(metadata, "usage_data");
  reading.stats.extra.insert("context_tokens_used", member(usage, "contextTokensUsed"));
  reading.stats.extra.insert("context_token_limit", member(usage, "contextTokenLimit"));
  reading.stats.extra.insert("context_usage_percent", member(usage, "contextUsagePercent"));
  // The context figures have to be in the stats before this line, which moves messages and stats
  // out of the reading.
  SessionData data = reading.session.payload(std::move(reading.messages), std::move(reading.stats));
  data.directory = JsonValue();
  // Only these four keys go out. usage_data is left behind, its context figures being in the stats
  // by now.
  JsonObject kept;
  for (std::string_view key :
       {"composer_id", "request_id", "parent_composer_id", "subagent_composer_ids"}) {
    kept.insert(std::string(key), member(metadata, key));
  }
  data.metadata = JsonValue(std::move(kept));
  return data;
}

// The output message of a finished sub-agent composer: its assistant texts.
std::optional<Message> subagent_output(const ComposerReading& reading, const SessionData& data,
                                       const std::string& composer_id) {
  std::vector<Part> parts;
  // The latest time among the kept parts becomes the creation time of the output message.
  std::int64_t last = 0;
  for (const Message& message : data.messages) {
    if (message.role != "assistant") continue;
    for (const Part& part : message.parts) {
      if (part.kind() != Part::Kind::Text) continue;
      std::string text(text::trim(part.as_text()->text));
      // Blank and placeholder texts say nothing about the result; a sub-agent with nothing else
      // has no output message.
      if (text.empty() || text == "[corrupted message]" || text == "[empty message]") continue;
      last = std::max(last, part.time_created());
      parts.push_back(Part::text(std::move(text), part.time_created()));
    }
  }
  if (parts.empty()) return std::nullopt;
  JsonValue composer = reading.composer ? JsonValue(*reading.composer) : JsonValue();
  // The configured model wins; otherwise the first message that names a non-blank one decides,
  // whatever its role.
  std::optional<std::string> model;
  if (std::string named = trimmed_string(member(member(composer, "modelConfig"), "modelName"));
      !named.empty()) {
    model = std::move(named);
  } else {
    for (const Message& message : data.messages) {
      if (!message.model) continue;
      std::string text = trimmed_string(*message.model);
      if (!text.empty()) {
        model = std::move(text);
        break;
      }
    }
  }
  Message output = new_message(composer_id + ":subagent-output", "assistant", model, last,
                               JsonNumber(), JsonNumber(), std::move(parts));
  output.subagent_id = composer_id;
  std::string type = trimmed_string(member(member(composer, "subagentInfo"), "subagentTypeName"));
  if (!type.empty()) output.extra.insert("subagent_type", JsonValue(std::move(type)));
  return output;
}

}  // namespace

Result<SessionData> read_session(Connection& connection, const Session& session) {
  auto root = open_composer(connection, session, std::nullopt);
  if (!root) return fail(root.error());
  std::vector<ComposerReading> stack;
  stack.push_back(std::move(*root));
  // Sub-agents now on the stack. A call that leads back to one of them does not open it again,
  // which would otherwise never end.
  std::unordered_set<std::string> reading_set;
  // Outputs by composer id, so that a second call to the same sub-agent reuses the first reading.
  // nullopt marks one that is absent, empty or without text, and it is not looked up again.
  std::unordered_map<std::string, std::optional<Message>> finished;

  while (true) {
    ComposerReading& current = stack.back();
    if (current.pending.empty()) {
      SessionData data = finish(current);
      if (stack.size() == 1) return data;
      std::string id = composer_id_of(current.session);
      reading_set.erase(id);
      // Must come before pop_back, which destroys the reading that `current` refers to.
      finished[id] = subagent_output(current, data, id);
      stack.pop_back();
      continue;
    }
    // The bubble is only looked at here and stays in the queue. If its sub-agent is pushed first,
    // the loop returns to this same bubble later and then finds the id in `finished`.
    const Bubble& front = current.pending.front();
    std::optional<std::string> subagent;
    if (front.second) {
      subagent = conversion::subagent_id(member(*front.second, "toolFormerData"));
    }
    if (subagent && !reading_set.contains(*subagent) && !finished.contains(*subagent)) {
      auto composer = composer_by_id(connection, *subagent);
      if (!composer) return fail(composer.error());
      if (!*composer || (*composer)->empty()) {
        finished[*subagent] = std::nullopt;
      } else {
        // The child session is built first, because opening the composer moves its stored object
        // away.
        Session child =
            session_from_composer(current.session.path, *subagent, *subagent, **composer);
        auto opened = open_composer(connection, std::move(child), std::move(*composer));
        if (!opened) return fail(opened.error());
        reading_set.insert(*subagent);
        stack.push_back(std::move(*opened));  // `current` is not used past this point
        continue;
      }
    }
    Bubble bubble = std::move(current.pending.front());
    current.pending.pop_front();
    std::optional<Message> output;
    // With sub-agents A and B calling each other, A is still on the stack when B's call to it is
    // converted, so that call gets no output message.
    if (subagent && !reading_set.contains(*subagent)) {
      auto found = finished.find(*subagent);
      if (found != finished.end()) output = found->second;
    }
    bubble_message(current, bubble.first, bubble.second, output);
  }
}

}  // namespace quarlo::providers::cursor::conversion
