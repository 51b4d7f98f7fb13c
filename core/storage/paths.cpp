/*
 * Compares paths name by name, and by file identity where text alone cannot decide. One small
 * splitter feeds all the checks: lies_inside compares text only, same_place_inside tries that
 * first and then asks the file system, and check_links looks up each growing prefix. The names are
 * views into the path's text, so that text must outlive them.
 */
#include "core/storage/paths.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/storage/source_io.hpp"

namespace quarlo::storage::paths {
namespace {

// The names of a path text one by one, empty and "." names skipped.
class Names {
 public:
  explicit Names(std::string_view text) : text_(text) {}
  // The next name, or false when none is left.
  bool next(std::string_view& name) {
    // A position equal to the size still gives one empty last name, which is skipped; one past the
    // size means the end. For "/a" the positions are 0, 1 and 3.
    while (pos_ <= text_.size()) {
      std::size_t end = text_.find('/', pos_);
      if (end == std::string_view::npos) end = text_.size();
      name = text_.substr(pos_, end - pos_);
      pos_ = end + 1;
      if (!name.empty() && name != ".") return true;
    }
    return false;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// The names of a path text, empty and "." names skipped.
std::vector<std::string_view> all_names(std::string_view text) {
  std::vector<std::string_view> out;
  Names names(text);
  std::string_view name;
  while (names.next(name)) out.push_back(name);
  return out;
}

// The path of "/" and the first `count` of `names`.
std::string prefix_of(std::span<const std::string_view> names, std::size_t count) {
  std::string text = "/";
  for (std::size_t i = 0; i < count; ++i) {
    // The root already ends in a slash, so a count of 0 gives "/" and {"w", "p"} with 2 gives
    // "/w/p".
    if (i > 0) text.push_back('/');
    text.append(names[i]);
  }
  return text;
}

}  // namespace

bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  const std::string_view inner = path.native();
  const std::string_view outer = folder.native();
  const bool inner_rooted = !inner.empty() && inner.front() == '/';
  const bool outer_rooted = !outer.empty() && outer.front() == '/';
  if (inner_rooted != outer_rooted) return false;
  Names a(inner);
  Names b(outer);
  std::string_view x;
  std::string_view y;
  // The path must supply every name of the folder in order, so a path that runs out first is
  // outside. A folder without names, such as "/", holds every path that is rooted alike.
  while (b.next(y)) {
    if (!a.next(x) || x != y) return false;
  }
  return true;
}

bool same_place_inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  if (lies_inside(path, folder)) return true;
  if (!path.native().starts_with('/') || !folder.native().starts_with('/')) return false;
  const std::vector<std::string_view> outer = all_names(folder.native());
  // The deepest existing ancestor of the folder and the names below it.
  struct stat home {};
  // Starts from the whole folder and drops one name at a time until a prefix exists; if even "/"
  // cannot be read, the answer is no.
  std::size_t existing = outer.size();
  while (::stat(prefix_of(outer, existing).c_str(), &home) != 0) {
    if (existing == 0) return false;
    --existing;
  }
  // For a folder /data/a/b of which only /data exists, `existing` is 1 and `below` is {a, b}.
  const std::span<const std::string_view> below(outer.begin() + existing, outer.end());
  const std::vector<std::string_view> inner = all_names(path.native());
  // The bound leaves room for all of `below`, so the comparison further down cannot read past the
  // end of `inner`.
  for (std::size_t count = 0; count + below.size() <= inner.size(); ++count) {
    struct stat here {};
    if (::stat(prefix_of(inner, count).c_str(), &here) != 0) break;
    // Both numbers are needed, as an inode number is unique only within its device.
    if (here.st_dev != home.st_dev || here.st_ino != home.st_ino) continue;
    if (std::equal(below.begin(), below.end(), inner.begin() + count)) return true;
  }
  return false;
}

Status check_links(const std::filesystem::path& path) {
  const std::string& text = path.native();
  // An unrooted path starts from an empty prefix and is looked up from the working directory.
  std::string prefix = !text.empty() && text.front() == '/' ? "/" : "";
  Names names(text);
  std::string_view name;
  while (names.next(name)) {
    if (!prefix.empty() && prefix.back() != '/') prefix.push_back('/');
    prefix.append(name);
    struct stat st {};
    if (::lstat(prefix.c_str(), &st) != 0) return {};  // nothing more exists below
    if (!S_ISLNK(st.st_mode)) continue;
    // lstat described the link itself; stat follows it, and so fails when it dangles or loops.
    if (::stat(prefix.c_str(), &st) != 0) {
      return fail(source_io::Error::boxed_errno(std::filesystem::path(prefix), errno));
    }
  }
  return {};
}

}  // namespace quarlo::storage::paths
