/*
 * Turns JSON bytes of unknown Unicode encoding into a value. The first bytes decide the codec and
 * how much byte-order mark to skip; UTF-8 input then goes straight to from_slice, while UTF-16 and
 * UTF-32 are first converted to a UTF-8 string. A conversion fault stops the read before any JSON
 * is parsed, with offsets that count from the start of the input, mark included.
 */
#include <cstdint>

#include "core/source_json/reader.hpp"
#include "core/text/utf8.hpp"

namespace quarlo::source_json::encoding {

namespace {

enum class Codec { utf8, utf16le, utf16be, utf32le, utf32be };

std::string_view codec_name(Codec codec) {
  switch (codec) {
    case Codec::utf16le:
      return "utf-16-le";
    case Codec::utf16be:
      return "utf-16-be";
    case Codec::utf32le:
      return "utf-32-le";
    case Codec::utf32be:
      return "utf-32-be";
    default:
      return "utf-8";
  }
}

struct Choice {
  Codec codec;
  std::size_t skip;
};

// Picks the decoding by byte-order mark or zero-byte pattern.
Choice choose(std::string_view bytes) {
  const std::size_t n = bytes.size();
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if (n < 2) return {Codec::utf8, 0};
  // Must precede the UTF-16 test: FF FE 00 00 also begins with the UTF-16 little-endian mark FF
  // FE.
  if (n >= 4 && b(0) == 0xFF && b(1) == 0xFE && b(2) == 0 && b(3) == 0) return {Codec::utf32le, 4};
  if (n >= 4 && b(0) == 0 && b(1) == 0 && b(2) == 0xFE && b(3) == 0xFF) return {Codec::utf32be, 4};
  if (b(0) == 0xFF && b(1) == 0xFE) return {Codec::utf16le, 2};
  if (b(0) == 0xFE && b(1) == 0xFF) return {Codec::utf16be, 2};
  if (n == 2) {
    if (b(0) == 0) return {Codec::utf16be, 0};
    if (b(1) == 0) return {Codec::utf16le, 0};
    return {Codec::utf8, 0};
  }
  if (b(0) == 0xEF && b(1) == 0xBB && b(2) == 0xBF) return {Codec::utf8, 3};
  if (n == 3) return {Codec::utf8, 0};
  // Without a mark, the zeros around an ASCII first character tell the width and order: 00 7B is
  // utf16be, 7B 00 22 00 is utf16le, 7B 00 00 00 is utf32le.
  if (b(0) == 0) return b(1) != 0 ? Choice{Codec::utf16be, 0} : Choice{Codec::utf32be, 0};
  if (b(1) != 0) return {Codec::utf8, 0};
  if (b(2) != 0 || b(3) != 0) return {Codec::utf16le, 0};
  return {Codec::utf32le, 0};
}

// Decodes UTF-16 or UTF-32 units from `start` into UTF-8.
Result<std::string> decode_units(std::string_view bytes, std::size_t start, Codec codec) {
  const bool wide = codec == Codec::utf32le || codec == Codec::utf32be;
  const bool little = codec == Codec::utf16le || codec == Codec::utf32le;
  const std::size_t unit = wide ? 4 : 2;
  auto read_unit = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < unit; ++k) {
      // Takes the most significant byte first in either order, so little-endian 7B 00 is read as
      // 00, 7B and gives 0x7B.
      const auto byte = static_cast<unsigned char>(bytes[at + (little ? unit - 1 - k : k)]);
      v = (v << 8) | byte;
    }
    return v;
  };
  std::string out;
  out.reserve((bytes.size() - start) / unit * 2);
  std::size_t i = start;
  while (i < bytes.size()) {
    // A tail shorter than one unit is refused, so read_unit stays in bounds: FF FE 00 fails at
    // offset 2.
    if (bytes.size() - i < unit) {
      return fail(decode_error(bytes, codec_name(codec), i, bytes.size() - 1, "truncated data"));
    }
    std::uint32_t cp = read_unit(i);
    std::size_t used = unit;
    if (!wide && cp >= 0xD800 && cp <= 0xDBFF && bytes.size() - i >= 4) {
      const std::uint32_t low = read_unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + 0x3D * 1024 + 0x200 = 0x1F600.
        cp = 0x10000 + (cp - 0xD800) * 1024 + (low - 0xDC00);
        used = 4;
      }
    }
    // A surrogate still here had no partner, and the fault covers its unit alone.
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
      return fail(decode_error(bytes, codec_name(codec), i, i + used - 1,
                               "code point not in range(0x110000)"));
    }
    quarlo::text::utf8::append(out, static_cast<char32_t>(cp));
    i += used;
  }
  return out;
}

}  // namespace

Result<JsonValue> from_bytes(std::string_view bytes) {
  const Choice choice = choose(bytes);
  if (choice.codec == Codec::utf8) return from_slice(bytes.substr(choice.skip));
  auto text = decode_units(bytes, choice.skip, choice.codec);
  if (!text) return fail(text.error());
  return from_slice(*text);
}

ErrorPtr decode_error(std::string_view bytes, std::string_view codec, std::size_t first,
                      std::size_t last, std::string_view reason) {
  return diagnostic::codec_error(bytes, codec, first, last, reason);
}

}  // namespace quarlo::source_json::encoding
