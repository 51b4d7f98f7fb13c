#include "app/terminal/keys.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quarlo::terminal {
namespace {

struct Expected {
  Key key;
  char32_t ch = 0;
  bool ctrl = false;
  bool alt = false;
};

std::vector<Event> decode(std::string_view bytes, bool final = true) {
  KeyDecoder decoder;
  decoder.feed(bytes);
  std::vector<Event> events;
  while (auto e = decoder.next(final)) events.push_back(*e);
  return events;
}

TEST(KeyDecoder, DecodesKeysAndModifiers) {
  const std::pair<std::string_view, Expected> cases[] = {
      {"a", {Key::Char, U'a'}},
      {"Q", {Key::Char, U'Q'}},
      {"\r", {Key::Enter}},
      {"\x7f", {Key::Backspace}},
      {"\x03", {Key::Char, U'c', true}},
      {"\x15", {Key::Char, U'u', true}},
      {"\x1b", {Key::Esc}},
      {"\x1bq", {Key::Char, U'q', false, true}},
      {"\x1b[A", {Key::Up}},
      {"\x1bOB", {Key::Down}},
      {"\x1b[H", {Key::Home}},
      {"\x1b[4~", {Key::End}},
      {"\x1b[5~", {Key::PageUp}},
      {"\x1b[6~", {Key::PageDown}},
      {"\x1b[3~", {Key::Delete}},
      {"\x1b[1;5C", {Key::Right, 0, true}},
      {"\x1b[15~", {Key::Other}},
      {"全", {Key::Char, U'全'}},
  };
  for (const auto& [bytes, want] : cases) {
    auto events = decode(bytes);
    ASSERT_EQ(events.size(), 1u) << bytes;
    const KeyEvent& k = events[0].key;
    EXPECT_EQ(events[0].type, Event::Type::Key) << bytes;
    EXPECT_EQ(k.key, want.key) << bytes;
    EXPECT_EQ(k.ch, want.ch) << bytes;
    EXPECT_EQ(k.ctrl, want.ctrl) << bytes;
    EXPECT_EQ(k.alt, want.alt) << bytes;
  }
}

TEST(KeyDecoder, WaitsForTheRestOfASequence) {
  KeyDecoder decoder;
  decoder.feed("\x1b");
  EXPECT_FALSE(decoder.next(false));  // Esc or the start of a sequence
  decoder.feed("[");
  EXPECT_FALSE(decoder.next(false));
  decoder.feed("B\xe5\x85");
  EXPECT_EQ(decoder.next(false)->key.key, Key::Down);
  EXPECT_FALSE(decoder.next(false));  // half a character
  decoder.feed("\xa8");
  EXPECT_EQ(decoder.next(false)->key.ch, U'全');
}

TEST(KeyDecoder, BracketedPasteArrivesWhole) {
  KeyDecoder decoder;
  decoder.feed("\x1b[200~line one\r\nq\x1b[31m\x1b[2");
  EXPECT_FALSE(decoder.next(false));
  decoder.feed("01~x");
  auto paste = decoder.next(false);
  ASSERT_TRUE(paste);
  EXPECT_EQ(paste->type, Event::Type::Paste);
  EXPECT_EQ(paste->paste, "line one\r\nq\x1b[31m");
  EXPECT_EQ(decoder.next(false)->key.ch, U'x');
}

}  // namespace
}  // namespace quarlo::terminal
