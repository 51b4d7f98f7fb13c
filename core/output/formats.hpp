// The export formats a user can ask for, and the parser of a requested list.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"

namespace quarlo {

// One output format; the order of the enumerators is the order in which the
// formats are listed everywhere (json, markdown, raw, print).
enum class OutputFormat : std::uint8_t { json = 0, markdown = 1, raw = 2, print = 3 };

}  // namespace quarlo

namespace quarlo::output::formats {

// Every format, in listing order.
inline constexpr std::array<OutputFormat, 4> kAll = {OutputFormat::json, OutputFormat::markdown,
                                                     OutputFormat::raw, OutputFormat::print};

// The format's name: "json", "markdown", "raw" or "print".
std::string_view name(OutputFormat format);

// Reads a comma-separated, case-insensitive list ("md" is markdown; pieces are
// trimmed; duplicates are dropped, the first keeps its place). Any other piece,
// an empty one included, fails with the kind-less text error
// `Invalid output format: "<piece>"`, the piece untrimmed and escaped.
Result<std::vector<OutputFormat>> parse(std::string_view text);

// The piece between double quotes, escaped as the error text above shows it:
// backslash and quote escaped, \t \r \n \0, other controls, unprintable
// characters and combining marks as \u{hex}.
std::string quoted(std::string_view text);

}  // namespace quarlo::output::formats
