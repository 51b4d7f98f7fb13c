#include "core/storage/paths.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "core/storage/source_io.hpp"

namespace quarlo::storage::paths {
namespace {

// The names of a path text one by one, empty and "." names skipped.
class Names {
 public:
  explicit Names(std::string_view text) : text_(text) {}
  // The next name, or false when none is left.
  bool next(std::string_view& name) {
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
  while (b.next(y)) {
    if (!a.next(x) || x != y) return false;
  }
  return true;
}

Status check_links(const std::filesystem::path& path) {
  const std::string& text = path.native();
  std::string prefix = !text.empty() && text.front() == '/' ? "/" : "";
  Names names(text);
  std::string_view name;
  while (names.next(name)) {
    if (!prefix.empty() && prefix.back() != '/') prefix.push_back('/');
    prefix.append(name);
    struct stat st {};
    if (::lstat(prefix.c_str(), &st) != 0) return {};  // nothing more exists below
    if (!S_ISLNK(st.st_mode)) continue;
    if (::stat(prefix.c_str(), &st) != 0) {
      return fail(source_io::Error::boxed_errno(std::filesystem::path(prefix), errno));
    }
  }
  return {};
}

}  // namespace quarlo::storage::paths
