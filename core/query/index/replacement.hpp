// Putting a new index file in place over the old one, and finishing a
// replacement that a program ended before it was done. The new file takes
// the index's name by a rename; the old file's journal, log and shared-memory
// files beside it stay until they are removed after the rename, so that a
// failure at any step leaves a whole index in place: the old one with its
// companions, or the new one. Between the rename and their removal the old
// companions must not be paired with the new file: a record beside the index
// (its name and ".replacing") names the new file by its identity while that
// lasts, and whoever takes the folder's exclusive lock next removes them
// when the record names the file in place. Every step runs under the
// exclusive open lock (OpenLock) of the index's folder.
#pragma once

#include <filesystem>

#include "core/error/error.hpp"

namespace quarlo::query::index {

// The steps of replace() at which the test-only build of the program may
// fail or stop it.
enum class ReplaceStep { rename, remove_companions };
// Called before each step: 0 goes on, an error number fails the step with
// it. The program installs none.
using ReplaceHook = int (*)(ReplaceStep);
// Installs `hook` for this process (nullptr: none). Not thread-safe; called
// before any replacement starts. Defined in an object of its own
// (replacement_hook.cpp), so the program users run, which never calls it,
// does not link it.
void set_replace_hook(ReplaceHook hook);

// Renames `file` (open as `fd`, already durable) over `index`: writes the
// record and syncs it, syncs the folder, renames, removes the old
// companions of `index`, then the record, and syncs the folder again. Fails
// with the file error of a step: before the rename (the record's write or
// sync, the folder's sync) the index in place is left as it was and the
// record removed; after it, the new file stays in place, and so does the
// record when a removal failed (for finish_replacement); a failed last sync
// is reported with the record removed. The caller holds the exclusive open
// lock.
Status replace(const std::filesystem::path& file, int fd, const std::filesystem::path& index);

// The name of the record of a replacement of `index`.
std::filesystem::path replacement_record(const std::filesystem::path& index);

// Whether a replacement of `index` was left unfinished (its record exists).
bool replacement_pending(const std::filesystem::path& index);

// Finishes a replacement of `index` left unfinished: when the record names
// the file now at `index`, removes the companions beside it (the old
// file's); then removes the record and syncs the folder. Nothing to do
// without a record. Fails with the file error of a removal (the record then
// stays) or of the sync. The caller holds the exclusive open lock.
Status finish_replacement(const std::filesystem::path& index);

}  // namespace quarlo::query::index
