/*
 * Turns a path text into an absolute path by appending its components one at a time and checking
 * the grown prefix for a symbolic link after each addition. Small helpers wrap the system calls
 * and turn errno into errors, and the first failure ends the walk.
 */
#include "core/query/project_path.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/config/expand_home.hpp"
#include "core/error/thrown.hpp"
#include "core/text/whitespace.hpp"

namespace quarlo::query {
namespace {

std::unexpected<ErrorPtr> os_failure(int code) {
  if (code == ENOMEM) return fail(out_of_memory());
  return fail(fmt::format("{} (os error {})", std::strerror(code), code));
}

Result<std::string> current_folder() {
  // With a null buffer getcwd allocates the result, so it has to be released with free.
  std::unique_ptr<char, decltype(&std::free)> cwd(getcwd(nullptr, 0), &std::free);
  if (!cwd) return os_failure(errno);
  return std::string(cwd.get());
}

Result<std::string> canonical(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
  if (!real) return os_failure(errno);
  return std::string(real.get());
}

bool is_symlink(const std::string& path) {
  // c_str() would end at the NUL, and lstat would then examine a shorter, different path.
  if (path.find('\0') != std::string::npos) return false;
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

void pop_component(std::string& built) {
  if (built.size() <= 1) return;
  size_t slash = built.rfind('/');
  // "/a/b" becomes "/a", but "/a" becomes "/" so that the root slash survives.
  built.erase(slash == 0 ? 1 : slash);
}

void push_component(std::string& built, std::string_view name) {
  if (built.empty() || built.back() != '/') built.push_back('/');
  built.append(name);
}

}  // namespace

Result<std::filesystem::path> project_path(std::string_view text) {
  auto expanded = config::expand_home(quarlo::text::trim(text));
  if (!expanded) return fail(expanded.error());
  std::string path = expanded->native();
  if (path.empty()) return fail("cannot make an empty path absolute");
  if (path.front() != '/') {
    auto cwd = current_folder();
    if (!cwd) return fail(cwd.error());
    path = *cwd + "/" + path;
  }
  std::string built = "/";
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    std::string_view name(path.data() + pos, end - pos);
    pos = end + 1;
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      pop_component(built);
      continue;
    }
    push_component(built, name);
    if (!is_symlink(built)) continue;
    auto real = canonical(built);
    if (!real) return fail(real.error());
    // Replacing the prefix now makes a following ".." step up from the link's target, not from the
    // folder that holds the link.
    built = *real;
  }
  return std::filesystem::path(built);
}

}  // namespace quarlo::query
