/*
 * Builds small sessions in memory, runs them through extract and checks which texts survive, where
 * the budget cuts and how events are packed. The sizes are chosen to land exactly on a limit or
 * one character beyond it.
 */
#include "app/collect/events.hpp"

#include <gtest/gtest.h>

#include <numeric>

#include "core/text/utf8.hpp"

namespace quarlo::collect::events {
namespace {

// Every text becomes a part of its own, so several texts in one call exercise the removal of
// repeats within a message.
Message message(std::string_view role, std::vector<std::string> texts) {
  std::vector<Part> parts;
  for (auto& text : texts) parts.push_back(Part::text(std::move(text), 0));
  return Message::make("m", role, 0, std::move(parts));
}

SessionData session(std::vector<Message> messages) {
  SessionData data;
  data.messages = std::move(messages);
  return data;
}

// The measured size of events: line length plus one each.
std::size_t measured(const std::vector<SessionEvent>& events) {
  // Measures the real output of line, so it would disagree with extract if prefix_length no longer
  // matched the line format.
  std::size_t sum = 0;
  for (const auto& e : events) sum += text::utf8::char_count(line(e)) + 1;
  return sum;
}

std::vector<SessionEvent> flat(const SessionChunks& chunks) {
  std::vector<SessionEvent> all;
  for (const auto& chunk : chunks.chunks) all.insert(all.end(), chunk.begin(), chunk.end());
  return all;
}

TEST(CollectEvents, GreetingsAndAcknowledgementsAreDropped) {
  for (std::string_view text :
       {"OK", "Thanks!!", "好的。", "thank you ?", "hello", "Okay", "嗯嗯", "hi！", "收到，"}) {
    EXPECT_TRUE(is_greeting(text)) << text;
  }
  // Near misses: a listed word followed by more letters, even after a line feed, is a real text,
  // and so is the empty string as far as this function goes.
  for (std::string_view text :
       {"ok, let's go", "hi there", "okay then", "thanks for nothing", "", "ohk", "hello\nworld"}) {
    EXPECT_FALSE(is_greeting(text)) << text;
  }
}

// White space runs collapse to one space. The first spelling of a repeat is kept, and "STRASSE"
// goes because it folds to the same key as "Straße". The second assistant message may repeat the
// first one's text.
TEST(CollectEvents, KeepsVisibleUserAndAssistantTextsOnce) {
  SessionChunks chunks = extract(session({
      message("system", {"You are a helpful agent"}),
      message("user", {"  fix\tthe\n login  form ", "  hello  "}),
      message("tool", {"exit 0"}),
      message("developer", {"secret rules"}),
      message("assistant", {"Fixed the Parser.", "fixed the parser.", "FIXED THE PARSER."}),
      message("assistant", {"fixed the parser.", "Straße", "STRASSE"}),
  }));
  EXPECT_FALSE(chunks.budget_hit);
  ASSERT_EQ(chunks.chunks.size(), 1u);
  std::vector<std::string> lines = prompts::event_lines(chunks.chunks[0]);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[user_message] role=user text=fix the login form",
                       "[agent_message] role=assistant text=Fixed the Parser.",
                       "[agent_message] role=assistant text=fixed the parser.",
                       "[agent_message] role=assistant text=Straße",
                   }));
}

// The user texts fall to the greeting and blank checks, the tool text to its role. Without events
// no empty chunk is made.
TEST(CollectEvents, NoUserOrAssistantTextGivesNoChunk) {
  SessionChunks chunks =
      extract(session({message("user", {"ok", "  "}), message("tool", {"a long tool output"})}));
  EXPECT_TRUE(chunks.chunks.empty());
  EXPECT_FALSE(chunks.budget_hit);
}

TEST(CollectEvents, TheBudgetCutsTheLastEventToExactly12000) {
  // Nine user messages of 1,500 characters: each line is 1,530 characters.
  std::vector<Message> messages;
  for (int i = 0; i < 9; ++i) messages.push_back(message("user", {std::string(1500, 'a' + i)}));
  SessionChunks chunks = extract(session(std::move(messages)));
  EXPECT_TRUE(chunks.budget_hit);
  std::vector<SessionEvent> events = flat(chunks);
  ASSERT_EQ(events.size(), 8u);
  EXPECT_EQ(measured(events), kSessionBudget);
  // Seven whole events use 7 * 1,531 = 10,717. The eighth needs 31 for its prefix and line feed,
  // so 1,252 characters of it fit. The ninth is not reached.
  EXPECT_EQ(events.back().text, std::string(12000 - 7 * 1531 - 31, 'h'));
  // Two whole events fit a chunk of 3,200, a third does not.
  ASSERT_EQ(chunks.chunks.size(), 4u);
  // Two events take 3,062 and a third would reach 4,593. The last chunk holds 1,531 + 1,283 =
  // 2,814.
  for (const Chunk& chunk : chunks.chunks) EXPECT_EQ(chunk.size(), 2u);
}

TEST(CollectEvents, AnOverflowingEventWithoutRoomIsLeftOut) {
  // 11,969 characters leave 31 for the next event: its prefix and line feed
  // fill them exactly, so not one character of its text fits.
  const std::size_t first = 11969 - 31;
  // The second event would bring the total to 12,009. Without its nine characters that is exactly
  // 12,000, so no room is left and the event is dropped whole instead of being kept empty.
  SessionChunks chunks =
      extract(session({message("user", {std::string(first, 'x')}), message("user", {"more text"}),
                       message("assistant", {"never looked at"})}));
  EXPECT_TRUE(chunks.budget_hit);
  std::vector<SessionEvent> events = flat(chunks);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(measured(events), 11969u);
}

TEST(CollectEvents, ChunksHoldUpTo3200CharactersAndNeverSplitAnEvent) {
  // Two assistant events whose lines plus one add up to exactly 3,200.
  const std::size_t prefix = line({"assistant", ""}).size();  // 40
  // Each line plus one then measures 1,600. The letters differ so that the second text is not
  // dropped as a repeat.
  const std::size_t half = 1600 - 1 - prefix;
  auto pair = [&](std::size_t extra) {
    return extract(
        session({message("assistant", {std::string(half, 'a'), std::string(half + extra, 'b')})}));
  };
  EXPECT_EQ(pair(0).chunks.size(), 1u);
  // One extra character makes 3,201, and the second event moves to a new chunk.
  EXPECT_EQ(pair(1).chunks.size(), 2u);

  // A 5,000-character event stands alone between its neighbours.
  SessionChunks big =
      extract(session({message("user", {"before"}), message("user", {std::string(4970, 'z')}),
                       message("user", {"after"})}));
  // The big event measures 5,001 with its prefix and line feed. The whole session stays far below
  // the budget, so only the chunk limit is at work.
  ASSERT_EQ(big.chunks.size(), 3u);
  EXPECT_EQ(big.chunks[1].size(), 1u);
  EXPECT_EQ(big.chunks[1][0].text.size(), 4970u);
}

TEST(CollectEvents, CharactersOutsideTheBasicPlaneCountOnce) {
  // 1,000 emoji are 4,000 bytes but 1,000 characters: one chunk with a short
  // neighbour that would not fit beside 4,000 characters.
  std::string emoji;
  for (int i = 0; i < 1000; ++i) emoji += "😀";
  SessionChunks chunks = extract(session({message("user", {emoji, "next"})}));
  // Counted in characters the two events take 1,031 + 35 = 1,066. Counted in bytes the first alone
  // would pass the chunk limit.
  EXPECT_EQ(chunks.chunks.size(), 1u);
}

}  // namespace
}  // namespace quarlo::collect::events
