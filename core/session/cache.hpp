// The single-flight cache of fully read sessions. An entry is keyed by agent
// name and session id and stays valid while the session's change signal (its
// title, update time and the time and size stamps of its change sources) is
// unchanged. A second reader of a session that is being read waits for that
// read; a failed read is shared with every waiter and never cached.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/error/error.hpp"
#include "core/output/warning.hpp"
#include "core/providers/contract.hpp"
#include "core/session/model.hpp"
#include "core/text/lang.hpp"

namespace quarlo {

// The time and size stamps of one change-source file; all absent when its
// metadata cannot be read.
struct FileStamp {
  std::filesystem::path path;
  std::optional<__int128> modified;  // nanoseconds since the epoch
  std::optional<__int128> changed;   // status-change time, nanoseconds
  std::optional<std::uint64_t> size;
};

struct SessionSignal {
  std::int64_t updated = 0;  // Session::updated in microseconds
  std::vector<FileStamp> files;
  std::string title;

  // The stored form: a compact, pure-ASCII JSON array
  // ["<updated iso_utc>", [[path, modified, changed, size], ...], "<title>"].
  std::string signature() const;
  bool operator==(const SessionSignal& other) const;
};

class SessionDataCache;

namespace session::cache {
struct Slot;
}

// A holder's claim on one loaded session; the data stays readable for the
// lease's life. Releasing (destroying) it may drop the entry from the cache.
class SessionLease {
 public:
  SessionLease(SessionLease&& other) noexcept;
  SessionLease& operator=(SessionLease&&) = delete;
  SessionLease(const SessionLease&) = delete;
  ~SessionLease();

  const SessionData& data() const { return *data_; }
  const std::shared_ptr<const SessionData>& shared() const { return data_; }

 private:
  friend class SessionDataCache;
  SessionLease(SessionDataCache* cache, std::shared_ptr<session::cache::Slot> slot,
               std::shared_ptr<const SessionData> data);
  SessionDataCache* cache_;
  std::shared_ptr<session::cache::Slot> slot_;
  std::shared_ptr<const SessionData> data_;
};

class SessionDataCache {
 public:
  // `capacity` idle entries are kept (every user passes 32).
  explicit SessionDataCache(std::size_t capacity = 32);
  ~SessionDataCache();
  SessionDataCache(const SessionDataCache&) = delete;
  SessionDataCache& operator=(const SessionDataCache&) = delete;

  // Reads `session` through the cache: a lease on the shared data, or a
  // SharedReadError holding the read's error. A reader that runs out of memory
  // (throws std::bad_alloc) fails as a read does, with out_of_memory(); one
  // that throws anything else gives every waiter "session reader panicked",
  // and the exception then continues here.
  Result<SessionLease> load(std::string_view agent, const Provider& provider,
                            const Session& session, Lang lang, const WarningSink& sink);

  // As load, keeping the entry cached (idle) after the lease ends.
  Result<std::shared_ptr<const SessionData>> read_cached(std::string_view agent,
                                                         const Provider& provider,
                                                         const Session& session, Lang lang,
                                                         const WarningSink& sink);

 private:
  friend class SessionLease;
  struct Entry;
  struct Publication;
  void release(const std::shared_ptr<session::cache::Slot>& slot);
  void evict();                                                             // lock held
  std::deque<Entry>::iterator find_slot(const session::cache::Slot* slot);  // lock held

  mutable std::mutex mutex_;
  std::deque<Entry> entries_;
  std::condition_variable changed_;
  std::size_t capacity_;
};

namespace session::cache {

// The change signal of a listed session; never fails.
SessionSignal build_signal(const Provider& provider, const Session& session);

}  // namespace session::cache
}  // namespace quarlo
