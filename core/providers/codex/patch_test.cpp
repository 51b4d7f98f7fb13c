/*
 * Feeds short patch texts to parse and compares the JSON it returns with expected values. Results
 * first pass through two helpers: one flattens the operation list into comparable structs, the
 * other turns the optional parse_error into a plain string. The cases cover the key order of the
 * result, the error messages in both languages, the content built for adds, edits and moves, and
 * the way text is split into lines. They share no state, so they can run in any order.
 */
#include "core/providers/codex/patch.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarlo::providers::codex::patch {
namespace {

// The operations of a parse result as (type, path, old_path or "<null>", content).
struct Op {
  // `old_path` holds "<null>" for a JSON null, so an operation without a former path differs from
  // one whose former path is empty.
  std::string type, path, old_path, content;
  bool operator==(const Op&) const = default;
};

// Needs all four keys in each operation, old_path included even when its value is null, because
// the lookups are dereferenced without a check.
std::vector<Op> ops(const JsonValue& result) {
  std::vector<Op> out;
  for (const JsonValue& op : *result.get("content")->as_array()) {
    const JsonValue* old_path = op.get("old_path");
    out.push_back(Op{std::string(*op.get_string("type")), std::string(*op.get_string("path")),
                     old_path->is_null() ? "<null>" : *old_path->as_string(),
                     std::string(*op.get("input")->get_string("content"))});
  }
  return out;
}

std::string error_of(const JsonValue& result) {
  const auto error = result.get_string("parse_error");
  return error ? std::string(*error) : "<none>";
}

TEST(CodexPatch, ResultKeysInOrder) {
  const JsonValue ok = parse("*** Begin Patch\n*** Delete File: a.txt\n*** End Patch\n", Lang::en);
  std::vector<std::string> keys;
  // The keys are gathered in iteration order and compared as a list, so a changed order fails the
  // test just as a missing key does.
  for (const auto& [key, value] : *ok.as_object()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"kind", "raw", "content"}));
  EXPECT_EQ(*ok.get_string("kind"), "apply_patch");
  EXPECT_EQ(ops(ok), (std::vector<Op>{{"delete_file", "a.txt", "<null>", ""}}));

  // Empty text is an error, so parse_error joins as the fourth key, after content.
  const JsonValue bad = parse("", Lang::en);
  keys.clear();
  for (const auto& [key, value] : *bad.as_object()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"kind", "raw", "content", "parse_error"}));
  const std::vector<std::string> op_keys = {"type", "path", "old_path", "input"};
  keys.clear();
  for (const auto& [key, value] : *ok.get("content")->as_array()->front().as_object()) {
    keys.push_back(key);
  }
  EXPECT_EQ(keys, op_keys);
}

TEST(CodexPatch, ErrorsInBothLanguages) {
  struct Case {
    std::string patch, english, chinese;
  };
  // Header and footer must match exactly: a space after "Begin Patch" or a blank line before it
  // counts as a missing header, and "*** End Patch now" is read as an unknown operation. Inside a
  // hunk a wholly empty line is an error, reported with nothing after the colon, whereas a line
  // holding one space is valid context.
  const std::vector<Case> cases = {
      {"", "patch is empty", "patch 为空"},
      {"*** Begin Patch \n*** End Patch", "patch is missing the Begin Patch header",
       "patch 缺少 Begin Patch 头"},
      {"\n*** Begin Patch\n*** End Patch", "patch is missing the Begin Patch header",
       "patch 缺少 Begin Patch 头"},
      {"*** Begin Patch\n", "patch is missing the End Patch footer", "patch 缺少 End Patch 尾"},
      {"*** Begin Patch\n*** Frobnicate: x\n*** End Patch",
       "cannot parse patch operation header: *** Frobnicate: x",
       "无法解析 patch 操作头: *** Frobnicate: x"},
      {"*** Begin Patch\n*** End Patch now",
       "cannot parse patch operation header: *** End Patch now",
       "无法解析 patch 操作头: *** End Patch now"},
      {"*** Begin Patch\n*** Update File: a\n@@\n x\n\n*** End Patch",
       "cannot parse patch line: ", "无法解析 patch 行: "},
      {"*** Begin Patch\n*** Update File: a\n\tx\n*** End Patch", "cannot parse patch line: \tx",
       "无法解析 patch 行: \tx"},
      // A delete's body is checked even though it is not used.
      {"*** Begin Patch\n*** Delete File: a\njunk\n*** End Patch", "cannot parse patch line: junk",
       "无法解析 patch 行: junk"},
      // Operations found before the error are discarded.
      {"*** Begin Patch\n*** Add File: a\n+x\n*** Update File: b\n+y",
       "patch is missing the End Patch footer", "patch 缺少 End Patch 尾"},
  };
  for (const Case& c : cases) {
    const JsonValue en = parse(c.patch, Lang::en);
    EXPECT_EQ(error_of(en), c.english) << c.patch;
    // The last case has a complete Add File before the error, so an empty list here shows that no
    // partial result gets out.
    EXPECT_TRUE(en.get("content")->as_array()->empty()) << c.patch;
    EXPECT_EQ(*en.get_string("raw"), c.patch);
    EXPECT_EQ(error_of(parse(c.patch, Lang::zh)), c.chinese) << c.patch;
  }
}

TEST(CodexPatch, AddKeepsContextAndAddedLines) {
  // The first character of each kept line is its marker and is cut off. The "-gone" line is
  // dropped, and the joined text has no line feed at its end: "+a", "+b", " c" give "a\nb\nc".
  const JsonValue r = parse(
      "*** Begin Patch\n*** Add File: src/new.txt\n+a\n+b\n c\n-gone\n*** End Patch\n", Lang::en);
  EXPECT_EQ(error_of(r), "<none>");
  EXPECT_EQ(ops(r), (std::vector<Op>{{"write_file", "src/new.txt", "<null>", "a\nb\nc"}}));
}

TEST(CodexPatch, UpdateGivesUnifiedDiff) {
  const JsonValue r = parse(
      "*** Begin Patch\n*** Update File: app.py\n@@ def main():\n-    print(1)\n+    print(2)\n"
      " \n*** End of File\n*** End Patch",
      Lang::en);
  // The "*** End of File" line leaves no trace in the diff, while the context line made of one
  // space stays as that space. The diff ends without a line feed.
  const std::string expected = "Index: app.py\n" + std::string(67, '=') +
                               "\n--- app.py\n+++ app.py\n@@ def main():\n-    print(1)\n"
                               "+    print(2)\n ";
  EXPECT_EQ(ops(r), (std::vector<Op>{{"edit_file", "app.py", "<null>", expected}}));
}

TEST(CodexPatch, Moves) {
  // Without hunks: a plain move.
  EXPECT_EQ(ops(parse("*** Begin Patch\n*** Update File: a.txt\n*** Move to: b.txt\n*** End Patch",
                      Lang::en)),
            (std::vector<Op>{{"move_file", "b.txt", "a.txt", ""}}));
  // With hunks: an edit that keeps the former path.
  const JsonValue edited = parse(
      "*** Begin Patch\n*** Update File: a.txt\n*** Move to: b.txt\n@@\n-x\n+y\n*** End Patch",
      Lang::en);
  // After a move, "Index:" and "+++" name the new path and "---" the former one.
  const std::string diff =
      "Index: b.txt\n" + std::string(67, '=') + "\n--- a.txt\n+++ b.txt\n@@\n-x\n+y";
  EXPECT_EQ(ops(edited), (std::vector<Op>{{"edit_file", "b.txt", "a.txt", diff}}));
  // A move onto the same path changes nothing.
  EXPECT_EQ(
      ops(parse("*** Begin Patch\n*** Update File: a\n*** Move to: a\n*** End Patch", Lang::en)),
      (std::vector<Op>{
          {"edit_file", "a", "<null>", "Index: a\n" + std::string(67, '=') + "\n--- a\n+++ a"}}));
}

TEST(CodexPatch, RepeatedHeadersShareAHunkOnlyWhenAdjacent) {
  // The diff preamble is the same for all three patches below, so they differ just in how hunks
  // are grouped.
  const std::string head = "Index: f\n" + std::string(67, '=') + "\n--- f\n+++ f\n";
  // Same header twice in a row: one hunk.
  EXPECT_EQ(
      ops(parse("*** Begin Patch\n*** Update File: f\n@@ x\n-a\n@@ x\n+b\n*** End Patch", Lang::en))
          .at(0)
          .content,
      head + "@@ x\n-a\n+b");
  // Another header between them: three hunks.
  EXPECT_EQ(ops(parse("*** Begin Patch\n*** Update File: f\n@@ x\n-a\n@@ y\n-c\n@@ x\n+b\n"
                      "*** End Patch",
                      Lang::en))
                .at(0)
                .content,
            head + "@@ x\n-a\n@@ y\n-c\n@@ x\n+b");
  // Lines before any header form a headerless hunk.
  EXPECT_EQ(ops(parse("*** Begin Patch\n*** Update File: f\n-a\n+b\n*** End Patch", Lang::en))
                .at(0)
                .content,
            head + "-a\n+b");
}

TEST(CodexPatch, CrlfParsesLikeLfAndRawIsKept) {
  const std::string lf = "*** Begin Patch\n*** Add File: a\n+x\n+y\n*** End Patch\n";
  std::string crlf;
  // Puts a carriage return before each line feed and copies other characters unchanged.
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const JsonValue a = parse(lf, Lang::en);
  const JsonValue b = parse(crlf, Lang::en);
  // Equal operations mean that no carriage return ends up in a path or in the content, although
  // raw still has them.
  EXPECT_EQ(ops(a), ops(b));
  EXPECT_EQ(*b.get_string("raw"), crlf);
  EXPECT_EQ(error_of(b), "<none>");
}

TEST(CodexPatch, UnicodeLineBreaksSplitLines) {
  // NEL, LS and PS end lines like a line feed.
  const JsonValue r = parse(
      "*** Begin Patch\xc2\x85*** Add File: a\xe2\x80\xa8+x\xe2\x80\xa9*** End Patch", Lang::en);
  // The patch holds no line feed at all, so reaching this operation proves that each of the three
  // breaks ended a line.
  EXPECT_EQ(ops(r), (std::vector<Op>{{"write_file", "a", "<null>", "x"}}));
}

TEST(CodexPatch, LinesAfterEndAreIgnored) {
  const JsonValue r =
      parse("*** Begin Patch\n*** Delete File: a\n*** End Patch\nwhatever\n*** Bogus", Lang::en);
  // "*** Bogus" would be an unknown operation before the footer; after it the line is not looked
  // at.
  EXPECT_EQ(error_of(r), "<none>");
  EXPECT_EQ(ops(r).size(), 1u);
}

TEST(CodexPatch, SeveralOperationsInOrder) {
  const JsonValue r = parse(
      "*** Begin Patch\n*** Add File: n\n+1\n*** Delete File: d\n*** Update File: u\n@@\n+z\n"
      "*** End Patch",
      Lang::en);
  const auto list = ops(r);
  // Stops the test on a wrong size, since the checks below index the list directly.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].type, "write_file");
  EXPECT_EQ(list[1].type, "delete_file");
  EXPECT_EQ(list[2].type, "edit_file");
}

}  // namespace
}  // namespace quarlo::providers::codex::patch
