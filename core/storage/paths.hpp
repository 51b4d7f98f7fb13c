// Path containment by whole names, the one rule every "inside a folder"
// check follows (exports, the search index, collect outputs, deny lists,
// project filters, session lookups).
#pragma once

#include <filesystem>

#include "core/error/error.hpp"

namespace quarlo::storage::paths {

// Whether `path` is `folder` or lies below it, comparing whole names: /w/p10
// does not lie inside /w/p1. Empty and "." names are skipped, so trailing and
// doubled separators do not matter; ".." is compared as a name (resolve paths
// first). A rooted path never lies inside an unrooted folder, nor the reverse.
// Allocates nothing.
bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& folder);

// Whether the place `path` names is the place `folder` names or lies below
// it, both absolute with their existing part canonical and the names below
// it free of "..": lies_inside, or an existing ancestor of `path` is the same
// file (device and inode, links followed) as the deepest existing ancestor of
// `folder` and the names of `path` below it begin with the names of `folder`
// below its own. So a second name of one folder (a bind mount, a hard-linked
// mount point) is caught. Reads metadata only; a name whose metadata cannot
// be read counts as missing.
bool same_place_inside(const std::filesystem::path& path, const std::filesystem::path& folder);

// The symbolic links on the way to `path` (each prefix, `path` itself
// included) lead somewhere: success when every link there can be followed
// (names that do not exist yet are fine). Fails with the source_io::Error of
// the first link that cannot be followed, naming that link ("[Errno 2] No
// such file or directory: '<link>'" when it dangles). Reads metadata only.
Status check_links(const std::filesystem::path& path);

}  // namespace quarlo::storage::paths
