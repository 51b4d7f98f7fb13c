#include "core/config/toml_document.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <vector>

#include "core/config/toml_statements.hpp"

namespace quarlo::config {
namespace {

using toml_text::Entry;
using toml_text::Statement;
using Path = std::vector<std::string>;

// Dotted keys nest one table per segment, and the TOML reader (like every
// walk over its tables) recurses per level: a key of many thousand segments
// overflows the stack. Keys with more segments than this count as invalid.
constexpr std::size_t kMaxKeySegments = 256;

// Whether some key of `text` has more than kMaxKeySegments segments. Counts the
// dots between bare or quoted key parts outside strings and comments; any
// other character outside a string ends the run.
bool has_overlong_key(std::string_view text) {
  std::size_t dots = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      i = toml_text::string_end(text, i) - 1;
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

const toml::table* find_table(const TomlDocument& doc, std::string_view name) {
  const toml::node* node = doc.root().get(name);
  return node != nullptr ? node->as_table() : nullptr;
}

bool has_prefix(const Path& path, const Path& prefix) {
  return path.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

// The full path of what a statement defines: a header's table, an entry's key.
Path path_of(const Statement& s) {
  Path path = s.section;
  if (s.kind == Statement::Kind::entry) {
    for (const auto& segment : s.entry.key) path.push_back(segment.name);
  }
  return path;
}

bool is_header(const Statement& s) { return s.kind != Statement::Kind::entry; }

struct Edit {
  std::size_t begin, end;
  std::string replacement;
};

// Makes all `edits` (ranges that do not overlap) at once and parses the result.
Status apply(TomlDocument& doc, std::vector<Edit> edits) {
  if (edits.empty()) return {};
  std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) {
    return a.begin != b.begin ? a.begin < b.begin : a.end < b.end;
  });
  const std::string_view text = doc.text();
  std::string next;
  std::size_t at = 0;
  for (const Edit& edit : edits) {
    next += text.substr(at, edit.begin - at);
    next += edit.replacement;
    at = edit.end;
  }
  next += text.substr(at);
  return doc.splice(0, text.size(), next);
}

// Removals of the byte ranges `ranges`, overlapping ones merged.
std::vector<Edit> removals(std::vector<std::pair<std::size_t, std::size_t>> ranges) {
  std::sort(ranges.begin(), ranges.end());
  std::vector<Edit> edits;
  for (auto [begin, end] : ranges) {
    if (!edits.empty() && begin < edits.back().end) {
      edits.back().end = std::max(edits.back().end, end);
    } else {
      edits.push_back({begin, end, {}});
    }
  }
  return edits;
}

// The lines of everything written under `prefix`: each entry whose key lies
// under it, and each header of a table under it through the last entry of
// its section. `except`, a statement's index, is left out.
std::vector<std::pair<std::size_t, std::size_t>> lines_under(
    const std::vector<Statement>& statements, const Path& prefix,
    std::size_t except = std::string::npos) {
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  for (std::size_t k = 0; k < statements.size(); ++k) {
    const Statement& s = statements[k];
    if (k == except || !has_prefix(path_of(s), prefix)) continue;
    std::size_t end = s.end;
    for (std::size_t j = k + 1; is_header(s) && j < statements.size(); ++j) {
      if (is_header(statements[j])) break;
      end = statements[j].end;
    }
    ranges.emplace_back(s.begin, end);
  }
  return ranges;
}

// How a root table is written: under a header of its own ("[ai]"), only
// through dotted keys at the root ("ai.model = ..."), as an inline table
// ("ai = { ... }"), or only through its sub-tables' headers ("[ai.sub]").
enum class Form { header, dotted, inline_table, implicit };

// One entry that writes a member of the table in the table's own section,
// and the index of the member's segment in its key.
struct Own {
  Entry entry;
  std::size_t segment;
  std::size_t statement;  // its index among the statements; none in an inline table
};

// Where a root table (one by the parse) and its members are written.
struct Layout {
  std::vector<Statement> statements;
  Form form = Form::implicit;
  std::size_t header = std::string::npos;        // the header's statement (Form::header)
  std::size_t inline_entry = std::string::npos;  // the `name = {...}` statement
  std::vector<Own> own;                          // in document order
};

Layout layout_of(const TomlDocument& doc, const toml::table& table, const std::string& name) {
  Layout layout;
  layout.statements = toml_text::statements(doc.text());
  const auto& statements = layout.statements;
  for (std::size_t k = 0; k < statements.size(); ++k) {
    const Statement& s = statements[k];
    if (s.kind == Statement::Kind::table && s.section == Path{name}) {
      layout.form = Form::header;
      layout.header = k;
    }
    if (s.kind == Statement::Kind::entry && s.section.empty() && !s.entry.key.empty() &&
        s.entry.key[0].name == name) {
      if (s.entry.key.size() == 1) layout.inline_entry = k;
      if (s.entry.key.size() > 1) layout.form = Form::dotted;
    }
  }
  if (table.is_inline()) layout.form = Form::inline_table;
  for (std::size_t k = 0; k < statements.size(); ++k) {
    const Statement& s = statements[k];
    if (s.kind != Statement::Kind::entry) continue;
    if (layout.form == Form::header && s.section == Path{name}) {
      layout.own.push_back({s.entry, 0, k});
    }
    if (layout.form == Form::dotted && s.section.empty() && s.entry.key.size() > 1 &&
        s.entry.key[0].name == name) {
      layout.own.push_back({s.entry, 1, k});
    }
  }
  if (layout.form == Form::inline_table && layout.inline_entry != std::string::npos) {
    const Entry& value = statements[layout.inline_entry].entry;
    for (Entry& e : toml_text::inline_entries(doc.text(), value.value_begin)) {
      layout.own.push_back({std::move(e), 0, std::string::npos});
    }
  }
  return layout;
}

// Removals of the entries `doomed` (indices, ascending) of an inline table
// whose entries are `entries`, each run of them with one adjacent comma.
std::vector<Edit> inline_removals(const std::vector<Own>& entries,
                                  const std::vector<std::size_t>& doomed) {
  std::vector<Edit> edits;
  for (std::size_t i = 0; i < doomed.size();) {
    std::size_t j = i;
    while (j + 1 < doomed.size() && doomed[j + 1] == doomed[j] + 1) ++j;
    const std::size_t first = doomed[i], last = doomed[j];
    const std::size_t begin = entries[first].entry.key.front().begin;
    const std::size_t end = entries[last].entry.value_end;
    if (last + 1 < entries.size()) {
      edits.push_back({begin, entries[last + 1].entry.key.front().begin, {}});
    } else if (first > 0) {
      edits.push_back({entries[first - 1].entry.value_end, end, {}});
    } else {
      edits.push_back({begin, end, {}});
    }
    i = j + 1;
  }
  return edits;
}

// The indices of the own entries that write the member `key`.
std::vector<std::size_t> own_of(const Layout& layout, std::string_view key) {
  std::vector<std::size_t> found;
  for (std::size_t i = 0; i < layout.own.size(); ++i) {
    const Own& own = layout.own[i];
    if (own.entry.key[own.segment].name == key) found.push_back(i);
  }
  return found;
}

// Removes the member `key` of the root table `name`, however it is written:
// each of its entries, and each header of a table under it with its section.
// `keep`, an own entry's index, stays.
std::vector<Edit> member_removals(const Layout& layout, const std::string& name,
                                  std::string_view key, std::size_t keep = std::string::npos) {
  if (layout.form == Form::inline_table) {
    std::vector<std::size_t> doomed;
    for (std::size_t i : own_of(layout, key)) {
      if (i != keep) doomed.push_back(i);
    }
    return inline_removals(layout.own, doomed);
  }
  const std::size_t except = keep != std::string::npos ? layout.own[keep].statement : keep;
  return removals(lines_under(layout.statements, Path{name, std::string(key)}, except));
}

Status remove_all_under(TomlDocument& doc, const Path& prefix) {
  return apply(doc, removals(lines_under(toml_text::statements(doc.text()), prefix)));
}

Status append_table(TomlDocument& doc, std::string_view name) {
  const std::string& text = doc.text();
  std::string addition;
  if (!text.empty() && text != "\xEF\xBB\xBF") addition = text.back() == '\n' ? "\n" : "\n\n";
  addition += fmt::format("[{}]\n", name);
  return doc.splice(text.size(), text.size(), addition);
}

// Appends `key = literal` to the table: before an inline table's closing
// brace, else after the last entry of the table's own section (its header's
// line when it has none), dotted like its other keys when it has no header.
Status append_entry(TomlDocument& doc, const Layout& layout, std::string_view name,
                    std::string_view key, std::string_view literal) {
  const std::string& text = doc.text();
  if (layout.form == Form::inline_table) {
    if (layout.inline_entry == std::string::npos) return fail("the inline table was not found");
    const Entry& table = layout.statements[layout.inline_entry].entry;
    if (layout.own.empty()) {
      return doc.splice(table.value_begin, table.value_end,
                        fmt::format("{{ {} = {} }}", key, literal));
    }
    std::size_t at = layout.own.back().entry.value_end;
    return doc.splice(at, at, fmt::format(", {} = {}", key, literal));
  }
  std::size_t at = layout.header != std::string::npos ? layout.statements[layout.header].end : 0;
  for (const Own& own : layout.own) at = std::max(at, layout.statements[own.statement].end);
  std::string line = layout.form == Form::dotted ? fmt::format("{}.{} = {}\n", name, key, literal)
                                                 : fmt::format("{} = {}\n", key, literal);
  if (at > 0 && text[at - 1] != '\n') line.insert(line.begin(), '\n');
  return doc.splice(at, at, line);
}

// Sets the member `key` of the root table `name` (a table by the parse) to
// the string `literal`.
Status set_member(TomlDocument& doc, const std::string& name, std::string_view key,
                  std::string_view literal) {
  if (find_table(doc, name) == nullptr) {
    if (auto s = append_table(doc, name); !s) return s;
  }
  const Layout layout = layout_of(doc, *find_table(doc, name), name);
  const std::vector<std::size_t> own = own_of(layout, key);
  for (std::size_t i : own) {
    const Own& o = layout.own[i];
    if (o.entry.key.size() == o.segment + 1) {  // a value: replaced in place
      return doc.splice(o.entry.value_begin, o.entry.value_end, literal);
    }
  }
  if (!own.empty()) {
    // A dotted table: its first line becomes the value, the rest goes.
    const Own& first = layout.own[own.front()];
    const std::size_t begin = first.entry.key.front().begin;
    std::vector<Edit> edits = member_removals(layout, name, key, own.front());
    const std::string_view spelled =
        std::string_view(doc.text()).substr(begin, first.entry.key[first.segment].end - begin);
    edits.push_back({begin, first.entry.value_end, fmt::format("{} = {}", spelled, literal)});
    return apply(doc, std::move(edits));
  }
  // Missing, or a table with headers of its own: appended as a new entry.
  if (auto s = apply(doc, member_removals(layout, name, key)); !s) return s;
  const toml::table* table = find_table(doc, name);
  if (table == nullptr) {  // it was all the table held
    if (auto s = append_table(doc, name); !s) return s;
    table = find_table(doc, name);
  }
  return append_entry(doc, layout_of(doc, *table, name), name, key, literal);
}

// The edit of set_document_key, made on `doc` step by step.
Status edit_table(TomlDocument& doc, const std::string& name,
                  std::span<const std::string_view> known_keys,
                  std::span<const std::pair<std::string, std::string>> items) {
  if (find_table(doc, name) == nullptr) {
    if (items.empty()) return {};
    if (auto s = remove_all_under(doc, Path{name}); !s) return s;
    if (auto s = append_table(doc, name); !s) return s;
  }
  // A table known only through its sub-tables' headers gets a header of its
  // own before the first of them, so new keys do not land in a sub-table.
  if (const Layout layout = layout_of(doc, *find_table(doc, name), name);
      !items.empty() && layout.form == Form::implicit) {
    const auto first = std::find_if(
        layout.statements.begin(), layout.statements.end(),
        [&](const Statement& s) { return is_header(s) && has_prefix(s.section, Path{name}); });
    if (first == layout.statements.end()) return fail("the table has no header to follow");
    if (auto s = doc.splice(first->begin, first->begin, fmt::format("[{}]\n", name)); !s) {
      return s;
    }
  }
  auto has_item = [&](std::string_view key) {
    return std::any_of(items.begin(), items.end(), [&](const auto& i) { return i.first == key; });
  };
  for (std::string_view key : known_keys) {
    const toml::table* table = find_table(doc, name);
    if (table == nullptr) break;  // a dotted table goes with its last key
    if (has_item(key) || !table->contains(key)) continue;
    if (auto s = apply(doc, member_removals(layout_of(doc, *table, name), name, key)); !s) {
      return s;
    }
  }
  for (const auto& [key, value] : items) {
    if (auto s = set_member(doc, name, key, toml_string_literal(value)); !s) return s;
  }
  const toml::table* table = find_table(doc, name);
  if (table != nullptr && table->empty()) return remove_all_under(doc, Path{name});
  return {};
}

// Whether two parsed values are the same (a NaN equals a NaN).
bool same(const toml::node& a, const toml::node& b) {
  if (a.type() != b.type()) return false;
  if (const auto* t = a.as_table()) {
    const toml::table& u = *b.as_table();
    if (t->size() != u.size()) return false;
    return std::all_of(t->begin(), t->end(), [&](const auto& member) {
      const toml::node* other = u.get(member.first.str());
      return other != nullptr && same(member.second, *other);
    });
  }
  if (const auto* x = a.as_array()) {
    const toml::array& y = *b.as_array();
    if (x->size() != y.size()) return false;
    for (std::size_t i = 0; i < x->size(); ++i) {
      if (!same((*x)[i], y[i])) return false;
    }
    return true;
  }
  if (const auto* f = a.as_floating_point()) {
    const double x = f->get(), y = b.as_floating_point()->get();
    return (std::isnan(x) && std::isnan(y)) || (x == y && std::signbit(x) == std::signbit(y));
  }
  if (const auto* s = a.as_string()) return s->get() == b.as_string()->get();
  if (const auto* i = a.as_integer()) return i->get() == b.as_integer()->get();
  if (const auto* v = a.as_boolean()) return v->get() == b.as_boolean()->get();
  if (const auto* d = a.as_date()) return d->get() == b.as_date()->get();
  if (const auto* t = a.as_time()) return t->get() == b.as_time()->get();
  if (const auto* d = a.as_date_time()) return d->get() == b.as_date_time()->get();
  return false;
}

// Whether `after` is `before` with only the edit of edit_checked made:
// every key outside the table's known keys as it was (a member of that name
// that is no table replaced when there are items), and the known keys of the
// table exactly the items.
bool edited_only(const toml::table& before, const toml::table& after, std::string_view name,
                 std::span<const std::string_view> known_keys,
                 std::span<const std::pair<std::string, std::string>> items) {
  auto rest = [&](const toml::table& root) {
    toml::table copy = root;
    if (auto* table = copy.get_as<toml::table>(name)) {
      for (std::string_view key : known_keys) table->erase(key);
      if (table->empty()) copy.erase(name);
    } else if (!items.empty()) {
      copy.erase(name);
    }
    return copy;
  };
  if (!same(rest(before), rest(after))) return false;
  const auto* table = after.get_as<toml::table>(name);
  if (table == nullptr) return items.empty();
  std::size_t known_present = 0;
  for (std::string_view key : known_keys) known_present += table->contains(key) ? 1 : 0;
  if (known_present != items.size()) return false;
  return std::all_of(items.begin(), items.end(), [&](const auto& item) {
    const auto* value = table->get_as<std::string>(item.first);
    return value != nullptr && value->get() == item.second;
  });
}

}  // namespace

std::string CannotEdit::text() const {
  return "the configuration file is written in a way that cannot be edited without changing "
         "other settings";
}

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
  const std::string name(table);
  return edit_checked(
      doc, [&](TomlDocument& copy) { return edit_table(copy, name, known_keys, items); }, table,
      known_keys, items);
}

Status edit_checked(TomlDocument& doc, const DocumentEdit& edit, std::string_view table,
                    std::span<const std::string_view> known_keys,
                    std::span<const std::pair<std::string, std::string>> items) {
  TomlDocument edited = doc;
  const Status made = edit(edited);
  if (!made || !edited_only(doc.root(), edited.root(), table, known_keys, items)) {
    return fail(std::make_shared<CannotEdit>());
  }
  doc = std::move(edited);
  return {};
}

}  // namespace quarlo::config
