#include "core/storage/paths.hpp"

#include <string_view>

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

}  // namespace quarlo::storage::paths
