// Terminal input bytes to events: keys with their modifiers, bracketed
// pastes, mouse reports and focus changes. Every sequence a terminal sends
// is consumed whole, so no byte of a report or a string is ever read as a
// key. A pure decoder, so it is tested without a terminal; the terminal
// layer feeds it what it reads.
#pragma once

#include <chrono>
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

// A byte that is not part of well-formed UTF-8 comes as a Key::Char of its
// own whose `ch` is kStrayByte plus the byte: U+DC80 to U+DCFF, lone
// surrogates that no decoded text holds. A prompt keeps it as typed, so its
// caller can refuse an answer that is not UTF-8 rather than save U+FFFD.
inline constexpr char32_t kStrayByte = 0xDC00;

// Whether `c` stands for a stray byte (see kStrayByte).
constexpr bool is_stray_byte(char32_t c) {
  return c >= kStrayByte + 0x80 && c <= kStrayByte + 0xFF;
}

struct KeyEvent {
  Key key = Key::Other;
  char32_t ch = 0;  // for Key::Char; Control+letter comes as the lower-case letter
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
};

struct Event {
  enum class Type { Key, Paste, Resize, Focus, Mouse };
  Type type = Type::Key;
  KeyEvent key;       // Type::Key
  std::string paste;  // Type::Paste: the pasted bytes as sent
};

class KeyDecoder {
 public:
  // The most bytes of one paste that are kept; the rest is dropped.
  static constexpr std::size_t kPasteLimit = 1 << 20;
  // The most bytes of a CSI sequence that are looked at; the rest of a
  // longer one is skipped up to its final byte.
  static constexpr std::size_t kSequenceLimit = 256;
  // How long the reader waits for the rest of what may be a key (a lone Esc
  // or Alt with a key) before it calls `next(true)`. Both waits count from
  // the last byte that came.
  static constexpr std::chrono::milliseconds kKeyWait{30};
  // How long it waits for the rest of a paste, a mouse report or a
  // terminal's reply before giving it up: keys work again after this quiet.
  static constexpr std::chrono::milliseconds kQuietWait{500};

  // Appends bytes read from the terminal.
  void feed(std::string_view bytes) { pending_.append(bytes); }

  // The next complete event, or none when more bytes are needed. With
  // `final` set (no more bytes came within `patience()`), a lone Esc is the
  // Esc key, an incomplete sequence is given up as Key::Other, an unfinished
  // paste ends with what came of it and an unfinished string is dropped.
  // Terminal replies (OSC, DCS, APC, PM and SOS strings) give no event; a
  // string's introducer alone (Esc with ], P, _, ^ or X) is an Alt key, as
  // a terminal sends a reply in one write. An Esc before a key's sequence
  // adds Alt to that key.
  std::optional<Event> next(bool final);

  // How long to wait for more bytes before calling `next(true)`; none when
  // no byte waits (block until one comes).
  std::optional<std::chrono::milliseconds> patience() const;

  // Whether nothing fed is left to give: no byte waits and no paste or
  // string is open.
  bool empty() const { return !patience(); }

 private:
  enum class Mode {
    Normal,
    Paste,   // inside a bracketed paste
    String,  // inside an OSC, DCS, APC, PM or SOS string
    Csi,     // skipping an overlong CSI sequence to its final byte
    Mouse,   // taking the three bytes of an old-style mouse report
  };

  std::optional<Event> next_paste(bool final);
  // Drops string bytes; true once the string ended.
  bool skip_string(bool final);
  std::optional<Event> skip_csi(bool final);
  std::optional<Event> take_mouse(bool final);
  // The sequence that starts with ESC [ at the front; none when more bytes
  // are needed or the mode changed (`switched` set).
  std::optional<Event> csi_sequence(bool final, bool& switched);
  // The character (or control byte) at `at`, Alt set when `alt`.
  std::optional<Event> character(std::size_t at, bool alt, bool final);
  // `next` without the Alt that an Esc before a sequence adds.
  std::optional<Event> decode(bool final);

  Mode mode_ = Mode::Normal;
  std::string pending_;
  std::string paste_;
  std::size_t mouse_left_ = 0;
  bool alt_ = false;  // an Esc came before the sequence being read
};

}  // namespace quarlo::terminal
