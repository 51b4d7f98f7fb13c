#include "core/config/toml_document.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "core/text/utf8.hpp"

namespace quarlo::config {
namespace {

// Dotted keys nest one table per segment, and the TOML reader (like every
// walk over its tables) recurses per level: a key of many thousand segments
// overflows the stack. Keys with more segments than this count as invalid.
constexpr std::size_t kMaxKeySegments = 256;

// A UTF-8 byte order mark: before the first line, never part of it.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Whether some key of `text` has more than kMaxKeySegments segments. Counts the
// dots between bare or quoted key parts outside strings and comments; any
// other character outside a string ends the run.
// The offset just past the string that opens at `i` (a quote): basic or
// literal, on one line or (tripled) on many. An unclosed string ends at its
// line's end (one line) or at the end of the text.
std::size_t string_end(std::string_view text, std::size_t i) {
  const char c = text[i];
  const std::string_view triple = c == '"' ? "\"\"\"" : "\'\'\'";
  const bool multi = text.substr(i, 3) == triple;
  const std::string_view close = multi ? triple : triple.substr(0, 1);
  std::size_t j = i + close.size();
  while (j < text.size() && text.substr(j, close.size()) != close) {
    if (!multi && text[j] == '\n') break;
    if (c == '"' && text[j] == '\\') ++j;
    ++j;
  }
  return std::min(j + close.size(), text.size());
}

bool has_overlong_key(std::string_view text) {
  std::size_t dots = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      i = string_end(text, i) - 1;
      continue;
    }
    if (c == '#') {
      i = std::min(text.find('\n', i), text.size());
      dots = 0;
      continue;
    }
    if (c == '.') {
      if (++dots > kMaxKeySegments) return true;
      continue;
    }
    const bool key_char = std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' ||
                          c == '-' || c == ' ' || c == '\t';
    if (!key_char) dots = 0;
  }
  return false;
}

std::shared_ptr<toml::table> parse_table(std::string_view text) {
  if (has_overlong_key(text)) return nullptr;
  try {
    return std::make_shared<toml::table>(toml::parse(text, std::string_view{"config.toml"}));
  } catch (const toml::parse_error&) {
    return nullptr;
  }
}

std::size_t begin_of(const TomlDocument& doc, const toml::source_region& r) {
  return doc.offset(r.begin.line, r.begin.column);
}
std::size_t end_of(const TomlDocument& doc, const toml::source_region& r) {
  return doc.offset(r.end.line, r.end.column);
}

// A table member that is written as a value in its table's section, as opposed
// to a sub-table with a header of its own.
bool is_inline_member(const toml::node& node) {
  if (const auto* t = node.as_table()) return t->is_inline();
  if (node.is_array_of_tables()) return false;
  return true;
}

// The bytes of one `key = value` line (or lines, for a multi-line value),
// including its trailing comment and line feed.
std::pair<std::size_t, std::size_t> entry_lines(const TomlDocument& doc, const toml::key& key,
                                                const toml::node& value) {
  std::size_t begin = doc.line_start(begin_of(doc, key.source()));
  std::size_t end = doc.line_end(std::max(begin, end_of(doc, value.source())) - 1);
  return {begin, end};
}

// One `key = value` entry of an inline table: its bytes and the first
// segment of its key as written (a quoted one without its quotes).
struct InlineEntry {
  std::size_t begin, end;
  std::string_view first_key;
};

// The entries of the inline table `table`, in order. Found from the text:
// the parse tells where a dotted key's table starts, not where each of its
// entries is.
std::vector<InlineEntry> inline_entries(const TomlDocument& doc, const toml::table& table) {
  const std::string_view text = doc.text();
  const std::size_t open = begin_of(doc, table.source());  // the opening brace
  const std::size_t close = end_of(doc, table.source()) - 1;
  std::vector<InlineEntry> entries;
  const auto add = [&](std::size_t begin, std::size_t end) {
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])) != 0) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])) != 0) --end;
    if (begin == end) return;
    std::string_view key;
    if (text[begin] == '"' || text[begin] == '\'') {
      const std::size_t past = string_end(text, begin);
      key = text.substr(begin + 1, past - begin - 2);
    } else {
      std::size_t stop = begin;
      while (stop < end && std::string_view(" \t.=").find(text[stop]) == std::string_view::npos) {
        ++stop;
      }
      key = text.substr(begin, stop - begin);
    }
    entries.push_back({begin, end, key});
  };
  std::size_t start = open + 1;
  int depth = 0;  // of arrays and inline tables inside the values
  for (std::size_t i = open + 1; i < close; ++i) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      i = string_end(text, i) - 1;
    } else if (c == '#') {  // a comment inside a multi-line array
      i = std::min(text.find('\n', i), close) - 1;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    } else if (c == ',' && depth == 0) {
      add(start, i);
      start = i + 1;
    }
  }
  add(start, close);
  return entries;
}

// Removes every entry of the member `name` from an inline table (one entry,
// or each dotted one under it), each with one adjacent comma.
Status remove_inline_member(TomlDocument& doc, const toml::table& table, std::string_view name) {
  const std::vector<InlineEntry> entries = inline_entries(doc, table);
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  for (const InlineEntry& entry : entries) {
    if (entry.first_key == name) ranges.emplace_back(entry.begin, entry.end);
  }
  // Last first, so the offsets of the earlier ones hold.
  for (auto r = ranges.rbegin(); r != ranges.rend(); ++r) {
    const std::string& text = doc.text();
    auto [begin, end] = *r;
    std::size_t after = end;
    while (after < text.size() && (text[after] == ' ' || text[after] == '\t')) ++after;
    Status removed;
    if (after < text.size() && text[after] == ',') {
      ++after;
      while (after < text.size() && (text[after] == ' ' || text[after] == '\t')) ++after;
      removed = doc.splice(begin, after, "");
    } else {
      std::size_t before = begin;
      while (before > 0 && (text[before - 1] == ' ' || text[before - 1] == '\t')) --before;
      removed = before > 0 && text[before - 1] == ',' ? doc.splice(before - 1, end, "")
                                                      : doc.splice(begin, end, "");
    }
    if (!removed) return removed;
  }
  return {};
}

// Removes a member of a standard table (the root by default) of any kind: its
// key line, or for a table or an array of tables with headers of its own every
// header line and the entries below it.
Status remove_root_member(TomlDocument& doc, std::string_view name,
                          const toml::table* parent = nullptr) {
  const toml::table& root = parent != nullptr ? *parent : doc.root();
  auto it = root.find(name);
  if (it == root.end()) return {};
  const toml::node& node = it->second;
  if (is_inline_member(node)) {
    auto [b, e] = entry_lines(doc, it->first, node);
    return doc.splice(b, e, "");
  }
  // Sections: each header line through the last line of its own entries.
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  auto add_section = [&](const toml::table& t) {
    std::size_t begin = doc.line_start(begin_of(doc, t.source()));
    std::size_t end = doc.line_end(begin);
    for (const auto& [k, v] : t) {
      if (is_inline_member(v)) end = std::max(end, entry_lines(doc, k, v).second);
    }
    ranges.emplace_back(begin, end);
  };
  if (const auto* t = node.as_table()) add_section(*t);
  if (const auto* a = node.as_array()) {
    for (const auto& element : *a) {
      if (const auto* t = element.as_table()) add_section(*t);
    }
  }
  std::sort(ranges.rbegin(), ranges.rend());
  for (auto [b, e] : ranges) {
    if (auto s = doc.splice(b, e, ""); !s) return s;
  }
  return {};
}

Status append_table(TomlDocument& doc, std::string_view name) {
  const std::string& text = doc.text();
  std::string addition;
  if (!text.empty() && text != kByteOrderMark) addition = text.back() == '\n' ? "\n" : "\n\n";
  addition += fmt::format("[{}]\n", name);
  return doc.splice(text.size(), text.size(), addition);
}

// How a root table is written: under a header of its own ("[ai]"), only through
// dotted keys ("ai.model = ..."), or only through its sub-tables' headers
// ("[ai.sub]"). Inline tables are not asked about.
enum class TableForm { header, dotted, implicit };

TableForm form_of(const TomlDocument& doc, const toml::table& table, std::string_view name) {
  const std::string& text = doc.text();
  std::size_t begin = begin_of(doc, table.source());
  if (begin >= text.size() || text[begin] != '[') return TableForm::dotted;
  std::size_t close = text.find(']', begin);
  if (close == std::string::npos) return TableForm::implicit;
  std::string header;
  for (char c : std::string_view(text).substr(begin + 1, close - begin - 1)) {
    if (c != ' ' && c != '\t' && c != '"' && c != '\'') header += c;
  }
  return header == name ? TableForm::header : TableForm::implicit;
}

Status append_entry(TomlDocument& doc, const toml::table& table, std::string_view name,
                    std::string_view key, std::string_view literal) {
  if (table.is_inline()) {
    // The new entry goes just before the closing brace (an inline table is
    // one line, without a trailing comma), whatever its entries hold: a
    // dotted key's table knows only where its first segment is.
    const std::string& text = doc.text();
    const std::size_t close = end_of(doc, table.source());  // just past the closing brace
    if (table.empty()) {
      return doc.splice(begin_of(doc, table.source()), close,
                        fmt::format("{{ {} = {} }}", key, literal));
    }
    std::size_t at = close - 1;
    while (at > 0 && (text[at - 1] == ' ' || text[at - 1] == '\t')) --at;
    return doc.splice(at, at, fmt::format(", {} = {}", key, literal));
  }
  std::size_t at = doc.line_end(begin_of(doc, table.source()));
  for (const auto& [k, v] : table) {
    if (is_inline_member(v)) at = std::max(at, entry_lines(doc, k, v).second);
  }
  // Entries of a dotted table stay in their parent's section, dotted too.
  const bool dotted = form_of(doc, table, name) == TableForm::dotted;
  std::string line = dotted ? fmt::format("{}.{} = {}\n", name, key, literal)
                            : fmt::format("{} = {}\n", key, literal);
  if (at > 0 && doc.text()[at - 1] != '\n') line.insert(line.begin(), '\n');
  return doc.splice(at, at, line);
}

const toml::table* find_table(const TomlDocument& doc, std::string_view name) {
  const toml::node* node = doc.root().get(name);
  return node != nullptr ? node->as_table() : nullptr;
}

}  // namespace

TomlDocument::TomlDocument() : root_(std::make_shared<toml::table>()) {}

std::optional<TomlDocument> TomlDocument::parse(std::string text) {
  auto root = parse_table(text);
  if (!root) return std::nullopt;
  TomlDocument doc;
  doc.text_ = std::move(text);
  doc.root_ = std::move(root);
  return doc;
}

Status TomlDocument::splice(std::size_t begin, std::size_t end, std::string_view replacement) {
  std::string next = text_.substr(0, begin);
  next += replacement;
  next += std::string_view(text_).substr(end);
  auto root = parse_table(next);
  if (!root) return fail("the edited configuration would not be valid TOML");
  text_ = std::move(next);
  root_ = std::move(root);
  return {};
}

std::size_t TomlDocument::offset(std::uint32_t line, std::uint32_t column) const {
  std::size_t pos = 0;
  if (text_.starts_with(kByteOrderMark)) pos = kByteOrderMark.size();
  for (std::uint32_t l = 1; l < line && pos < text_.size(); ++l) {
    std::size_t nl = text_.find('\n', pos);
    if (nl == std::string::npos) return text_.size();
    pos = nl + 1;
  }
  for (std::uint32_t c = 1; c < column && pos < text_.size(); ++c) {
    pos = quarlo::text::utf8::char_end(text_, pos);
  }
  return std::min(pos, text_.size());
}

std::size_t TomlDocument::line_end(std::size_t pos) const {
  std::size_t nl = text_.find('\n', pos);
  return nl == std::string::npos ? text_.size() : nl + 1;
}

std::size_t TomlDocument::line_start(std::size_t pos) const {
  const std::size_t first = text_.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
  if (pos <= first) return first;
  std::size_t nl = text_.rfind('\n', pos - 1);
  return nl == std::string::npos ? first : nl + 1;
}

std::string toml_string_literal(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20 || c == 0x7F)
          out += fmt::format("\\u{:04X}", c);
        else
          out += ch;
    }
  }
  out += '"';
  return out;
}

Status set_document_key(TomlDocument& doc, std::string_view table,
                        std::span<const std::string_view> known_keys,
                        std::span<const std::pair<std::string, std::string>> items) {
  if (find_table(doc, table) == nullptr) {
    if (items.empty()) return {};
    if (auto s = remove_root_member(doc, table); !s) return s;
    if (auto s = append_table(doc, table); !s) return s;
  }
  // A table known only through its sub-tables' headers gets a header of its
  // own before the first of them, so new keys do not land in a sub-table.
  if (const toml::table* t = find_table(doc, table);
      !items.empty() && !t->is_inline() && form_of(doc, *t, table) == TableForm::implicit) {
    std::size_t at = doc.line_start(begin_of(doc, t->source()));
    if (auto s = doc.splice(at, at, fmt::format("[{}]\n", table)); !s) return s;
  }
  auto has_item = [&](std::string_view key) {
    return std::any_of(items.begin(), items.end(), [&](const auto& i) { return i.first == key; });
  };
  for (std::string_view key : known_keys) {
    if (has_item(key)) continue;
    const toml::table* t = find_table(doc, table);
    if (t == nullptr) break;  // a dotted table goes with its last key
    auto it = t->find(key);
    if (it == t->end()) continue;
    Status removed =
        t->is_inline() ? remove_inline_member(doc, *t, key) : remove_root_member(doc, key, t);
    if (!removed) return removed;
  }
  for (const auto& [key, value] : items) {
    const toml::table* t = find_table(doc, table);
    std::string literal = toml_string_literal(value);
    auto it = t->find(key);
    if (it != t->end() && !is_inline_member(it->second)) {
      // A sub-table (under a header of its own, or made by dotted keys)
      // cannot take a value in its place: it is removed and the key appended
      // as a new entry.
      Status removed =
          t->is_inline() ? remove_inline_member(doc, *t, key) : remove_root_member(doc, key, t);
      if (!removed) return removed;
      t = find_table(doc, table);
      if (t == nullptr) {  // it was all the table held
        if (auto s = append_table(doc, table); !s) return s;
        t = find_table(doc, table);
      }
      it = t->end();
    }
    Status s = it != t->end() ? doc.splice(begin_of(doc, it->second.source()),
                                           end_of(doc, it->second.source()), literal)
                              : append_entry(doc, *t, table, key, literal);
    if (!s) return s;
  }
  const toml::table* t = find_table(doc, table);
  if (t != nullptr && t->empty()) return remove_root_member(doc, table);
  return {};
}

}  // namespace quarlo::config
