// The guarded write behind every export file: the destination is resolved,
// refused inside the provider's source folder or on a symbolic link, and the
// content is written to a hidden temporary file (mode 0600) that one rename
// moves into place. After a failure no temporary file is left.
#pragma once

#include <filesystem>
#include <functional>
#include <span>
#include <string_view>

#include "core/error/error.hpp"
#include "core/io/sink.hpp"

namespace quarlo::output::exports {

// `path` made absolute against the current folder: "." components and
// trailing separators dropped, ".." and symbolic links left in place. An
// empty path fails with "cannot make an empty path absolute".
Result<std::filesystem::path> make_absolute(const std::filesystem::path& path);

// The canonical form of the deepest existing ancestor of the absolute `path`,
// joined with the names below it. Fails with "Cannot resolve output path"
// when no ancestor exists, "Invalid output path" when a name below the
// existing ancestor is "..", or the system error of canonicalising.
Result<std::filesystem::path> absolute_existing_ancestor(const std::filesystem::path& path);

// Fills the temporary file through `sink`; returns the first failure.
using ContentWriter = std::function<Status(io::Sink& sink)>;

// The folders an export must stay out of: the exporting provider's source
// root (canonicalised by the guard) and other providers' folders, already
// resolved like the export folder (absolute, deepest existing ancestor
// canonical). Borrowed.
struct Refused {
  const std::filesystem::path& source_root;
  std::span<const std::filesystem::path> others = {};
};

// Writes "<folder>/<filename(id)><extension>" and returns that path (relative
// when `folder` is). Refuses, before creating anything, a folder inside the
// canonical source root or inside one of the other refused folders ("Export
// output must be outside the Provider source directory"), a destination that
// is a symbolic link ("Export destination must not be a symlink") and one
// that is a named pipe, socket or device ("[Errno 22] Invalid argument:
// '<target>'"; only a regular file is replaced, and a folder fails the final
// rename); a source root that cannot be canonicalised is the system error.
// Then creates the folder
// (0700), writes the content into ".<name>.<8 random>.tmp" beside the target,
// syncs it and renames it over the target (rename failures name the
// temporary path and the target).
Result<std::filesystem::path> guarded_write(std::string_view id,
                                            const std::filesystem::path& folder,
                                            const Refused& refused, std::string_view extension,
                                            const ContentWriter& content);

}  // namespace quarlo::output::exports
