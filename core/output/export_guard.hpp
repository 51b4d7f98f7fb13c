// The guarded write behind every export file: the destination is resolved,
// refused inside the provider's source folder or on a symbolic link, and the
// content is written to a hidden temporary file (mode 0600) that one rename
// moves into place. After a failure no temporary file is left.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"
#include "core/io/sink.hpp"
#include "core/providers/contract.hpp"

namespace quarlo::output::exports {

// `path` made absolute against the current folder: "." components and
// trailing separators dropped, ".." and symbolic links left in place. An
// empty path fails with "cannot make an empty path absolute".
Result<std::filesystem::path> make_absolute(const std::filesystem::path& path);

// The canonical form of the deepest existing ancestor of the absolute `path`,
// joined with the names below it. A symbolic link on the way whose target
// does not exist yet is followed like any other, so the result names the
// place a write would reach. Fails with "Cannot resolve output path" when no
// ancestor exists, "Invalid output path" when a name below the existing
// ancestor is "..", ELOOP (naming the path) after 40 dangling links, or the
// system error of canonicalising.
Result<std::filesystem::path> absolute_existing_ancestor(const std::filesystem::path& path);

// The folders no file of ours may be written in: the folders of `scanned`
// (the Provider::source_root of the sources a command listed), then
// Provider::guarded_roots of every provider of `known`, existing or not,
// each resolved by resolved_folder (one that cannot be is passed over).
std::vector<std::filesystem::path> source_roots(
    std::span<const Registration> known, std::span<const std::filesystem::path> scanned = {});

// `path` made absolute and resolved as the guard resolves places: the
// deepest existing ancestor canonical (dangling links followed to where a
// write would go), the names below it joined on, a ".." among them dropping
// the name before it as creating those folders one by one would; none when
// it cannot be resolved.
std::optional<std::filesystem::path> resolved_folder(const std::filesystem::path& path);

// The one check before a file or folder of ours is made at `path`. The path
// is taken as written, the very value the write opens: made absolute against
// the current folder (no "~" expansion, no trimming), then resolved like
// resolved_folder. Fails with `refusal` when that place is or lies inside
// one of `refused` (already resolved: source_roots, resolved_folder), by
// names or by device and inode (storage::paths::same_place_inside, so a
// symbolic link, ".." or a second name of a folder is caught); else with the
// error of resolving it (an ancestor that cannot be canonicalised, a loop of
// dangling links).
Status check_outside(const std::filesystem::path& path,
                     std::span<const std::filesystem::path> refused, std::string_view refusal);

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
// canonical source root or inside one of the other refused folders
// (check_outside: "Export output must be outside the Provider source
// directory"), a destination that is a symbolic link ("Export
// destination must not be a symlink") and one that is a named pipe, socket or
// device ("[Errno 22] Invalid argument: '<target>'"; only a regular file is
// replaced, and a folder fails the final rename); a source root that cannot
// be canonicalised is the system error. Then creates the folder (0700),
// writes the content into ".<name>.<8 random>.tmp" beside the target, syncs
// it and renames it over the target (rename failures name the temporary path
// and the target).
Result<std::filesystem::path> guarded_write(std::string_view id,
                                            const std::filesystem::path& folder,
                                            const Refused& refused, std::string_view extension,
                                            const ContentWriter& content);

}  // namespace quarlo::output::exports
