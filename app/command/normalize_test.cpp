/*
 * Checks normalize_args against a table of input lists and the exact lists expected back, covering
 * renames, option values, the "--" terminator and bytes that are not UTF-8.
 */
#include "app/command/normalize.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarlo::command {
namespace {

using Args = std::vector<std::string>;

TEST(NormalizeArgs, Rewrites) {
  struct Case {
    Args in;
    Args out;
  };
  // Renaming needs an exact listed name, so -list, -V and -Days stay. In `-d -v` the -v is the
  // value of -d and stays too, while a valid name after --shortcut is renamed like an option.
  const Case cases[] = {
      {{"-days", "-v"}, {"-days", "--version"}},  // element 0 is never rewritten
      {{"q", "-days", "3", "-query", "login"}, {"q", "--days", "3", "--query", "login"}},
      {{"q", "-days=3", "-page-size", "50"}, {"q", "--days=3", "--page-size", "50"}},
      {{"q", "--query", "-days"}, {"q", "--query", "-days"}},
      {{"q", "-query=-days"}, {"q", "--query=-days"}},
      {{"q", "--", "-days", "-v"}, {"q", "--", "-days", "-v"}},
      {{"q", "--query", "--", "-days"}, {"q", "--query", "--", "--days"}},
      {{"q", "-v", "-v=1", "-V", "-Days"}, {"q", "--version", "--version=1", "-V", "-Days"}},
      {{"q", "-list", "-d", "-v", "-i"}, {"q", "-list", "-d", "-v", "-i"}},
      {{"q", "--shortcut", "-days"}, {"q", "--shortcut", "--days"}},
      // Only the name after --shortcut keeps bytes that are not UTF-8.
      {{"q", "--shortcut", "\xff", "\xff"}, {"q", "--shortcut", "\xff", "\xEF\xBF\xBD"}},
      {{"q",
        "a\xff"
        "b",
        "-q", "a\xff"},
       {"q",
        "a\xEF\xBF\xBD"
        "b",
        "-q", "a\xff"}},
      {{"q", "--lang=zh", "-summary"}, {"q", "--lang=zh", "--summary"}},
      {{"q", "--collect-mode", "-v"}, {"q", "--collect-mode", "-v"}},
  };
  // Element 1 labels a failure, so a case needs at least two input elements.
  for (const auto& c : cases) EXPECT_EQ(normalize_args(c.in), c.out) << c.in[1];
}

}  // namespace
}  // namespace quarlo::command
