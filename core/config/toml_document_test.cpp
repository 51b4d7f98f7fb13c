// The configuration editor over generated TOML: every spelling the grammar
// allows for the keys the wizard sets and for the keys around them.
#include "core/config/toml_document.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <sstream>

#include "core/config/config.hpp"

namespace quarlo {
namespace {

using Path = std::vector<std::string>;

// Documents built from random pieces; many are not TOML (a table defined
// twice, say) and are skipped. Raw engine output only, so the documents are
// the same with every standard library.
class Generator {
 public:
  // Root entries are written before the first header, since an entry after a header belongs to
  // that header's section. The pieces are picked without regard to each other, so a name may come
  // up twice and make the document invalid; the caller drops those.
  std::string document() {
    std::string text = pick(5) == 0 ? "\xEF\xBB\xBF" : "";
    // One line ending serves the whole document, but the multi-line values carry plain "\n" of
    // their own, so a "\r\n" document may hold both.
    const std::string eol = pick(4) == 0 ? "\r\n" : "\n";
    const std::size_t root_entries = pick(4);
    for (std::size_t i = 0; i < root_entries; ++i) text += entry(true) + eol;
    const std::size_t sections = pick(4);
    for (std::size_t s = 0; s < sections; ++s) {
      text += filler(eol);
      // One or two segments: [ai] or [ai.model], for example, the latter making a table out of a
      // key the wizard sets.
      const Path table = path(true, 1 + pick(2));
      const bool array = pick(5) == 0;
      text += (array ? "[[" : "[") + key(table) + (array ? "]]" : "]") + comment() + eol;
      const std::size_t entries = pick(5);
      for (std::size_t i = 0; i < entries; ++i) text += filler(eol) + entry(false) + eol;
    }
    return text;
  }

  // A text for the wizard to save. Several hold characters that must be escaped in a TOML string
  // (a quote, a backslash, a tab), and others look like a comment, an entry or a header and must
  // still come back as plain text.
  std::string answer() {
    static const char* const kAnswers[] = {"",
                                           "m",
                                           "with \"quotes\"",
                                           "back\\slash",
                                           "模型",
                                           "a # not a comment",
                                           "key = \"v\"",
                                           "'single'",
                                           "[ai]",
                                           "tab\there",
                                           "https://h/v1"};
    return kAnswers[pick(std::size(kAnswers))];
  }

 private:
  // `n` must not be zero, as it is the divisor. The result lies in 0 to n - 1.
  std::size_t pick(std::size_t n) { return rng_() % n; }

  // A name; the wizard's own more often than not.
  std::string name(bool first) {
    static const char* const kTables[] = {"ai", "export", "ai", "export", "other", "i"};
    // "q.]#" is one name only when quoted or escaped. Bare, its dot, bracket and hash are syntax,
    // and the document does not parse.
    static const char* const kKeys[] = {"provider", "base_url", "model", "api_key",
                                        "output",   "keep",     "x",     "elprovi",
                                        "model",    "output",   "q.]#"};
    return first ? kTables[pick(std::size(kTables))] : kKeys[pick(std::size(kKeys))];
  }

  Path path(bool from_root, std::size_t length) {
    Path p;
    // Only the first segment of a path from the root is a table name, so length 2 can give
    // ai.model, while a path inside a section is made of key names alone.
    for (std::size_t i = 0; i < length; ++i) p.push_back(name(from_root && i == 0));
    return p;
  }

  // One segment, bare, quoted, literal or with an escape in it.
  std::string spelled(const std::string& segment) {
    // Two of the five picks reach the default and leave the segment bare. The spellings all decode
    // to the same name, so the editor has to compare decoded names rather than bytes.
    switch (pick(5)) {
      case 0:
        return "\"" + segment + "\"";
      case 1:
        return "'" + segment + "'";
      case 2: {
        const std::size_t at = pick(segment.size());
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04X",
                      static_cast<unsigned>(static_cast<unsigned char>(segment[at])));
        return "\"" + segment.substr(0, at) + escaped + segment.substr(at + 1) + "\"";
      }
      default:
        return segment;
    }
  }

  std::string key(const Path& p) {
    // TOML allows blanks around the dots, so `ai . model` is the same key as `ai.model`.
    static const char* const kDots[] = {".", ".", " . ", "\t.", ". "};
    std::string out;
    for (std::size_t i = 0; i < p.size(); ++i) {
      if (i > 0) out += kDots[pick(std::size(kDots))];
      out += spelled(p[i]);
    }
    return out;
  }

  std::string value() {
    // Many of these hide syntax inside a string: a closing brace, a hash, or whole lines that look
    // like [ai] and its keys, which an editor searching line by line would take for real ones.
    // Others end in more quotes than the delimiter needs: '''it's'''' holds it's' with the last
    // quote as content. The nested tables and arrays check that the end of a value is found across
    // brackets and line breaks.
    static const char* const kValues[] = {
        "1",
        "0.2",
        "nan",
        "-inf",
        "true",
        "\"a,}\"",
        "'[ai] model = 1'",
        "\"# no comment\"",
        "\"\"\"\nmodel = 1\n[ai]\n\"\"\"",
        "'''\nprovider = \"x\"\n'''",
        "\"\"\"ends in quotes\\\"\"\"\"\"",
        "'''it's''''",
        "[1, 2]",
        "[\n  1, # one\n  \"]\",\n]",
        "{ a = 1, b.c = 'x' }",
        "{ \"model\".y = [1, { z = 2 }], keep = \"}\" }",
        "{}",
        "1979-05-27T07:32:00Z",
        "1979-05-27 07:32:00",
        "07:32:00",
    };
    return kValues[pick(std::size(kValues))];
  }

  std::string comment() { return pick(3) == 0 ? "  # [ai] model = \"c\"" : ""; }

  std::string entry(bool root) {
    // A root entry may have three segments, such as ai.model.x, and so write a dotted table in the
    // place of a wizard's key.
    const Path p = root ? path(true, 1 + pick(3)) : path(false, 1 + pick(2));
    // An inline table holding the wizard's keys now and then.
    if (root && p.size() == 1 && pick(2) == 0) {
      std::string inline_table = "{ ";
      // Up to three members; zero gives an empty inline table, where an appended key must not be
      // preceded by a comma.
      const std::size_t n = pick(4);
      for (std::size_t i = 0; i < n; ++i) {
        inline_table += (i > 0 ? ", " : "") + key(path(false, 1 + pick(2))) + " = " + value();
      }
      return key(p) + " = " + inline_table + " }" + comment();
    }
    return key(p) + " = " + value() + comment();
  }

  std::string filler(const std::string& eol) {
    switch (pick(4)) {
      case 0:
        return eol;
      case 1:
        return "# a comment" + eol;
      default:
        return "";
    }
  }

  // The fixed seed brings a failing document back on every run. Documents and answers draw from
  // this one engine, so an added or removed pick changes everything generated after it.
  std::mt19937 rng_{53};
};

// Each value of a parsed document (and each empty table or array), with its
// path and where it is written.
struct Leaf {
  // An array element adds its index in brackets as a segment, for example "[0]".
  Path path;
  std::string value;
  toml::source_position at;
  bool empty_table = false;
};

// Walks down to the values, with `path` shared by all levels: each push is undone after the call,
// so the caller gets it back as it was. For ai.model = [1, 2] the leaves are ai, model, [0] and
// ai, model, [1]. An empty table or array passes both branches and is recorded itself; otherwise
// its loss would go unnoticed.
void flatten(const toml::node& node, Path& path, std::vector<Leaf>& out) {
  if (const auto* table = node.as_table(); table != nullptr && !table->empty()) {
    for (const auto& [k, v] : *table) {
      path.emplace_back(k.str());
      flatten(v, path, out);
      path.pop_back();
    }
    return;
  }
  if (const auto* array = node.as_array(); array != nullptr && !array->empty()) {
    for (std::size_t i = 0; i < array->size(); ++i) {
      path.push_back("[" + std::to_string(i) + "]");
      flatten((*array)[i], path, out);
      path.pop_back();
    }
    return;
  }
  std::ostringstream text;
  // Values are kept as printed text, so a NaN matches a NaN, which a comparison of the numbers
  // would deny.
  node.visit([&](const auto& v) { text << v; });
  out.push_back({path, text.str(), node.source().begin, node.is_table()});
}

// The leaves in the order they are written.
std::vector<Leaf> leaves(const toml::table& root) {
  std::vector<Leaf> out;
  Path path;
  // An empty root would become a leaf with an empty path, and kept() reads path[0].
  if (!root.empty()) flatten(root, path, out);
  // toml++ iterates a table by sorted key, so the written order has to be recovered from the
  // source positions.
  std::stable_sort(out.begin(), out.end(), [](const Leaf& a, const Leaf& b) {
    return a.at.line != b.at.line ? a.at.line < b.at.line : a.at.column < b.at.column;
  });
  return out;
}

const Path kWizardKeys[] = {{"ai", "provider"},
                            {"ai", "base_url"},
                            {"ai", "model"},
                            {"ai", "api_key"},
                            {"export", "output"}};

bool starts_with(const Path& path, const Path& prefix) {
  // The size is tested first because std::equal reads as many segments from `path` as `prefix`
  // has.
  return path.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

// The leaves outside the wizard's keys, as "path = value" in written order.
// A member of the wizard's tables' names that is no table and is replaced by
// one (`replaced`) is the wizard's whole, and so is an empty table of theirs.
std::vector<std::string> kept(const toml::table& root, const std::vector<std::string>& replaced) {
  std::vector<std::string> out;
  for (const Leaf& leaf : leaves(root)) {
    // Three kinds of leaf are left out: one at or below a wizard's key, such as ai.model.x; an
    // empty table above one, such as a bare [ai], which the edit may remove; and one under a
    // replaced name. An empty [other] is still compared.
    const bool wizard =
        std::any_of(std::begin(kWizardKeys), std::end(kWizardKeys), [&](const Path& w) {
          return starts_with(leaf.path, w) || (leaf.empty_table && starts_with(w, leaf.path)) ||
                 std::find(replaced.begin(), replaced.end(), leaf.path[0]) != replaced.end();
        });
    if (wizard) continue;
    std::string line;
    // The separator keeps a quoted name with a dot in it apart from two segments, which joining by
    // "." would not.
    for (const auto& segment : leaf.path) line += segment + "\x1F";
    out.push_back(line + " = " + leaf.value);
  }
  return out;
}

// The wizard's edit as Config::write makes it: the ai keys (removed without
// settings), then export.output.
Status edit(config::TomlDocument& doc, const std::optional<AiSettings>& ai,
            const std::string& output) {
  static constexpr std::string_view kAiKeys[] = {"provider", "base_url", "model", "api_key"};
  static constexpr std::string_view kExportKeys[] = {"output"};
  // Left empty without settings, which asks set_document_key to remove all four keys.
  std::vector<std::pair<std::string, std::string>> items;
  if (ai) {
    items = {{"provider", ai->provider},
             {"base_url", ai->base_url},
             {"model", ai->model},
             {"api_key", ai->api_key}};
  }
  if (auto s = config::set_document_key(doc, "ai", kAiKeys, items); !s) return s;
  // The output is set in either case, an empty answer included, so [export] exists after every
  // successful edit.
  const std::pair<std::string, std::string> output_item[] = {{"output", output}};
  return config::set_document_key(doc, "export", kExportKeys, output_item);
}

// Generated documents, each edited with AI settings and without: every key
// outside the wizard's keeps its value and its place among the others, and the
// wizard's keys hold exactly the answers.
TEST(TomlDocument, EditKeepsEveryOtherKeyOfGeneratedDocuments) {
  Generator generate;
  int documents = 0;
  // The limit on attempts ends the loop even if hardly any document parses; the count checked at
  // the end then fails the test instead of letting it pass on too few.
  for (int attempt = 0; attempt < 20000 && documents < 600; ++attempt) {
    const std::string text = generate.document();
    toml::table before;
    try {
      // Parsed by toml++ directly, so that the expected values do not come from the class under
      // test.
      before = toml::parse(text);
    } catch (const toml::parse_error&) {
      continue;
    }
    ++documents;
    for (const bool with_ai : {true, false}) {
      // Parsed anew for each round, as edit changes the document it is given.
      auto doc = config::TomlDocument::parse(text);
      ASSERT_TRUE(doc) << text;
      std::optional<AiSettings> ai;
      if (with_ai) {
        ai = AiSettings{generate.answer(), generate.answer(), generate.answer(), generate.answer()};
      }
      const std::string output = generate.answer();
      auto edited = edit(*doc, ai, output);
      ASSERT_TRUE(edited) << text << "\n" << edited.error()->text();
      const std::string& saved = doc->text();
      toml::table after;
      try {
        after = toml::parse(saved);
      } catch (const toml::parse_error& e) {
        FAIL() << text << "\n---\n" << saved << "\n" << e.description();
      }
      std::vector<std::string> replaced;
      // A value that is no table gives way only when there is something to set. That is always so
      // for export, but for ai only with settings; without them `ai = 1` must survive and is
      // therefore compared.
      if (!before["export"].is_table()) replaced.emplace_back("export");
      if (with_ai && !before["ai"].is_table()) replaced.emplace_back("ai");
      // Compares values and their order, but not line numbers, which may shift when keys are added
      // or removed.
      EXPECT_EQ(kept(before, replaced), kept(after, replaced)) << text << "\n---\n" << saved;
      EXPECT_EQ(after["export"]["output"].value<std::string>(), output) << saved;
      // A null pointer stands for a key that must be absent after the edit.
      const std::pair<const char*, const std::string*> fields[] = {
          {"provider", with_ai ? &ai->provider : nullptr},
          {"base_url", with_ai ? &ai->base_url : nullptr},
          {"model", with_ai ? &ai->model : nullptr},
          {"api_key", with_ai ? &ai->api_key : nullptr}};
      for (const auto& [key, answer] : fields) {
        const auto value = after["ai"][key].value<std::string>();
        if (answer == nullptr) {
          // This also holds when ai is gone or is no table, since the lookup then yields an empty
          // view.
          EXPECT_FALSE(after["ai"][key]) << text << "\n---\n" << saved;
        } else {
          EXPECT_EQ(value, *answer) << text << "\n---\n" << saved;
        }
      }
      // The EXPECT checks do not end the test by themselves; without this, one fault could print
      // hundreds of documents.
      if (::testing::Test::HasFailure()) return;
    }
  }
  EXPECT_GE(documents, 500);
}

// Edits of [ai] made by hand, checked as the wizard's are: each that changes
// anything but the answers is refused and leaves the document byte for byte
// as it was; each right one is kept as made.
TEST(TomlDocument, AnEditChangingMoreThanTheAnswersIsRefused) {
  static constexpr std::string_view kAiKeys[] = {"provider", "base_url", "model", "api_key"};
  using Items = std::vector<std::pair<std::string, std::string>>;
  const Items model{{"model", "new"}};
  const Items none;
  struct Case {
    const char* what;
    std::string before;
    std::string after;  // the whole text the edit leaves
    Items items;
    bool kept;
  };
  // Each text in `after` is valid TOML, so a refusal comes from the comparison of the parses and
  // not from splice. Some pairs differ only where a loose comparison would see nothing: 5 and 5.0
  // are equal as numbers, and so are 0.0 and -0.0. Dropping `ai = 1` is refused without answers,
  // while replacing it is accepted with one.
  const Case cases[] = {
      {"a key of the table outside the wizard's dropped", "[ai]\nmodel = \"old\"\ntimeout = 5\n",
       "[ai]\nmodel = \"new\"\n", model, false},
      {"another table's value changed", "[ai]\nmodel = \"old\"\n[export]\noutput = \"a\"\n",
       "[ai]\nmodel = \"new\"\n[export]\noutput = \"b\"\n", model, false},
      {"a key added elsewhere", "[ai]\nmodel = \"old\"\n", "top = 1\n[ai]\nmodel = \"new\"\n",
       model, false},
      {"a key added to the table", "[ai]\nmodel = \"old\"\n",
       "[ai]\nmodel = \"new\"\nextra = \"new\"\n", model, false},
      {"the answer not saved as given", "[ai]\nmodel = \"old\"\n", "[ai]\nmodel = \"New\"\n", model,
       false},
      {"the answer saved as no string", "[ai]\nmodel = \"old\"\n", "[ai]\nmodel = [\"new\"]\n",
       model, false},
      {"the answer not saved", "[ai]\nmodel = \"old\"\n", "[ai]\n", model, false},
      {"a known key left over that should have gone", "[ai]\nprovider = \"x\"\nmodel = \"old\"\n",
       "[ai]\nprovider = \"x\"\nmodel = \"new\"\n", model, false},
      {"a value's type changed", "t = 5\n[ai]\nmodel = \"old\"\n",
       "t = 5.0\n[ai]\nmodel = \"new\"\n", model, false},
      {"a NaN changed", "t = nan\n[ai]\nmodel = \"old\"\n", "t = inf\n[ai]\nmodel = \"new\"\n",
       model, false},
      {"a zero's sign changed", "z = 0.0\n[ai]\nmodel = \"old\"\n",
       "z = -0.0\n[ai]\nmodel = \"new\"\n", model, false},
      {"a time's offset changed", "at = 1979-05-27T07:32:00Z\n[ai]\nmodel = \"old\"\n",
       "at = 1979-05-27T07:32:00+01:00\n[ai]\nmodel = \"new\"\n", model, false},
      {"a value deep in an array changed", "x = [1, { y = [2] }]\n[ai]\nmodel = \"old\"\n",
       "x = [1, { y = [3] }]\n[ai]\nmodel = \"new\"\n", model, false},
      {"a member that is no table dropped without answers", "ai = 1\n", "", none, false},
      {"the answer set, moved, NaN and -0.0 kept", "t = nan\n[ai]\nmodel = \"old\"\nkeep = -0.0\n",
       "t = nan\n[ai]\nkeep = -0.0\nmodel = 'new'  # moved\n", model, true},
      {"the known keys removed without answers", "[ai]\nmodel = \"old\"\n[other]\nx = 1\n",
       "[other]\nx = 1\n", none, true},
      {"a member that is no table replaced by the answers", "ai = 1\n", "[ai]\nmodel = \"new\"\n",
       model, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto doc = config::TomlDocument::parse(c.before);
    ASSERT_TRUE(doc);
    const config::DocumentEdit edit = [&](config::TomlDocument& d) {
      // Swaps the whole text at once, which leaves the verdict to edit_checked alone.
      return d.splice(0, d.text().size(), c.after);
    };
    const Status made = config::edit_checked(*doc, edit, "ai", kAiKeys, c.items);
    if (c.kept) {
      EXPECT_TRUE(made);
      EXPECT_EQ(doc->text(), c.after);
    } else {
      ASSERT_FALSE(made);
      EXPECT_NE(find_error<config::CannotEdit>(made.error().get()), nullptr);
      // Compares the bytes, as a document written back from its parse could have equal values and
      // still have lost its spacing.
      EXPECT_EQ(doc->text(), c.before);
    }
  }

  // An edit that fails after its first step leaves nothing of it either.
  auto doc = config::TomlDocument::parse("[ai]\nmodel = \"old\"\n");
  ASSERT_TRUE(doc);
  // The first splice succeeds and puts x = 1 into the copy; only then does the edit fail. The
  // caller gets CannotEdit rather than the step's own error, and the original text shows no trace
  // of x.
  const config::DocumentEdit two_steps = [](config::TomlDocument& d) -> Status {
    if (auto s = d.splice(0, 0, "x = 1\n"); !s) return s;
    return fail("the second step");
  };
  const Status made = config::edit_checked(*doc, two_steps, "ai", kAiKeys, none);
  ASSERT_FALSE(made);
  EXPECT_NE(find_error<config::CannotEdit>(made.error().get()), nullptr);
  EXPECT_EQ(doc->text(), "[ai]\nmodel = \"old\"\n");
}

}  // namespace
}  // namespace quarlo
