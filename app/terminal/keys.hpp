// Terminal input bytes to events: keys with their modifiers, bracketed
// pastes and focus changes. A pure decoder, so it is tested without a
// terminal; the terminal layer feeds it what it reads.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quarlo::terminal {

enum class Key {
  Char,  // a character, in `KeyEvent::ch`
  Enter,
  Esc,
  Backspace,
  Delete,
  Tab,
  BackTab,
  Up,
  Down,
  Left,
  Right,
  Home,
  End,
  PageUp,
  PageDown,
  Insert,
  Other,  // a sequence that names no key handled here (function keys, ...)
};

struct KeyEvent {
  Key key = Key::Other;
  char32_t ch = 0;  // for Key::Char; Control+letter comes as the lower-case letter
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
};

struct Event {
  enum class Type { Key, Paste, Resize, Focus };
  Type type = Type::Key;
  KeyEvent key;       // Type::Key
  std::string paste;  // Type::Paste: the pasted bytes as sent
};

class KeyDecoder {
 public:
  // The most bytes of one paste that are kept; the rest is dropped.
  static constexpr std::size_t kPasteLimit = 1 << 20;

  // Appends bytes read from the terminal.
  void feed(std::string_view bytes) { pending_.append(bytes); }

  // The next complete event, or none when more bytes are needed. With
  // `final` set (no more bytes came in time), a lone Esc is the Esc key and
  // an incomplete sequence is given up as Key::Other.
  std::optional<Event> next(bool final);

  // Whether bytes wait that do not yet make an event.
  bool pending() const { return !pending_.empty() || in_paste_; }

 private:
  std::optional<Event> next_paste();

  std::string pending_;
  bool in_paste_ = false;
  std::string paste_;
};

}  // namespace quarlo::terminal
