// Building the search index from nothing: the rows go into a new file beside
// the index, written without waiting for the disk and without merging, and
// the file takes the index's place by a rename once it is complete. Until
// then every search keeps using the old file; a build stopped at any point
// leaves only its own file and that file's log, deleted on the way out when
// a signal ends the program, else by the next build or search.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

#include "core/error/error.hpp"
#include "core/io/sink.hpp"
#include "core/query/index/refresh.hpp"
#include "core/query/index/replacement.hpp"
#include "core/query/index/store.hpp"
#include "core/query/scanner.hpp"
#include "core/storage/private_files.hpp"
#include "core/text/lang.hpp"

namespace quarlo::query::index {

// One build. Its file is deleted when it is dropped before complete()
// succeeded.
class Rebuild {
 public:
  // Starts a build of the index of open_default (whose checks fail alike)
  // for `agents`: refuses what place_taken finds (with its file error: the
  // build could not take its place), deletes the files of stopped builds,
  // creates the new file (mode 0600 whatever the umask) in the index's
  // folder and copies into it, from the index in place (attach_index), the
  // rows of every agent that add() will not write (those with no listed
  // session, and those not scanned) as far as they were listed in the last
  // 30 days. An index in place that cannot be read, or that
  // is_plain_database refuses, gives nothing to copy; memory that runs out
  // while it is copied (is_out_of_memory) fails the build. Fails with the
  // file error of the folder, its lock or the new file, or the SQLite error;
  // the new file is then deleted, as it is when an allocation throws.
  static Result<Rebuild> begin(std::span<const ScannedAgent> agents);

  // Writes the rows of `agent` from its listed sessions (see update_agent,
  // whose progress lines and warnings go to `err`). Fails as update_agent.
  Result<IndexUpdate> add(const ScannedAgent& agent, Lang lang, io::Sink& err);

  // Makes the file durable and puts it in place under the folder's
  // exclusive open lock (see replacement.hpp): the file or link there is
  // replaced (never a link's target, nor a hard link's other name), then
  // SQLite's journal, log and shared-memory files of the old index are
  // deleted. Fails with the SQLite error of ending the build or the file
  // error of the lock, of a name refused (check_names), of the rename or a
  // deletion: before the rename the index in place is left whole with its
  // companions; after it (a TidyError) the new file is in place and its
  // first opener deletes the old companions.
  Status complete();

  Rebuild(Rebuild&& other) noexcept = default;
  Rebuild& operator=(Rebuild&&) = delete;
  Rebuild(const Rebuild&) = delete;
  ~Rebuild() = default;

 private:
  // The build's file, owned from the moment it is created: dropped before
  // renamed(), it is deleted with SQLite's files beside its name, the file
  // only while its name still holds it (holds_own_file). Every name is made
  // before the file, so nothing that fails afterwards (an allocation) can
  // leave it behind. Move-only.
  class File {
   public:
    // Creates "<index>.build-<6 letters or digits>" exclusively with mode
    // 0600 (whatever the umask) under the folder's shared open lock, locks
    // it for this build, and lists it and its log for deletion when a signal
    // ends the program. Fails with the file error of the lock or of the new
    // file.
    static Result<File> create(const std::filesystem::path& index);

    const std::filesystem::path& path() const { return path_; }
    int fd() const { return fd_; }
    // The file took the index's name: what SQLite left beside the build's
    // name is deleted, and the file is closed and no longer owned.
    void renamed();

    File(File&& other) noexcept;
    File& operator=(File&&) = delete;
    File(const File&) = delete;
    ~File();

   private:
    File() = default;
    void remove_companions();

    std::filesystem::path path_;
    std::array<std::filesystem::path, std::size(kCompanionSuffixes)> companions_;
    // Open and locked for as long as this build owns the file.
    int fd_ = -1;
    storage::private_files::RemovedOnSignal listed_;
    storage::private_files::RemovedOnSignal listed_log_;
  };

  Rebuild(std::filesystem::path index, File file, SearchIndex scratch) noexcept;

  std::filesystem::path index_;
  File file_;
  // Closed before the file is deleted.
  std::optional<SearchIndex> scratch_;
};

// What a build from nothing wrote for each agent it wrote.
using Built = std::unordered_map<const ScannedAgent*, IndexUpdate>;

// Builds the index of `agents` from nothing (Rebuild, every agent with
// listed sessions in turn) and puts it in place. Each agent's refresh result
// goes into `built`. Fails as Rebuild's steps do.
Status build_from_nothing(std::span<const ScannedAgent> agents, Lang lang, io::Sink& err,
                          Built& built);

// The index of open_default for a search. When it holds no rows and an
// agent has listed sessions, the first build is done by build_from_nothing
// (its results in `built`, which the search takes for those agents' refresh)
// and the new index is opened. A build whose file took the index's place but
// that could not tidy up after the old one (a TidyError) is in use: that is
// said on `err` (untidy_warning) and the new index opened. Fails as those do,
// or with a failed write of that line.
Result<SearchIndex> open_for_search(std::span<const ScannedAgent> agents, Lang lang, io::Sink& err,
                                    Built& built);

// The warning line (without its line break) of a first build that put its
// file in place but could not tidy up after the old one: what was left
// undone, with the step's error.
std::string untidy_warning(const TidyError& error, Lang lang);

// The file error of check_names (replacement.hpp) for the index path of
// open_default: a folder ("Is a directory") or a named pipe, socket or
// device ("Invalid argument") at the index path or at the name of one of its
// companions or of its replacement's record, which a build could not
// replace and leaves as it is (Rebuild::begin refuses it). Nothing when
// there is none. Fails as default_path does.
Result<std::optional<ErrorPtr>> place_taken(std::span<const ScannedAgent> agents);

// Deletes, in the folder of `index`, the files of builds that are no longer
// running (no process holds their lock) with their companions.
void remove_stopped_builds(const std::filesystem::path& index);

}  // namespace quarlo::query::index
