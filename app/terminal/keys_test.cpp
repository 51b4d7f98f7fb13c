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
      // Alt with an arrow: Esc before its sequence, or the modifier in it.
      {"\x1b\x1b[B", {Key::Down, 0, false, true}},
      {"\x1b\x1bOA", {Key::Up, 0, false, true}},
      {"\x1b[1;3B", {Key::Down, 0, false, true}},
      // A string's introducer with nothing after it is Alt with that key.
      {"\x1b]", {Key::Char, U']', false, true}},
      {"\x1bP", {Key::Char, U'P', false, true}},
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

// Each byte that is not part of UTF-8 is a key of its own, told apart from
// every character; one that may still be completed is waited for.
TEST(KeyDecoder, BytesThatAreNotUtf8AreStrayBytes) {
  std::vector<char32_t> got;
  for (const Event& e : decode("a\xe9\xe4\xb8z\xff\xc0\xaf\xed\xa0\x80")) got.push_back(e.key.ch);
  const std::vector<char32_t> expected = {U'a',
                                          kStrayByte + 0xe9,
                                          kStrayByte + 0xe4,
                                          kStrayByte + 0xb8,
                                          U'z',
                                          kStrayByte + 0xff,
                                          kStrayByte + 0xc0,
                                          kStrayByte + 0xaf,
                                          kStrayByte + 0xed,
                                          kStrayByte + 0xa0,
                                          kStrayByte + 0x80};
  EXPECT_EQ(got, expected);
  for (char32_t c : expected) EXPECT_EQ(is_stray_byte(c), c != U'a' && c != U'z');
  EXPECT_FALSE(is_stray_byte(0xFFFD));
  KeyDecoder decoder;
  decoder.feed("\xe9");
  EXPECT_FALSE(decoder.next(false));  // the rest of a character may follow
  EXPECT_EQ(decoder.next(true)->key.ch, kStrayByte + 0xe9);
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

TEST(KeyDecoder, AnIntroducerAloneIsAnAltKeyOnceTheKeyWaitPassed) {
  for (std::string_view intro : {"\x1b]", "\x1bP", "\x1b_", "\x1b^", "\x1bX"}) {
    KeyDecoder decoder;
    decoder.feed(intro);
    EXPECT_FALSE(decoder.next(false)) << intro;  // a reply may follow at once
    EXPECT_EQ(decoder.patience(), KeyDecoder::kKeyWait) << intro;
    auto alt = decoder.next(true);
    ASSERT_TRUE(alt) << intro;
    EXPECT_EQ(alt->key.ch, static_cast<char32_t>(intro[1])) << intro;
    EXPECT_TRUE(alt->key.alt) << intro;
    // What comes later is keys again, not the string's body.
    decoder.feed(" ");
    EXPECT_EQ(decoder.next(false)->key.ch, U' ') << intro;
  }
  // Two Escs wait for a sequence after them too; alone they are two Esc keys.
  KeyDecoder decoder;
  decoder.feed("\x1b\x1b");
  EXPECT_FALSE(decoder.next(false));
  decoder.feed("[B");
  auto down = decoder.next(false);
  EXPECT_EQ(down->key.key, Key::Down);
  EXPECT_TRUE(down->key.alt);
  decoder.feed("\x1b\x1b");
  EXPECT_EQ(decoder.next(true)->key.key, Key::Esc);
  EXPECT_EQ(decoder.next(true)->key.key, Key::Esc);
  EXPECT_FALSE(decoder.next(true));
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

// What the events are, in short: "mouse", "other", "paste:<text>" or the
// character of a key.
std::vector<std::string> kinds(const std::vector<Event>& events) {
  std::vector<std::string> out;
  for (const Event& e : events) {
    if (e.type == Event::Type::Mouse) {
      out.push_back("mouse");
    } else if (e.type == Event::Type::Paste) {
      out.push_back("paste:" + e.paste);
    } else if (e.key.key == Key::Char && e.key.ch < 0x80) {
      out.push_back(std::string(1, static_cast<char>(e.key.ch)));
    } else {
      out.push_back("other");
    }
  }
  return out;
}

TEST(KeyDecoder, ConsumesTerminalReportsWhole) {
  const std::string overlong = "\x1b[" + std::string(1000, '1') + "A";
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      // Old-style mouse reports: a button byte of Space, columns 73 ('i')
      // and 81 ('q').
      {"\x1b[M i)", {"mouse"}},
      {"\x1b[M q!", {"mouse"}},
      {"\x1b[<0;73;5M\x1b[<0;73;5m", {"mouse", "mouse"}},
      // Replies to colour queries, by BEL and by ST, and other strings.
      {"\x1b]11;rgb:1a1a/1a1a/1a1a\x07", {}},
      {"\x1b]10;rgb:aaaa/aaaa/aaaa\x1b\\", {}},
      {"\x1bP1+r6b637575\x1b\\", {}},
      {"\x1b_Gi=1;OK\x1b\\", {}},
      {"\x1b^private\x1b\\", {}},
      // A string cut short by the next sequence.
      {"\x1b]0;title\x1b[A", {"other"}},
      {"\x1b[?62;22c", {"other"}},
      {overlong, {"other"}},
  };
  for (const auto& [bytes, want] : cases) {
    std::vector<std::string> expected = want;
    expected.push_back("x");
    EXPECT_EQ(kinds(decode(bytes + "x")), expected) << bytes;
    // The same bytes one at a time, as a slow link brings them.
    KeyDecoder decoder;
    std::vector<Event> events;
    for (char c : bytes + "x") {
      decoder.feed(std::string_view(&c, 1));
      while (auto e = decoder.next(false)) events.push_back(*e);
    }
    EXPECT_EQ(kinds(events), expected) << bytes;
  }
}

// The Linux console's F1 to F5 and rxvt's modified forms of the editing
// keys are one key each, and the key after one in the same read is kept,
// whether the bytes come at once or one at a time.
TEST(KeyDecoder, ConsoleAndRxvtKeysAreReadWhole) {
  struct Case {
    std::string_view bytes;
    Expected want;
    bool shift = false;
  };
  const Case cases[] = {
      {"\x1b[[A", {Key::Other}},
      {"\x1b[[B", {Key::Other}},
      {"\x1b[[C", {Key::Other}},
      {"\x1b[[D", {Key::Other}},
      {"\x1b[[E", {Key::Other}},
      {"\x1b[7$", {Key::Home}, true},
      {"\x1b[8$", {Key::End}, true},
      {"\x1b[2$", {Key::Insert}, true},
      {"\x1b[3$", {Key::Delete}, true},
      {"\x1b[5$", {Key::PageUp}, true},
      {"\x1b[6$", {Key::PageDown}, true},
      {"\x1b[23$", {Key::Other}, true},
      {"\x1b[7^", {Key::Home, 0, true}},
      {"\x1b[5^", {Key::PageUp, 0, true}},
      {"\x1b[7@", {Key::Home, 0, true}, true},
      {"\x1b[6@", {Key::PageDown, 0, true}, true},
  };
  for (const Case& c : cases) {
    for (std::string_view next : {"2", "x", "\r", "\x1b[A"}) {
      const std::string bytes = std::string(c.bytes) + std::string(next);
      KeyDecoder slow;
      std::vector<Event> one_by_one;
      for (char b : bytes) {
        slow.feed(std::string_view(&b, 1));
        while (auto e = slow.next(false)) one_by_one.push_back(*e);
      }
      for (const auto& events : {decode(bytes, false), one_by_one}) {
        ASSERT_EQ(events.size(), 2u) << c.bytes << " then " << next;
        const KeyEvent& k = events[0].key;
        EXPECT_EQ(k.key, c.want.key) << c.bytes;
        EXPECT_EQ(k.ctrl, c.want.ctrl) << c.bytes;
        EXPECT_EQ(k.shift, c.shift) << c.bytes;
        EXPECT_EQ(events[1].key.key, decode(next)[0].key.key) << c.bytes << " then " << next;
        EXPECT_EQ(events[1].key.ch, decode(next)[0].key.ch) << c.bytes << " then " << next;
      }
    }
  }
  // A reply with $ among its intermediates is still read whole.
  EXPECT_EQ(kinds(decode("\x1b[?2004;1$yq")), (std::vector<std::string>{"other", "q"}));
  EXPECT_EQ(kinds(decode("\x1b[1;2$yq")), (std::vector<std::string>{"other", "q"}));
}

TEST(KeyDecoder, UnfinishedSequencesEndAfterAQuietTime) {
  KeyDecoder decoder;
  EXPECT_FALSE(decoder.patience());  // nothing waits: block
  decoder.feed("\x1b");
  EXPECT_EQ(decoder.patience(), KeyDecoder::kKeyWait);
  EXPECT_EQ(decoder.next(true)->key.key, Key::Esc);

  // A paste start without its end: what came is the paste, then keys again.
  decoder.feed("\x1b[200~abc\x1b[20");
  EXPECT_FALSE(decoder.next(false));
  EXPECT_EQ(decoder.patience(), KeyDecoder::kQuietWait);
  EXPECT_EQ(kinds({*decoder.next(true)}), std::vector<std::string>{"paste:abc\x1b[20"});
  decoder.feed("q");
  EXPECT_EQ(decoder.next(false)->key.ch, U'q');

  // A reply cut off: dropped, then keys again.
  for (std::string_view cut : {"\x1b]11;rgb:aa", "\x1b[M ", "\x1b[<0;7"}) {
    decoder.feed(cut);
    EXPECT_FALSE(decoder.next(false)) << cut;
    EXPECT_EQ(decoder.patience(), KeyDecoder::kQuietWait) << cut;
    while (decoder.next(true)) {
    }
    decoder.feed("a");
    EXPECT_EQ(decoder.next(false)->key.ch, U'a') << cut;
  }
}

}  // namespace
}  // namespace quarlo::terminal
