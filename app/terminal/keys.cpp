#include "app/terminal/keys.hpp"

#include <utility>
#include <vector>

#include "core/text/utf8.hpp"

namespace quarlo::terminal {
namespace {

constexpr char kEsc = '\x1b';
constexpr std::string_view kPasteEnd = "\x1b[201~";

Event key(Key k, char32_t ch = 0) {
  Event e;
  e.key.key = k;
  e.key.ch = ch;
  return e;
}

// A single byte that is no part of a sequence.
Event control_or_char(unsigned char b) {
  switch (b) {
    case '\r':
    case '\n':
      return key(Key::Enter);
    case '\t':
      return key(Key::Tab);
    case 0x7f:
    case 0x08:
      return key(Key::Backspace);
    default:
      break;
  }
  if (b == 0) {
    Event e = key(Key::Char, U' ');
    e.key.ctrl = true;
    return e;
  }
  if (b < 0x20) {
    // Control+letter (0x01..0x1a) and the few others (0x1c..0x1f).
    Event e = key(Key::Char, b <= 0x1a ? U'a' + (b - 1) : U'4' + (b - 0x1c));
    e.key.ctrl = true;
    return e;
  }
  return key(Key::Char, b);
}

// The modifiers of a CSI parameter ("1;5" gives Control).
void apply_modifiers(KeyEvent& k, int value) {
  if (value < 2) return;
  int bits = value - 1;
  k.shift = (bits & 1) != 0;
  k.alt = (bits & 2) != 0;
  k.ctrl = (bits & 4) != 0;
}

// A complete CSI sequence: parameters and final byte.
Event csi(std::string_view params, char final_byte) {
  std::vector<int> numbers;
  int current = 0;
  bool any = false;
  for (char c : params) {
    if (c >= '0' && c <= '9') {
      if (current < 100000) current = current * 10 + (c - '0');
      any = true;
    } else if (c == ';') {
      numbers.push_back(any ? current : 1);
      current = 0;
      any = false;
    }
  }
  numbers.push_back(any ? current : 1);
  Event e = key(Key::Other);
  switch (final_byte) {
    case 'A':
      e.key.key = Key::Up;
      break;
    case 'B':
      e.key.key = Key::Down;
      break;
    case 'C':
      e.key.key = Key::Right;
      break;
    case 'D':
      e.key.key = Key::Left;
      break;
    case 'H':
      e.key.key = Key::Home;
      break;
    case 'F':
      e.key.key = Key::End;
      break;
    case 'Z':
      e.key.key = Key::BackTab;
      break;
    case 'I':
    case 'O':
      if (params.empty()) {
        Event focus;
        focus.type = Event::Type::Focus;
        return focus;
      }
      break;
    case '~':
      switch (numbers[0]) {
        case 1:
        case 7:
          e.key.key = Key::Home;
          break;
        case 2:
          e.key.key = Key::Insert;
          break;
        case 3:
          e.key.key = Key::Delete;
          break;
        case 4:
        case 8:
          e.key.key = Key::End;
          break;
        case 5:
          e.key.key = Key::PageUp;
          break;
        case 6:
          e.key.key = Key::PageDown;
          break;
        default:
          break;
      }
      break;
    default:
      break;
  }
  if (numbers.size() > 1) apply_modifiers(e.key, numbers[1]);
  return e;
}

}  // namespace

std::optional<Event> KeyDecoder::next_paste() {
  auto end = pending_.find(kPasteEnd);
  if (end == std::string::npos) {
    // Keep what may be the start of the end marker.
    std::size_t keep = std::min(pending_.size(), kPasteEnd.size() - 1);
    std::size_t take = pending_.size() - keep;
    if (paste_.size() < kPasteLimit) {
      paste_.append(pending_, 0, std::min(take, kPasteLimit - paste_.size()));
    }
    pending_.erase(0, take);
    return std::nullopt;
  }
  if (paste_.size() < kPasteLimit) {
    paste_.append(pending_, 0, std::min(end, kPasteLimit - paste_.size()));
  }
  pending_.erase(0, end + kPasteEnd.size());
  in_paste_ = false;
  Event e;
  e.type = Event::Type::Paste;
  e.paste = std::exchange(paste_, std::string());
  return e;
}

std::optional<Event> KeyDecoder::next(bool final) {
  if (in_paste_) return next_paste();
  if (pending_.empty()) return std::nullopt;
  auto take = [&](std::size_t n, Event e) {
    pending_.erase(0, n);
    return std::optional<Event>(std::move(e));
  };
  const auto b = static_cast<unsigned char>(pending_[0]);
  if (b == kEsc) {
    if (pending_.size() == 1) {
      if (final) return take(1, key(Key::Esc));
      return std::nullopt;
    }
    const char second = pending_[1];
    if (second == '[') {
      // CSI: parameter and intermediate bytes, then one final byte.
      for (std::size_t i = 2; i < pending_.size(); ++i) {
        auto c = static_cast<unsigned char>(pending_[i]);
        if (c >= 0x40 && c <= 0x7e) {
          std::string_view params(pending_.data() + 2, i - 2);
          if (c == '~' && params == "200") {
            pending_.erase(0, i + 1);
            in_paste_ = true;
            return next_paste();
          }
          return take(i + 1, csi(params, static_cast<char>(c)));
        }
        if (c < 0x20 || c > 0x3f) return take(i, key(Key::Other));  // malformed
      }
      if (final) return take(pending_.size(), key(Key::Other));
      return std::nullopt;
    }
    if (second == 'O') {
      if (pending_.size() < 3) {
        if (final) return take(2, key(Key::Other));
        return std::nullopt;
      }
      return take(3, csi("", pending_[2]));
    }
    if (second == kEsc) return take(1, key(Key::Esc));
    // Alt with the key that follows.
    pending_.erase(0, 1);
    auto rest = next(final);
    if (!rest) {
      pending_.insert(pending_.begin(), kEsc);
      return std::nullopt;
    }
    if (rest->type == Event::Type::Key) rest->key.alt = true;
    return rest;
  }
  if (b < 0x80) return take(1, control_or_char(b));
  // A UTF-8 character; wait for its remaining bytes.
  std::size_t length = text::utf8::char_end(pending_, 0);
  std::size_t needed = b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : b >= 0xc0 ? 2 : 1;
  if (length < needed && length == pending_.size() && !final) return std::nullopt;
  auto decoded = text::utf8::decode(pending_, 0);
  return take(decoded.length, key(Key::Char, decoded.value));
}

}  // namespace quarlo::terminal
