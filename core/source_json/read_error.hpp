// The error of JSON reading, and the Python-style fault scan that positions it.
// Messages have the form "Expecting value: line 1 column 1 (char 0)", with the
// position counted in characters; UTF-8 faults read like "'utf-8' codec can't
// decode byte 0xff in position 0: invalid start byte".
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/error/error.hpp"

namespace quarlo::source_json::diagnostic {

inline constexpr std::string_view kJsonDecodeError = "JSONDecodeError";
inline constexpr std::string_view kUnicodeDecodeError = "UnicodeDecodeError";

// A JSON read failure: kind "JSONDecodeError" or "UnicodeDecodeError" and the
// full message (position suffix included). Shown as text it is the message.
class Error final : public quarlo::Error {
 public:
  // `kind` must be one of the two constants above (static lifetime).
  Error(std::string_view kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  std::string text() const override { return message_; }
  std::optional<std::string_view> kind() const override { return kind_; }
  const std::string& message() const { return message_; }

 private:
  std::string_view kind_;
  std::string message_;
};

// A fault found by the scan: its message and its position (a byte offset into
// the scanned UTF-8 text; decode_error turns it into a character position).
struct Fault {
  std::string message;
  std::size_t position;
};

// Deepest nesting of arrays and objects that the reader accepts; deeper input
// is the fault kDepthMessage at the bracket that opens the level past it.
inline constexpr std::size_t kMaxDepth = 512;
inline constexpr std::string_view kDepthMessage = "Maximum nesting depth exceeded";

// The error for `text` (valid UTF-8) that the platform reader refused with
// `reader_failure`: the BOM check, then the fault scan, then "Extra data"; when
// none finds a fault, `reader_failure` unchanged without a position suffix.
ErrorPtr decode_error(std::string_view text, std::string_view reader_failure);

// Scans one value of `text` from byte offset `pos` (advanced past it). None
// when the value is well-formed, else the fault. Iterative: hostile nesting
// costs heap, never stack.
std::optional<Fault> locate_error(std::string_view text, std::size_t& pos);

// Scans the string whose opening quote is at `pos` (advanced past its closing
// quote). None, or the fault.
std::optional<Fault> scan_string(std::string_view text, std::size_t& pos);

// The first UTF-8 fault of `bytes`: the offset of the first bad byte and the
// length of the bad sequence (none when the input ends inside a sequence), or
// none when `bytes` is valid UTF-8.
struct Utf8Fault {
  std::size_t offset;
  std::optional<std::size_t> length;
};
std::optional<Utf8Fault> find_utf8_fault(std::string_view bytes);

// The "UnicodeDecodeError" for a UTF-8 fault of `bytes`.
ErrorPtr invalid_utf8(std::string_view bytes, Utf8Fault fault);

// Builds "'<codec>' codec can't decode byte 0x.. in position N: <reason>" (or
// "bytes in position A-B") as a "UnicodeDecodeError"; `first` and `last` are
// byte offsets, `last` inclusive.
ErrorPtr codec_error(std::string_view bytes, std::string_view codec, std::size_t first,
                     std::size_t last, std::string_view reason);

}  // namespace quarlo::source_json::diagnostic
