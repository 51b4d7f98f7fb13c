#include "app/terminal/keys.hpp"

#include <algorithm>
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
  if (params.starts_with('<') && (final_byte == 'M' || final_byte == 'm')) {
    e.type = Event::Type::Mouse;  // a mouse report in the newer format
    return e;
  }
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
    case '$':
    case '^':
    case '@':
      // rxvt ends these keys with $ for Shift, ^ for Control and @ for both.
      if (final_byte == '$' || final_byte == '@') e.key.shift = true;
      if (final_byte == '^' || final_byte == '@') e.key.ctrl = true;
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

std::optional<Event> KeyDecoder::next_paste(bool final) {
  auto keep = [&](std::size_t n) {
    if (paste_.size() < kPasteLimit) {
      paste_.append(pending_, 0, std::min(n, kPasteLimit - paste_.size()));
    }
  };
  auto end = pending_.find(kPasteEnd);
  if (end == std::string::npos && !final) {
    // Keep what may be the start of the end marker.
    std::size_t take = pending_.size() - std::min(pending_.size(), kPasteEnd.size() - 1);
    keep(take);
    pending_.erase(0, take);
    return std::nullopt;
  }
  // Ended by its marker, or by a quiet time without one: what came is the
  // paste and the bytes after it are keys again.
  if (end == std::string::npos) {
    keep(pending_.size());
    pending_.clear();
  } else {
    keep(end);
    pending_.erase(0, end + kPasteEnd.size());
  }
  mode_ = Mode::Normal;
  Event e;
  e.type = Event::Type::Paste;
  e.paste = std::exchange(paste_, std::string());
  return e;
}

bool KeyDecoder::skip_string(bool final) {
  // BEL, ST (ESC \), CAN and SUB end a string; any other ESC ends it too and
  // starts what follows.
  bool esc_last = false;
  for (std::size_t i = 0; i < pending_.size(); ++i) {
    const char c = pending_[i];
    if (c == '\x07' || c == '\x18' || c == '\x1a') {
      pending_.erase(0, i + 1);
      mode_ = Mode::Normal;
      return true;
    }
    if (c != kEsc) continue;
    if (i + 1 == pending_.size()) {
      esc_last = true;  // ST or the start of what follows
      break;
    }
    pending_.erase(0, pending_[i + 1] == '\\' ? i + 2 : i);
    mode_ = Mode::Normal;
    return true;
  }
  pending_ = esc_last ? "\x1b" : "";
  if (!final) return false;
  pending_.clear();
  mode_ = Mode::Normal;
  return true;
}

std::optional<Event> KeyDecoder::skip_csi(bool final) {
  for (std::size_t i = 0; i < pending_.size(); ++i) {
    auto c = static_cast<unsigned char>(pending_[i]);
    if (c >= 0x20 && c <= 0x3f) continue;
    // The final byte belongs to the sequence; any other byte ends it.
    pending_.erase(0, c >= 0x40 && c <= 0x7e ? i + 1 : i);
    mode_ = Mode::Normal;
    return key(Key::Other);
  }
  pending_.clear();
  if (!final) return std::nullopt;
  mode_ = Mode::Normal;
  return key(Key::Other);
}

std::optional<Event> KeyDecoder::take_mouse(bool final) {
  const std::size_t n = std::min(mouse_left_, pending_.size());
  pending_.erase(0, n);
  mouse_left_ -= n;
  if (mouse_left_ > 0 && !final) return std::nullopt;
  mode_ = Mode::Normal;
  mouse_left_ = 0;
  Event e;
  e.type = Event::Type::Mouse;
  return e;
}

std::optional<Event> KeyDecoder::csi_sequence(bool final, bool& switched) {
  // The Linux console's F1 to F5: ESC [ [ and one letter.
  if (pending_.size() > 2 && pending_[2] == '[') {
    if (pending_.size() == 3 && !final) return std::nullopt;
    const auto c = pending_.size() > 3 ? static_cast<unsigned char>(pending_[3]) : 0;
    pending_.erase(0, c >= 0x40 && c <= 0x7e ? 4 : 3);
    return key(Key::Other);
  }
  // Parameter and intermediate bytes, then one final byte; rxvt's Shift
  // forms end with $ right after a number.
  const std::size_t scan = std::min(pending_.size(), kSequenceLimit);
  for (std::size_t i = 2; i < scan; ++i) {
    auto c = static_cast<unsigned char>(pending_[i]);
    const bool shift_form =
        c == '$' && i > 2 &&
        std::all_of(pending_.begin() + 2, pending_.begin() + static_cast<std::ptrdiff_t>(i),
                    [](char d) { return d >= '0' && d <= '9'; });
    if ((c >= 0x40 && c <= 0x7e) || shift_form) {
      const std::string params = pending_.substr(2, i - 2);
      pending_.erase(0, i + 1);
      if (c == '~' && params == "200") {
        mode_ = Mode::Paste;
        switched = true;
        return std::nullopt;
      }
      if (c == 'M' && params.empty()) {
        // An old-style mouse report: button, column and row follow as
        // three raw bytes.
        mode_ = Mode::Mouse;
        mouse_left_ = 3;
        switched = true;
        return std::nullopt;
      }
      return csi(params, static_cast<char>(c));
    }
    if (c < 0x20 || c > 0x3f) {  // malformed: ends before this byte
      pending_.erase(0, i);
      return key(Key::Other);
    }
  }
  if (pending_.size() >= kSequenceLimit) {
    pending_.erase(0, kSequenceLimit);
    mode_ = Mode::Csi;
    switched = true;
    return std::nullopt;
  }
  if (!final) return std::nullopt;
  pending_.clear();
  return key(Key::Other);
}

std::optional<Event> KeyDecoder::character(std::size_t at, bool alt, bool final) {
  auto done = [&](std::size_t n, Event e) {
    pending_.erase(0, n);
    if (e.type == Event::Type::Key) e.key.alt = alt;
    return std::optional<Event>(std::move(e));
  };
  const auto b = static_cast<unsigned char>(pending_[at]);
  if (b < 0x80) return done(at + 1, control_or_char(b));
  // A UTF-8 character; wait for its remaining bytes.
  std::string_view rest = std::string_view(pending_).substr(at);
  std::size_t length = text::utf8::char_end(rest, 0);
  std::size_t needed = b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : b >= 0xc0 ? 2 : 1;
  if (length < needed && length == rest.size() && !final) return std::nullopt;
  auto decoded = text::utf8::decode(rest, 0);
  if (!decoded.valid) return done(at + 1, key(Key::Char, kStrayByte + b));
  return done(at + decoded.length, key(Key::Char, decoded.value));
}

std::optional<Event> KeyDecoder::next(bool final) {
  auto event = decode(final);
  if (event) {
    if (event->type == Event::Type::Key && alt_) event->key.alt = true;
    alt_ = false;
  }
  return event;
}

std::optional<Event> KeyDecoder::decode(bool final) {
  while (true) {
    switch (mode_) {
      case Mode::Paste:
        return next_paste(final);
      case Mode::String:
        if (!skip_string(final)) return std::nullopt;
        continue;
      case Mode::Csi:
        return skip_csi(final);
      case Mode::Mouse:
        return take_mouse(final);
      case Mode::Normal:
        break;
    }
    if (pending_.empty()) return std::nullopt;
    if (pending_[0] != kEsc) return character(0, false, final);
    if (pending_.size() == 1) {
      if (!final) return std::nullopt;
      pending_.clear();
      return key(Key::Esc);
    }
    switch (pending_[1]) {
      case '[': {
        bool switched = false;
        auto event = csi_sequence(final, switched);
        if (!switched) return event;
        continue;
      }
      case 'O': {
        if (pending_.size() < 3) {
          if (!final) return std::nullopt;
          pending_.erase(0, 2);
          return key(Key::Other);
        }
        Event e = csi("", pending_[2]);
        pending_.erase(0, 3);
        return e;
      }
      case ']':  // OSC
      case 'P':  // DCS
      case '_':  // APC
      case '^':  // PM
      case 'X':  // SOS
        // A terminal sends its string in one write: an introducer that
        // nothing follows within the key wait is Alt with that key.
        if (pending_.size() == 2) {
          if (!final) return std::nullopt;
          return character(1, true, final);
        }
        pending_.erase(0, 2);
        mode_ = Mode::String;
        continue;
      case kEsc:
        // Esc before a key's sequence is Alt with that key (Alt+Down is
        // ESC ESC [ B where Option or Meta sends an Esc first).
        if (pending_.size() == 2 && !final) return std::nullopt;
        pending_.erase(0, 1);
        if (pending_.size() > 1 && (pending_[1] == '[' || pending_[1] == 'O')) {
          alt_ = true;
          continue;
        }
        return key(Key::Esc);
      default:
        // Alt with the key that follows.
        return character(1, true, final);
    }
  }
}

std::optional<std::chrono::milliseconds> KeyDecoder::patience() const {
  if (mode_ != Mode::Normal) return kQuietWait;
  if (pending_.empty()) return std::nullopt;
  // A CSI with a private marker is a terminal's report, never a key.
  if (pending_.size() > 2 && pending_[1] == '[' && pending_[2] >= '<' && pending_[2] <= '?') {
    return kQuietWait;
  }
  return kKeyWait;
}

}  // namespace quarlo::terminal
