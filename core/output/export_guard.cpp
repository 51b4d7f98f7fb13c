/*
 * Decides where an export may land and puts it there with one final rename. Paths are first made
 * absolute by name alone, then resolved by walking up to the deepest existing ancestor, so a
 * folder that does not exist yet can still be compared with the refused ones. guarded_write runs
 * its refusals before it creates the folder or the temporary file; the content callback then fills
 * that file through a sink, and the sync comes before the commit. The resolving helpers read the
 * file system but create nothing.
 */
#include "core/output/export_guard.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "core/output/export_name.hpp"
#include "core/storage/paths.hpp"
#include "core/storage/private_files.hpp"
#include "core/storage/source_io.hpp"

namespace quarlo::output::exports {

namespace fs = std::filesystem;

namespace {

// A path as its root flag and its names; empty and "." names are dropped.
struct Pieces {
  bool rooted = false;
  std::vector<std::string> names;

  static Pieces of(const fs::path& path) {
    Pieces out;
    const std::string& text = path.native();
    out.rooted = !text.empty() && text.front() == '/';
    std::size_t start = 0;
    // The `<=` allows one last round at the very end, which yields an empty name that is dropped.
    // "/a//b/" becomes rooted with the names a and b.
    while (start <= text.size()) {
      std::size_t end = text.find('/', start);
      if (end == std::string::npos) end = text.size();
      std::string name = text.substr(start, end - start);
      if (!name.empty() && name != ".") out.names.push_back(std::move(name));
      start = end + 1;
    }
    return out;
  }

  fs::path join() const {
    // A rooted path without names joins to "/", an unrooted one to the empty path, which stat
    // reports as absent.
    std::string text = rooted ? "/" : "";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i > 0) text.push_back('/');
      text += names[i];
    }
    return fs::path(std::move(text));
  }
};

// As many dangling links as the system follows in one path.
constexpr int kMaxDanglingLinks = 40;

// stat follows links, so a dangling link counts as absent here, and so does a path that stat fails
// on for another reason.
bool exists_followed(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool is_link_entry(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Hands the sink's bytes straight to the temporary file.
class TemporarySink final : public io::Sink {
 public:
  explicit TemporarySink(storage::private_files::TemporaryFile& file) : file_(file) {}
  Status put(std::string_view bytes) override { return file_.write_all(bytes); }

 private:
  // Borrowed: the temporary file must outlive the sink.
  storage::private_files::TemporaryFile& file_;
};

}  // namespace

Result<fs::path> make_absolute(const fs::path& path) {
  if (path.empty()) return fail("cannot make an empty path absolute");
  Pieces pieces;
  if (!path.native().starts_with('/')) {
    std::error_code error;
    const fs::path current = fs::current_path(error);
    if (error) return fail(storage::os_error(error.value()));
    pieces = Pieces::of(current);
  }
  // Names of a relative path follow those of the current folder: in /w, "a/../b" becomes
  // /w/a/../b. The ".." stays because dropping "a" by name would be wrong if it were a link.
  pieces.rooted = true;
  for (std::string& name : Pieces::of(path).names) pieces.names.push_back(std::move(name));
  return pieces.join();
}

namespace {

// absolute_existing_ancestor; with `fold`, a ".." below the existing ancestor
// drops the name before it (or the ancestor's last name), as the folders a
// write creates one by one would, and the result is resolved once more.
Result<fs::path> existing_ancestor(const fs::path& path, bool fold) {
  // Walk up to the deepest existing ancestor, remembering the names passed.
  // A dangling link on the way is replaced by its target and the walk starts
  // again, so the place a write through it would create is what is checked.
  Pieces current = Pieces::of(path);
  // Filled from the deepest name upwards, hence the reverse loops that read it. For
  // /t/real/new/deeper with /t/real existing it holds deeper, then new.
  std::vector<std::string> below;
  int links = 0;
  while (!exists_followed(current.join())) {
    const fs::path here = current.join();
    if (is_link_entry(here)) {
      // The count runs on across restarts of the walk, so a link that points to itself ends here
      // at the 41st replacement.
      if (++links > kMaxDanglingLinks)
        return fail(storage::source_io::Error::boxed_errno(here, ELOOP));
      std::error_code error;
      fs::path target = fs::read_symlink(here, error);
      if (error) return fail(storage::source_io::Error::boxed(here, error));
      // A relative target counts from the folder that holds the link, not from the current folder.
      if (target.is_relative()) target = here.parent_path() / target;
      Pieces next = Pieces::of(target);
      for (auto name = below.rbegin(); name != below.rend(); ++name) next.names.push_back(*name);
      current = std::move(next);
      below.clear();
      continue;
    }
    // Reached when a relative path has no existing first name; a rooted path stops at "/" before
    // that.
    if (current.names.empty()) return fail("Cannot resolve output path");
    below.push_back(std::move(current.names.back()));
    current.names.pop_back();
  }
  std::error_code error;
  // Links and ".." within the existing part are settled here, so the loop below meets just the
  // ".." of names that do not exist.
  fs::path canonical = fs::canonical(current.join(), error);
  if (error) return fail(storage::os_error(error.value()));
  Pieces result = Pieces::of(canonical);
  bool folded = false;
  for (auto name = below.rbegin(); name != below.rend(); ++name) {
    if (*name != "..") {
      result.names.push_back(*name);
    } else if (!fold) {
      return fail("Invalid output path");
    } else {
      // The pop can reach into the canonical part: below /t/real, "new/../../x" gives /t/x. At the
      // root a further ".." changes nothing.
      if (!result.names.empty()) result.names.pop_back();
      folded = true;
    }
  }
  // Dropping names may land on another existing folder or link, so the result is walked again.
  // With `fold` false the second pass cannot fold, which keeps the recursion one level deep.
  if (folded) return existing_ancestor(result.join(), false);
  return result.join();
}

}  // namespace

Result<fs::path> absolute_existing_ancestor(const fs::path& path) {
  return existing_ancestor(path, false);
}

std::optional<fs::path> resolved_folder(const fs::path& path) {
  auto absolute = make_absolute(path);
  if (!absolute) return std::nullopt;
  auto resolved = existing_ancestor(*absolute, true);
  if (!resolved) return std::nullopt;
  return std::move(*resolved);
}

std::vector<fs::path> source_roots(std::span<const Registration> known,
                                   std::span<const fs::path> scanned) {
  std::vector<fs::path> roots;
  for (const fs::path& root : scanned) {
    if (auto folder = resolved_folder(root)) roots.push_back(std::move(*folder));
  }
  for (const Registration& registration : known) {
    auto provider = registration.open();
    if (!provider) continue;
    for (const fs::path& root : (*provider)->guarded_roots()) {
      if (auto folder = resolved_folder(root)) roots.push_back(std::move(*folder));
    }
  }
  return roots;
}

Status check_outside(const fs::path& path, std::span<const fs::path> refused,
                     std::string_view refusal) {
  auto absolute = make_absolute(path);
  if (!absolute) return fail(absolute.error());
  auto place = existing_ancestor(*absolute, true);
  if (!place) return fail(place.error());
  const auto inside = [&](const fs::path& folder) {
    return storage::paths::same_place_inside(*place, folder);
  };
  if (std::any_of(refused.begin(), refused.end(), inside)) return fail(std::string(refusal));
  return {};
}

Result<fs::path> guarded_write(std::string_view id, const fs::path& folder, const Refused& refused,
                               std::string_view extension, const ContentWriter& content) {
  auto absolute_folder = make_absolute(folder);
  if (!absolute_folder) return fail(absolute_folder.error());
  // A ".." below the existing part is refused here, before the check.
  auto ancestor = absolute_existing_ancestor(*absolute_folder);
  if (!ancestor) return fail(ancestor.error());
  std::error_code error;
  // On failure canonical returns an empty path, so `error` is tested before the list is used.
  std::vector<fs::path> roots{fs::canonical(refused.source_root, error)};
  if (error) return fail(storage::os_error(error.value()));
  roots.insert(roots.end(), refused.others.begin(), refused.others.end());
  if (auto outside = check_outside(*absolute_folder, roots,
                                   "Export output must be outside the Provider source directory");
      !outside) {
    return fail(outside.error());
  }
  auto name = filename(id);
  if (!name) return fail(name.error());
  const std::string file_name = *name + std::string(extension);
  // Built from `folder` as given, so a relative folder returns a relative path; the checks below
  // look at the absolute one.
  const fs::path target = folder / file_name;
  if (is_link_entry(*absolute_folder / file_name)) {
    return fail("Export destination must not be a symlink");
  }
  if (storage::private_files::is_special_file(*absolute_folder / file_name)) {
    return fail(storage::source_io::Error::boxed_errno(target, EINVAL));
  }
  // First step that changes the disk; the refusals above have to stay ahead of it.
  if (auto made = storage::private_files::ensure_directory(folder); !made)
    return fail(made.error());
  // The temporary file sits in the target's own folder, so the rename does not cross file systems.
  auto file = storage::private_files::TemporaryFile::create(*absolute_folder, file_name);
  if (!file) return fail(file.error());
  TemporarySink sink(*file);
  if (auto written = content(sink); !written) return fail(written.error());
  // Synced before the rename, so the final name does not appear ahead of its data on disk.
  if (auto synced = file->sync(); !synced) return fail(synced.error());
  if (auto moved = file->commit(target); !moved) return fail(moved.error());
  return target;
}

}  // namespace quarlo::output::exports
