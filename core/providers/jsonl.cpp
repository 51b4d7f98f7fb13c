/*
 * Reads JSON-lines files in two ways that share is_blank and parse_record. sample takes the whole
 * of a small file, or a window at each end of a large one, and drops bad lines without a word.
 * for_each_record streams the file through a fixed buffer, hands over records as they come and
 * reports bad lines in one warning at the end. Lines are mostly views into a buffer, so each is
 * parsed before its buffer is refilled or released.
 */
#include "core/providers/jsonl.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/providers/files.hpp"
#include "core/source_json/reader.hpp"
#include "core/storage/source_io.hpp"

namespace quarlo::providers::jsonl {
namespace {

namespace fs = std::filesystem;
namespace source_io = storage::source_io;

// Form feed is blank here but is not JSON space below: a line of form feeds alone is passed over,
// while one with a form feed before "{" is no record.
bool is_blank_byte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// JSON white space before a value.
bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Reads up to `size` bytes at `offset`, retrying short reads; the bytes read
// or the errno of the failure.
std::expected<std::size_t, int> read_at(int fd, char* buffer, std::size_t size,
                                        std::uint64_t offset) {
  std::size_t done = 0;
  while (done < size) {
    // pread takes its own offset and leaves the descriptor's position alone, so head and tail can
    // be read in either order.
    const ssize_t n = ::pread(fd, buffer + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    // End of file before `size` bytes, possible when the file shrank after it was opened. The
    // short count is a success, so callers must resize their buffer to it.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

// Calls `visit` with each piece of `text` between line feeds (the piece after
// the last line feed included); stops when it returns false.
template <class Visit>
void split_lines(std::string_view text, Visit&& visit) {
  std::size_t start = 0;
  for (;;) {
    const auto end = text.find('\n', start);
    if (end == std::string_view::npos) {
      visit(text.substr(start));
      return;
    }
    if (!visit(text.substr(start, end - start))) return;
    start = end + 1;
  }
}

// Fills first and records from the non-blank pieces of `pieces`.
void take_records(const std::vector<std::string_view>& pieces, JsonlSample& out,
                  const source_json::Selection* keep) {
  // Set by the first non-blank piece even when that piece is malformed; `first` then stays empty
  // and no later record takes its place.
  bool first_seen = false;
  out.records.reserve(pieces.size());
  for (auto piece : pieces) {
    if (is_blank(piece)) continue;
    auto record = parse_record(piece, keep);
    if (!first_seen) {
      first_seen = true;
      // A copy, because the same record is moved into `records` below.
      out.first = record;
    }
    if (record) out.records.push_back(std::move(*record));
  }
}

}  // namespace

bool is_blank(std::string_view line) {
  for (char c : line) {
    if (!is_blank_byte(c)) return false;
  }
  return true;
}

std::optional<JsonObject> parse_record(std::string_view line, const source_json::Selection* keep) {
  // Only a text whose first non-space byte opens an object can be a record.
  std::size_t i = 0;
  while (i < line.size() && is_json_space(line[i])) ++i;
  // A line of nothing but spaces also stops here, and other values such as arrays never reach the
  // parser.
  if (i == line.size() || line[i] != '{') return std::nullopt;
  auto value = source_json::from_slice(line, keep);
  if (!value) return std::nullopt;
  auto* object = value->as_object();
  if (object == nullptr) return std::nullopt;
  return std::move(*object);
}

std::optional<JsonObject> last_record(std::string_view tail, std::size_t first_newline,
                                      const source_json::Selection* keep) {
  const auto last = tail.rfind('\n');
  // At least two line feeds are needed, since the text before the first and after the last may be
  // cut-off lines. In "ab\n{}\ncd" they sit at 2 and 5, and only "{}" between them is considered.
  if (last == std::string_view::npos || first_newline >= tail.size() || last <= first_newline) {
    return std::nullopt;
  }
  std::size_t end = last;
  while (end > first_newline) {
    const auto start = tail.rfind('\n', end - 1);  // never below first_newline
    const auto line = tail.substr(start + 1, end - start - 1);
    if (!is_blank(line)) return parse_record(line, keep);
    // Steps back over a blank line; the loop ends once `end` reaches the first line feed.
    end = start;
  }
  return std::nullopt;
}

Result<JsonlSample> sample(const fs::path& path, std::size_t head_lines,
                           const source_json::Selection* keep) {
  auto file = source_io::open(path);
  if (!file) return fail(file.error());
  const std::uint64_t size = file->opened_size();

  JsonlSample out;
  out.modified = file->opened_modified();
  if (size <= kWholeFileLimit) {
    auto contents = file->read_to_end();
    if (!contents) return fail(contents.error());
    std::vector<std::string_view> pieces;
    // The pieces are views into `contents`, which must outlive the parsing in take_records.
    split_lines(*contents, [&](std::string_view piece) {
      pieces.push_back(piece);
      return true;
    });
    take_records(pieces, out, keep);
    out.complete = true;
    return out;
  }

  std::string head(kWindow, '\0');
  auto head_read = read_at(file->fd(), head.data(), head.size(), 0);
  if (!head_read) return fail(read_error(path, head_read.error()));
  head.resize(*head_read);
  // Cuts off the line that the window's end may have split, so that it is not taken for a
  // malformed one.
  const auto head_end = head.rfind('\n');
  if (head_end == std::string::npos) {
    out.first = JsonObject();
  } else {
    std::vector<std::string_view> pieces;
    split_lines(std::string_view(head).substr(0, head_end + 1), [&](std::string_view piece) {
      // Blank lines count towards `head_lines` too, so fewer records than that may come back.
      if (pieces.size() == head_lines) return false;
      pieces.push_back(piece);
      return true;
    });
    if (pieces.size() > head_lines) pieces.resize(head_lines);
    take_records(pieces, out, keep);
  }

  std::string tail(kWindow, '\0');
  // The size is above 262,144 here, so the subtraction cannot wrap and the windows do not overlap.
  // For 300,000 bytes the tail starts at 234,464.
  auto tail_read = read_at(file->fd(), tail.data(), tail.size(), size - kWindow);
  if (!tail_read) return fail(files::os_error(tail_read.error()));
  tail.resize(*tail_read);
  if (const auto newline = tail.find('\n'); newline != std::string::npos) {
    out.last = last_record(tail, newline, keep);
  }
  out.complete = false;
  return out;
}

Status for_each_record(const fs::path& path, const WarningSink& sink, const RecordAction& action) {
  auto file = source_io::open(path);
  if (!file) return fail(file.error());

  std::uint64_t line_number = 0;
  std::uint64_t malformed = 0;
  std::vector<std::uint64_t> kept;

  auto handle = [&](std::string_view line) -> Status {
    // Counted before the blank check, so reported numbers match the line's real place in the file.
    ++line_number;
    if (is_blank(line)) return {};
    // Parsing comes before the check for a line ending, so a valid last record without a line feed
    // is still delivered.
    if (auto record = parse_record(line)) return action(*record, line_number);
    // The line has at least one byte, because is_blank is true for an empty one.
    const char last = line.back();
    if (last != '\n' && last != '\r') return {};  // unfinished last line
    ++malformed;
    if (kept.size() < kKeptLines) kept.push_back(line_number);
    return {};
  };

  char buffer[kReadBuffer];
  std::string pending;  // the start of a line that crosses buffer refills
  for (;;) {
    auto got = file->read_some(buffer, sizeof buffer);
    if (!got) return fail(got.error());
    if (*got == 0) break;
    std::string_view chunk(buffer, *got);
    while (!chunk.empty()) {
      const auto newline = chunk.find('\n');
      if (newline == std::string_view::npos) {
        pending.append(chunk);
        break;
      }
      // Keeps the line feed, by which `handle` tells a finished line from an unfinished one.
      const auto piece = chunk.substr(0, newline + 1);
      chunk.remove_prefix(newline + 1);
      Status handled;
      // A line that lies wholly in the buffer is parsed in place; only one that crosses a refill
      // is copied together first.
      if (pending.empty()) {
        handled = handle(piece);
      } else {
        pending.append(piece);
        handled = handle(pending);
        pending.clear();
      }
      if (!handled) return handled;
    }
  }
  // What remains is a last line without a line feed.
  if (!pending.empty()) {
    if (auto handled = handle(pending); !handled) return handled;
  }
  file->close();

  if (malformed > 0 && sink) {
    return sink(Warning::JsonlRecordsSkipped{path, std::move(kept), malformed});
  }
  return {};
}

ErrorPtr read_error(const fs::path& path, int errnum) {
  return source_io::Error::boxed_errno(path, errnum);
}

ErrorPtr read_error(const fs::path& path, std::error_code error) {
  return source_io::Error::boxed(path, error);
}

}  // namespace quarlo::providers::jsonl
