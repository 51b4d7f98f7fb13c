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

// The root folder of one place a provider looks for sessions: for a place
// under a variable's folder (label "<VARIABLE>/<names>", the path ending in
// those names) that folder, the source's home; for a database file its
// folder; for a sessions folder (the local fallback) the folder itself.
std::filesystem::path candidate_root(const SearchRoot& candidate);

// The root folders of every place the providers of `known` look for
// sessions, existing or not, resolved like the export folder (absolute,
// deepest existing ancestor canonical). A provider or place that cannot be
// worked out (HOME unset) is passed over. No export, report or other file of
// ours is written inside one of them.
std::vector<std::filesystem::path> source_roots(std::span<const Registration> known);

// `path` resolved as the guard resolves folders (absolute, deepest existing
// ancestor canonical); none when it cannot be.
std::optional<std::filesystem::path> resolved_folder(const std::filesystem::path& path);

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
