// The pickers of the interactive export: which agent, and which of its
// sessions. On a terminal (standard input and output both) they run the
// full-screen list prompt; otherwise they print a numbered list and read one
// answer line, never asking twice: an unusable answer is reported and counts
// as no choice.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/terminal/line_input.hpp"
#include "app/terminal/select_item.hpp"
#include "core/error/error.hpp"
#include "core/io/sink.hpp"
#include "core/providers/contract.hpp"
#include "core/session/model.hpp"
#include "core/session/timestamp.hpp"
#include "core/text/lang.hpp"

namespace quarlo::terminal::selector {

// Writes "> ", flushes `out` and reads one line: the line trimmed of Unicode
// white space (possibly empty), or none at the end of input, after the framed
// NO_INPUT_EXITING line. Fails on a failed write, flush or read.
Result<std::optional<std::string>> read_line(io::Sink& out, LineInput& input, Lang lang);

// The position of the chosen agent, or none (cancel, end of input, an
// unusable answer, each reported on `out`). Fails on I/O or prompt errors.
Result<std::optional<std::size_t>> select_agent(std::span<const SelectItem> agents, Lang lang,
                                                io::Sink& out, LineInput& input);

// The chosen positions into `sessions` (possibly empty; a number typed twice
// comes twice; "all" gives every position in the given order). Sessions are
// shown grouped by the day they were created, relative to today's local date.
Result<std::vector<std::size_t>> select_sessions(std::span<const Session> sessions,
                                                 std::string_view scheme,
                                                 bool show_metadata_summary, Lang lang,
                                                 io::Sink& out, LineInput& input);

// "<display name> (<count> sessions)" in the UI language.
std::string agent_label(const Registration& registration, std::size_t count, Lang lang);

// True for exactly "all" in any ASCII letter case.
bool is_all(std::string_view text);

// A whole number as typed (already trimmed): Unicode decimal digits count as
// ASCII ones, single underscores may stand between digits, an optional sign
// leads; none when it is anything else or does not fit 128 bits.
std::optional<__int128> parse_number(std::string_view text);

// The display list of the session picker: its entries, and for each the
// position of the session it shows. `today` is the local date the day groups
// count from.
struct SessionList {
  std::vector<SelectItem> items;
  std::vector<std::size_t> positions;
};
SessionList session_list(std::span<const Session> sessions, std::string_view scheme,
                         bool show_metadata_summary, Lang lang, CivilDate today);

}  // namespace quarlo::terminal::selector
