#include "dependency_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace layer_check {

namespace {

// The text GCC writes for the file name `name` in a dependency file: a
// space or tab is preceded by a backslash, and by as many again as stood
// before it, a '#' by a backslash, a '$' doubled; every other character,
// backslashes and line breaks among them, is written as it is.
std::string written_name(std::string_view name) {
  std::string out;
  std::size_t backslashes = 0;
  for (const char c : name) {
    if (c == ' ' || c == '\t') {
      out.append(backslashes + 1, '\\');
    } else if (c == '#') {
      out += '\\';
    } else if (c == '$') {
      out += '$';
    }
    backslashes = c == '\\' ? backslashes + 1 : 0;
    out += c;
  }
  return out;
}

// Where, in a name read from a dependency file, an escaped space could as
// well be the end of a name that ends in backslashes, followed by the space
// between two names: GCC writes both alike.
struct Fork {
  std::size_t before;       // the length of the name read up to the backslashes
  std::size_t after;        // the length of the name read up to past the space
  std::size_t backslashes;  // as written
};

}  // namespace

bool read_file(const std::string& path, std::string& text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char chunk[1 << 16];
  ssize_t got = 0;
  while ((got = ::read(fd, chunk, sizeof chunk)) > 0 || (got < 0 && errno == EINTR)) {
    if (got > 0) text.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return got == 0;
}

std::string read_dependencies(const std::string& file, bool phony, std::vector<std::string>& out) {
  std::string text;
  if (!read_file(file, text)) return "cannot be read";
  const std::string ends_in_backslash =
      "names a file whose name ends in a backslash (or holds one before a line break), which "
      "GCC writes as it writes what separates two names";
  std::string word;
  std::vector<Fork> forks;
  bool in_targets = true;
  bool named = false;  // the word holds a name, if an empty one
  auto flush = [&]() -> std::string {
    if (!named) return "";
    named = false;
    if (in_targets) {
      if (word.ends_with(':')) in_targets = false;
    } else {
      // Each name the word could begin with ends at an escaped space.
      for (std::size_t j = 0; j < forks.size(); ++j) {
        for (std::size_t from = 0; from <= j; ++from) {
          const std::size_t begin = from == 0 ? 0 : forks[from - 1].after;
          const std::string candidate =
              word.substr(begin, forks[j].before - begin) + std::string(forks[j].backslashes, '\\');
          struct stat info {};
          if (::lstat(candidate.c_str(), &info) == 0)
            return "lists " + word + ", which reads as well as two names, the first " + candidate +
                   ", which exists: GCC writes a name that ends in a backslash, followed by "
                   "the space before the next name, as it writes an escaped space";
        }
      }
      out.push_back(word);
    }
    word.clear();
    forks.clear();
    return "";
  };
  std::size_t i = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') {
      std::size_t run = 0;
      while (i + run < text.size() && text[i + run] == '\\') ++run;
      const std::size_t next = i + run;
      const char after = next < text.size() ? text[next] : '\n';
      if (after == '\n') {
        // " \" and a line break join two lines of names; GCC writes no other
        // backslash before a line break but the last of a name.
        if (run != 1 || named || i == 0 || text[i - 1] != ' ' || next == text.size())
          return ends_in_backslash;
        i = next;
        continue;
      }
      if (after == ' ' || after == '\t') {
        if (run % 2 == 0) return ends_in_backslash;
        if (!in_targets) forks.push_back({word.size(), 0, run});
        word.append(run / 2, '\\');
        word += after;
        if (!in_targets) forks.back().after = word.size();
      } else if (after == '#') {
        word.append(run - 1, '\\');
        word += '#';
      } else {
        // Backslashes as they are; what follows them ('$' written "$$",
        // say) is read on its own.
        word.append(run, '\\');
        named = true;
        i = next - 1;
        continue;
      }
      named = true;
      i = next;
    } else if (c == '$' && !in_targets) {
      // (A target named by -MT is written as it is spelt.)
      if (i + 1 >= text.size() || text[i + 1] != '$') return "holds a '$' that GCC does not write";
      word += '$';
      named = true;
      ++i;
    } else if (c == ' ' || c == '\t' || c == '\n') {
      if (const std::string why = flush(); !why.empty()) return why;
      if (c == '\n') break;
    } else if (c == '#' && !in_targets) {
      return "holds a '#' that GCC does not write";
    } else {
      word += c;
      named = true;
    }
  }
  if (const std::string why = flush(); !why.empty()) return why;
  if (in_targets || out.empty()) return "holds no rule";
  // What follows the rule: nothing, or the rule of each file for -MP. A
  // line break in a name ends the rule early, and leaves more than that.
  std::string rest;
  if (phony) {
    for (std::size_t k = 1; k < out.size(); ++k) rest += written_name(out[k]) + ":\n";
  }
  if (std::string_view(text).substr(std::min(i + 1, text.size())) != rest)
    return "holds more than its rule" + std::string(phony ? " and those -MP asks for" : "") +
           ": a name that holds a line break is written as it is, so the names cannot be told "
           "apart";
  return "";
}

}  // namespace layer_check
