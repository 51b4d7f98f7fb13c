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
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/error/error.hpp"

namespace quarlo::query::index {

// A step after the rename of replace() that failed: the new index is in
// place and the next connection opens it; only tidying up after the old one
// was left undone. Shows the file error of the step (its text and kind),
// which it wraps.
class TidyError final : public Error {
 public:
  enum class Step {
    remove,  // removing a companion of the old index or the record
    sync,    // the folder's last sync
  };
  TidyError(Step step, ErrorPtr cause) : step(step), cause_(std::move(cause)) {}
  std::string text() const override { return cause_->text(); }
  std::optional<std::string_view> kind() const override { return cause_->kind(); }
  const Error* source() const override { return cause_.get(); }

  const Step step;

 private:
  ErrorPtr cause_;
};

// Fails with the file error of check_not_special for the first of the
// names of `index` (the index itself, its companions and its replacement's
// record) at which a folder, named pipe, socket or device stands: the rename
// could not replace it, nor is it opened or removed.
Status check_names(const std::filesystem::path& index);

// Renames `file` (open as `fd`, already durable) over `index`: checks the
// names of `index` (check_names), writes the record and syncs it, syncs the
// folder, renames, removes the old companions of `index`, then the record,
// and syncs the folder again. Fails with the file error of a step: before
// the rename (a name refused, the record's write or sync, the folder's
// sync) the index in place is left as it was and the record removed; after
// it, with a TidyError: the new file stays in place, and so does the record
// when a removal failed (for finish_replacement); a failed last sync is
// reported with the record removed. The caller holds the exclusive open
// lock.
Status replace(const std::filesystem::path& file, int fd, const std::filesystem::path& index);

// The name of the record of a replacement of `index`.
std::filesystem::path replacement_record(const std::filesystem::path& index);

// Whether a replacement of `index` was left unfinished (its record exists).
bool replacement_pending(const std::filesystem::path& index);

// Finishes a replacement of `index` left unfinished: when the record names
// the file now at `index`, removes the companions beside it (the old
// file's); then removes the record and syncs the folder. Nothing to do
// without a record. A folder, named pipe, socket or device at the record's
// name or at a companion's is neither opened nor removed: it fails with its
// condition (check_not_special), and the record stays. Fails with the file
// error of a removal (the record then stays) or of the sync. The caller
// holds the exclusive open lock.
Status finish_replacement(const std::filesystem::path& index);

}  // namespace quarlo::query::index
