// The one reader of JSON-lines session files: a cheap bounded sample for
// listing and a line-by-line record loop for full reads. Memory follows the
// longest line, never the file. No shared state: safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/error/error.hpp"
#include "core/json/value.hpp"
#include "core/output/warning.hpp"

namespace quarlo::source_json {
struct Selection;
}

namespace quarlo::providers::jsonl {

// A file of at most this many bytes is sampled whole.
inline constexpr std::uint64_t kWholeFileLimit = 262'144;
// Head and tail windows of a larger file.
inline constexpr std::uint64_t kWindow = 65'536;
// The record loop's read buffer.
inline constexpr std::size_t kReadBuffer = 8'192;
// Malformed line numbers kept per file.
inline constexpr std::size_t kKeptLines = 5;

// What a sample saw of one file.
struct JsonlSample {
  // Records in file order (every record when complete, else those of the
  // first N head lines).
  std::vector<JsonObject> records;
  // The first non-blank line read as a record; an empty record when a large
  // file's head window holds no line feed.
  std::optional<JsonObject> first;
  // The last complete record of the tail; absent when read whole.
  std::optional<JsonObject> last;
  // True when the whole file was read.
  bool complete = false;
  // The file's modification time when it was opened for the sample.
  timespec modified{};
};

// The line's bytes (line ending included) read as JSON: the object, or none
// for any other value and for every read failure. With `keep`, only the
// members it selects are kept (source_json::Selection); which lines are
// records does not change. A failed allocation throws std::bad_alloc: a line
// that could not be read for want of memory is not a malformed one.
std::optional<JsonObject> parse_record(std::string_view line,
                                       const source_json::Selection* keep = nullptr);

// A file of up to 256 KiB whole; a larger one by its first `head_lines` lines
// within the first 64 KiB and its last complete record within the last 64 KiB.
// Malformed lines are dropped silently; a failed allocation throws
// std::bad_alloc. Records keep what `keep` selects (everything when null).
// Open failures are the source_io error; read failures name the path
// (read_error); a failed size query, seek or tail read is the plain system
// error.
Result<JsonlSample> sample(const std::filesystem::path& path, std::size_t head_lines,
                           const source_json::Selection* keep = nullptr);

// The last non-blank complete line of `tail` read as a record, looking only at
// the lines between the line feed at `first_newline` and the last line feed.
// None when that line is malformed (earlier lines are not tried) or there is
// no such line.
std::optional<JsonObject> last_record(std::string_view tail, std::size_t first_newline,
                                      const source_json::Selection* keep = nullptr);

// What the record loop hands each record to: the record (the action may take
// it) and its 1-based line number. An error ends the loop with that error.
using RecordAction = std::function<Status(JsonObject& record, std::uint64_t line)>;

// Reads the file line by line through an 8 KiB buffer: blank lines are passed
// over; each record goes to `action`; a finished line that is no record is
// counted (the first five line numbers kept); an unfinished last line that is
// no record is ignored. At the end one Warning::JsonlRecordsSkipped goes to
// `sink` when any line was counted. Fails with the open error, read_error, or
// the action's or sink's error (nothing is reported then). A failed
// allocation, while a line is read or parsed or in `action`, throws
// std::bad_alloc and ends the loop: the file's read fails, no line is counted
// for it.
Status for_each_record(const std::filesystem::path& path, const WarningSink& sink,
                       const RecordAction& action);

// The boxed source_io error for a failed read of `path` (its text names the
// path).
ErrorPtr read_error(const std::filesystem::path& path, int errnum);
ErrorPtr read_error(const std::filesystem::path& path, std::error_code error);

// True when every byte is space, tab, line feed, form feed or carriage return.
bool is_blank(std::string_view line);

}  // namespace quarlo::providers::jsonl
