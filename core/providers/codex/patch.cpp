/*
 * Turns the text of an apply_patch call into a JSON value listing its file operations, or carrying
 * an error message when the text does not parse. parse() splits the text into lines,
 * parse_operations reads the operation headers and hands each body to parse_body, and
 * operation_value renders the results. Lines, operations, hunks and errors hold views into the
 * text owned by parse(), so none of them may outlive it.
 */
#include "core/providers/codex/patch.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "core/output/i18n.hpp"

namespace quarlo::providers::codex::patch {
namespace {

constexpr std::string_view kBegin = "*** Begin Patch";
constexpr std::string_view kEnd = "*** End Patch";
constexpr std::string_view kAdd = "*** Add File: ";
constexpr std::string_view kDelete = "*** Delete File: ";
constexpr std::string_view kUpdate = "*** Update File: ";
constexpr std::string_view kMove = "*** Move to: ";
constexpr std::string_view kEndOfFile = "*** End of File";

// A message of the parser; the operation and line messages name the line.
struct ParseError {
  Msg key;
  // Empty for errors about the patch as a whole, such as a missing header; error_text then passes
  // no "line" argument.
  std::optional<std::string_view> line;
};

struct HunkLine {
  char kind;  // ' ', '+' or '-'
  // The line without its leading kind character, so it may be empty: a lone "+" adds a blank line.
  std::string_view text;
};

struct Hunk {
  // The full "@@" line, or none for body lines that come before any such header.
  std::optional<std::string_view> header;
  std::vector<HunkLine> lines;
};

enum class Kind { add, remove, update, move };

struct Operation {
  Kind kind;
  std::string_view path;
  // Set when a "*** Move to: " line names a different path; `path` then holds the new one.
  std::optional<std::string_view> old_path;
  std::vector<Hunk> hunks;
};

bool starts_with(std::string_view line, std::string_view prefix) {
  // substr cuts the count at the end of the line, so a line shorter than the prefix simply
  // compares unequal.
  return line.substr(0, prefix.size()) == prefix;
}

// Length of the line break starting at `i`, or 0. "\r\n" counts as one break;
// the other breaks are LF, CR, VT, FF, FS, GS, RS, NEL, LS and PS.
std::size_t break_length(std::string_view text, std::size_t i) {
  // Where char is signed, bytes from 0x80 up would be negative and miss the cases 0xc2 and 0xe2,
  // hence the cast.
  const auto c = static_cast<unsigned char>(text[i]);
  switch (c) {
    case '\r':
      return i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
    case '\n':
    case 0x0b:
    case 0x0c:
    case 0x1c:
    case 0x1d:
    case 0x1e:
      return 1;
    case 0xc2:
      return i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85 ? 2 : 0;
    case 0xe2:
      if (i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80) {
        const auto d = static_cast<unsigned char>(text[i + 2]);
        if (d == 0xa8 || d == 0xa9) return 3;
      }
      return 0;
    default:
      return 0;
  }
}

// The bytes that may begin a line break.
constexpr std::array<bool, 256> kBreakStarts = [] {
  std::array<bool, 256> starts{};
  for (const unsigned char c :
       {'\r', '\n', '\x0b', '\x0c', '\x1c', '\x1d', '\x1e', '\xc2', '\xe2'}) {
    // The loop variable's type turns a char such as '\xc2' into index 194. This list must cover
    // the cases of break_length, since split_lines does not ask it about other bytes.
    starts[c] = true;
  }
  return starts;
}();

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  // Counting just LF gives a first guess for the capacity; other breaks may make the vector grow.
  lines.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (!kBreakStarts[static_cast<unsigned char>(text[i])]) {
      ++i;
      continue;
    }
    const std::size_t n = break_length(text, i);
    if (n == 0) {
      ++i;
      continue;
    }
    lines.push_back(text.substr(start, i - start));
    i += n;
    start = i;
  }
  // A break at the very end adds no empty line, but one in the middle does: "a\n\nb\n" gives "a",
  // "" and "b". Empty text gives no lines, which parse_operations reports as an empty patch.
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// The end marker counts as a start too, so that it closes the body of the last operation.
bool is_operation_start(std::string_view line) {
  return starts_with(line, kAdd) || starts_with(line, kDelete) || starts_with(line, kUpdate) ||
         starts_with(line, kEnd);
}

// Reads the body lines of one operation from `lines[i]` on into `op.hunks`;
// leaves `i` at the first line after the body.
std::optional<ParseError> parse_body(const std::vector<std::string_view>& lines, std::size_t& i,
                                     Operation& op) {
  // The header in force for the coming lines, none until the first "@@" line.
  std::optional<std::string_view> current;
  for (; i < lines.size() && !is_operation_start(lines[i]); ++i) {
    const std::string_view line = lines[i];
    // Must come before the check of the first character, which would reject this marker for its
    // '*'.
    if (line == kEndOfFile) continue;
    if (starts_with(line, "@@")) {
      // A header equal to that of the last hunk opens no new one; the lines after it join that
      // hunk.
      if (op.hunks.empty() || op.hunks.back().header != line) {
        op.hunks.push_back(Hunk{line, {}});
      }
      current = line;
      continue;
    }
    // An empty line is an error as well: a blank context line has to be written as a single space.
    if (line.empty() || (line[0] != ' ' && line[0] != '+' && line[0] != '-')) {
      return ParseError{Msg::PATCH_ERROR_BAD_LINE, line};
    }
    // Opens a hunk without a header for lines that come before any "@@" line, as in the body of an
    // added file.
    if (op.hunks.empty() || op.hunks.back().header != current) {
      op.hunks.push_back(Hunk{current, {}});
    }
    op.hunks.back().lines.push_back(HunkLine{line[0], line.substr(1)});
  }
  return std::nullopt;
}

// Parses the whole patch into `ops`, or gives the first error.
std::optional<ParseError> parse_operations(const std::vector<std::string_view>& lines,
                                           std::vector<Operation>& ops) {
  if (lines.empty()) return ParseError{Msg::PATCH_ERROR_EMPTY, std::nullopt};
  // The first line must match exactly, so leading blank lines or spaces make the patch fail.
  if (lines[0] != kBegin) return ParseError{Msg::PATCH_ERROR_MISSING_HEADER, std::nullopt};
  std::size_t i = 1;
  while (i < lines.size()) {
    const std::string_view line = lines[i];
    // Success is returned just here. Lines after the end marker are not looked at, and running out
    // of lines first is the missing footer error.
    if (line == kEnd) return std::nullopt;
    Operation op;
    if (starts_with(line, kAdd)) {
      op = Operation{Kind::add, line.substr(kAdd.size()), std::nullopt, {}};
    } else if (starts_with(line, kDelete)) {
      op = Operation{Kind::remove, line.substr(kDelete.size()), std::nullopt, {}};
    } else if (starts_with(line, kUpdate)) {
      op = Operation{Kind::update, line.substr(kUpdate.size()), std::nullopt, {}};
    } else {
      return ParseError{Msg::PATCH_ERROR_BAD_OPERATION, line};
    }
    ++i;
    if (op.kind == Kind::update && i < lines.size() && starts_with(lines[i], kMove)) {
      const std::string_view target = lines[i].substr(kMove.size());
      // A move to the same path is skipped over, leaving a plain update without an old path.
      if (target != op.path) {
        op.kind = Kind::move;
        // The old path has to be saved before `path` is overwritten with the target.
        op.old_path = op.path;
        op.path = target;
      }
      ++i;
    }
    if (auto error = parse_body(lines, i, op)) return error;
    // A move that also changes lines is shown as an edit. It keeps old_path, so the rename is
    // still visible in the output.
    if (op.kind == Kind::move && !op.hunks.empty()) op.kind = Kind::update;
    ops.push_back(std::move(op));
  }
  return ParseError{Msg::PATCH_ERROR_MISSING_FOOTER, std::nullopt};
}

// Lines joined with "\n" (none after the last), written straight into one
// string.
class LineJoiner {
 public:
  explicit LineJoiner(std::size_t reserve) { out_.reserve(reserve); }
  // Starts a new line; gives the string to append its text to.
  std::string& line() {
    // A flag is used because the text may still be empty after a first blank line: "" and then "a"
    // must give "\na".
    if (!first_) out_ += '\n';
    first_ = false;
    return out_;
  }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
  bool first_ = true;
};

// The bytes of the hunk lines with their kind characters and breaks.
std::size_t hunk_bytes(const Operation& op) {
  std::size_t n = 0;
  for (const Hunk& hunk : op.hunks) {
    if (hunk.header) n += hunk.header->size() + 1;
    // The 2 covers the kind character and the line break. added_content writes less than this sum,
    // as it leaves out headers and kinds.
    for (const HunkLine& line : hunk.lines) n += line.text.size() + 2;
  }
  return n;
}

std::string added_content(const Operation& op) {
  LineJoiner joined(hunk_bytes(op));
  for (const Hunk& hunk : op.hunks) {
    for (const HunkLine& line : hunk.lines) {
      // Context lines are kept along with added ones: "+a", "-b" and " c" give "a\nc".
      if (line.kind != '-') joined.line() += line.text;
    }
  }
  return joined.take();
}

std::string diff_text(const Operation& op) {
  const std::string_view old_path = op.old_path.value_or(op.path);
  // The fixed text of the four head lines takes 7 + 67 + 4 + 4 = 82 bytes and the breaks between
  // them 3, so 90 is enough. `path` counts twice because it appears in both the "Index: " and the
  // "+++ " line.
  LineJoiner joined(hunk_bytes(op) + 2 * op.path.size() + old_path.size() + 90);
  joined.line().append("Index: ").append(op.path);
  joined.line().append(67, '=');
  joined.line().append("--- ").append(old_path);
  joined.line().append("+++ ").append(op.path);
  for (const Hunk& hunk : op.hunks) {
    if (hunk.header) joined.line() += *hunk.header;
    for (const HunkLine& line : hunk.lines) joined.line().append(1, line.kind).append(line.text);
  }
  return joined.take();
}

// Deletes and moves keep an empty "content", so the members are the same for each kind of
// operation. Body lines given under a delete are parsed but not shown.
JsonValue operation_value(const Operation& op) {
  std::string_view type;
  std::string content;
  switch (op.kind) {
    case Kind::add:
      type = "write_file";
      content = added_content(op);
      break;
    case Kind::remove:
      type = "delete_file";
      break;
    case Kind::move:
      type = "move_file";
      break;
    case Kind::update:
      type = "edit_file";
      content = diff_text(op);
      break;
  }
  JsonObject input;
  input.insert("content", JsonValue(std::move(content)));
  JsonObject out;
  out.insert("type", JsonValue(type));
  out.insert("path", JsonValue(op.path));
  out.insert("old_path", op.old_path ? JsonValue(*op.old_path) : JsonValue(nullptr));
  out.insert("input", JsonValue(std::move(input)));
  return JsonValue(std::move(out));
}

std::string error_text(const ParseError& error, Lang lang) {
  if (error.line) return output::i18n::t(error.key, lang, {{"line", *error.line}});
  return output::i18n::t(error.key, lang);
}

}  // namespace

// On an error "content" is an empty list, even if some operations were read before the bad line,
// and "parse_error" is added; "raw" is there either way. For example, "*** Begin Patch", "*** Add
// File: a.txt", "+hi" and "*** End Patch" on four lines give one "write_file" operation with path
// "a.txt" and content "hi".
JsonValue parse(std::string text, Lang lang) {
  const std::vector<std::string_view> lines = split_lines(text);
  std::vector<Operation> ops;
  const std::optional<ParseError> error = parse_operations(lines, ops);

  // Everything that views `text` is built before the text moves into "raw".
  JsonArray content;
  if (!error) {
    content.reserve(ops.size());
    for (const Operation& op : ops) content.push_back(operation_value(op));
  }
  std::optional<std::string> message;
  if (error) message = error_text(*error, lang);

  JsonObject out;
  out.insert("kind", JsonValue("apply_patch"));
  out.insert("raw", JsonValue(std::move(text)));
  out.insert("content", JsonValue(std::move(content)));
  if (message) out.insert("parse_error", JsonValue(std::move(*message)));
  return JsonValue(std::move(out));
}

}  // namespace quarlo::providers::codex::patch
