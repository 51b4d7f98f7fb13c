/*
 * Loads a session at most once at a time per agent and id, and lends the result out through
 * counted leases. A load takes the change signal without the lock, then under mutex_ joins an
 * entry with an equal signal, waits out a running read of an older one, or installs a new entry
 * and reads unlocked. Publication then stores the outcome and wakes the waiters through changed_.
 * The deque doubles as the recency order: loads put entries at the back and eviction takes them
 * from the front.
 */
#include "core/session/cache.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <variant>

#include "core/error/thrown.hpp"
#include "core/json/writer.hpp"
#include "core/session/shared_read_error.hpp"
#include "core/storage/source_io.hpp"

namespace quarlo {
namespace session::cache {

// Shared by the entry, the leases and the waiting loads, so it outlives its entry: a waiter can
// still read the outcome of a failed read after publish() has erased that entry.
struct Slot {
  std::string agent;
  std::string session_id;
  SessionSignal signal;
  // Empty while the load runs, then the data or the error; set once.
  std::optional<std::variant<std::shared_ptr<const SessionData>, ErrorPtr>> outcome;
};

namespace {

// Paths compared component by component, ignoring repeated and trailing
// separators and "." components.
std::filesystem::path comparable(const std::filesystem::path& path) {
  std::filesystem::path out;
  for (const auto& part : path) {
    // "a//b/./c/" and "a/b/c" both come out as a/b/c. Only the text is compared: ".." stays and
    // symbolic links are not resolved.
    if (part == "." || part.empty()) continue;
    out /= part;
  }
  return out;
}

FileStamp stamp(const std::filesystem::path& path) {
  FileStamp s{path, std::nullopt, std::nullopt, std::nullopt};
  struct stat st {};
  // A failed stat leaves the three stamps absent, so a file that appears later changes the signal.
  if (::stat(path.c_str(), &st) != 0) return s;
  // Widened before the multiplication, so that no number of seconds can overflow.
  s.modified = static_cast<__int128>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  s.changed = static_cast<__int128>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
  s.size = static_cast<std::uint64_t>(st.st_size);
  return s;
}

std::string int128_text(__int128 value) {
  if (value == 0) return "0";
  bool negative = value < 0;
  // The smallest value has no positive counterpart, so one is added before negating and given back
  // in the unsigned type: -5 becomes 4, then 5.
  unsigned __int128 magnitude = negative ? static_cast<unsigned __int128>(-(value + 1)) + 1
                                         : static_cast<unsigned __int128>(value);
  // Digits come out lowest first and are reversed at the end: -120 builds "021-".
  std::string digits;
  while (magnitude > 0) {
    digits += static_cast<char>('0' + static_cast<int>(magnitude % 10));
    magnitude /= 10;
  }
  if (negative) digits += '-';
  return {digits.rbegin(), digits.rend()};
}

template <class T>
void append_optional(std::string& out, const std::optional<T>& value) {
  if (!value) {
    out += "null";
    return;
  }
  // std::to_string has no overload for __int128.
  if constexpr (std::is_same_v<T, __int128>)
    out += int128_text(*value);
  else
    out += std::to_string(*value);
}

}  // namespace

SessionSignal build_signal(const Provider& provider, const Session& session) {
  SessionSignal signal;
  std::vector<std::filesystem::path> seen;
  // The first spelling of a repeated path is kept, in the provider's order. That order matters,
  // because operator== compares the files position by position.
  for (const auto& path : provider.change_sources(session)) {
    auto key = comparable(path);
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
    seen.push_back(key);
    signal.files.push_back(stamp(path));
  }
  signal.updated = session.updated.as_microsecond();
  signal.title = session.title;
  return signal;
}

}  // namespace session::cache

std::string SessionSignal::signature() const {
  std::string out = "[";
  auto updated_time = Timestamp::from_microsecond(updated);
  json::append_ascii_string(out, updated_time ? updated_time->iso_utc() : std::string());
  out += ",[";
  for (std::size_t i = 0; i < files.size(); ++i) {
    const FileStamp& f = files[i];
    if (i > 0) out += ',';
    out += '[';
    json::append_ascii_string(out, storage::source_io::path_text(f.path));
    out += ',';
    session::cache::append_optional(out, f.modified);
    out += ',';
    session::cache::append_optional(out, f.changed);
    out += ',';
    session::cache::append_optional(out, f.size);
    out += ']';
  }
  out += "],";
  json::append_ascii_string(out, title);
  out += ']';
  return out;
}

// Paths are normalised here but not in signature(), so equal signals may still have different
// signatures.
bool SessionSignal::operator==(const SessionSignal& other) const {
  if (updated != other.updated || title != other.title || files.size() != other.files.size()) {
    return false;
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    const FileStamp& a = files[i];
    const FileStamp& b = other.files[i];
    if (session::cache::comparable(a.path) != session::cache::comparable(b.path) ||
        a.modified != b.modified || a.changed != b.changed || a.size != b.size) {
      return false;
    }
  }
  return true;
}

using session::cache::Slot;

// A finished entry stays while it has leases or is retained. The count covers loads still waiting
// as well as leases already handed out.
struct SessionDataCache::Entry {
  std::shared_ptr<Slot> slot;
  std::size_t leases = 0;
  bool retained = false;
};

// Does not raise the entry's count: load() has already counted this lease.
SessionLease::SessionLease(SessionDataCache* cache, std::shared_ptr<Slot> slot,
                           std::shared_ptr<const SessionData> data)
    : cache_(cache), slot_(std::move(slot)), data_(std::move(data)) {}

// Clearing the source's cache_ keeps its destructor from releasing the same lease twice.
SessionLease::SessionLease(SessionLease&& other) noexcept
    : cache_(std::exchange(other.cache_, nullptr)),
      slot_(std::move(other.slot_)),
      data_(std::move(other.data_)) {}

// The cache is held by plain pointer, so it must outlive its leases.
SessionLease::~SessionLease() {
  if (cache_ != nullptr && slot_) cache_->release(slot_);
}

SessionDataCache::SessionDataCache(std::size_t capacity) : capacity_(capacity) {}
SessionDataCache::~SessionDataCache() = default;

// Looks by slot identity rather than by key, since a newer entry may have taken over the same
// agent and id.
std::deque<SessionDataCache::Entry>::iterator SessionDataCache::find_slot(const Slot* slot) {
  return std::find_if(entries_.begin(), entries_.end(),
                      [&](const Entry& e) { return e.slot.get() == slot; });
}

// Only finished entries without leases count against the capacity. With a capacity of 32 and 33
// idle entries, the one nearest the front goes; running or leased entries are passed over.
void SessionDataCache::evict() {
  auto idle = [](const Entry& e) { return e.slot->outcome.has_value() && e.leases == 0; };
  auto count = static_cast<std::size_t>(std::count_if(entries_.begin(), entries_.end(), idle));
  while (count > capacity_) {
    entries_.erase(std::find_if(entries_.begin(), entries_.end(), idle));
    --count;
  }
}

void SessionDataCache::release(const std::shared_ptr<Slot>& slot) {
  std::lock_guard lock(mutex_);
  auto it = find_slot(slot.get());
  // A load that saw a changed signal may have replaced the entry while this lease was out; there
  // is then no count left to lower.
  if (it == entries_.end()) return;
  --it->leases;
  if (it->leases == 0 && !it->retained) entries_.erase(it);
  evict();
}

struct SessionDataCache::Publication {
  SessionDataCache& cache;
  std::shared_ptr<Slot> slot;
  ErrorPtr panicked;
  std::optional<std::variant<std::shared_ptr<const SessionData>, ErrorPtr>> outcome;
  bool published = false;

  // Sets the slot's outcome (the read's, else `panicked`), keeps the entry
  // only when it holds data, and wakes every waiter. Once only.
  void publish() noexcept {
    if (std::exchange(published, true)) return;
    std::lock_guard lock(cache.mutex_);
    if (outcome)
      slot->outcome = std::move(outcome);
    else
      slot->outcome.emplace(std::move(panicked));
    auto mine = cache.find_slot(slot.get());
    if (mine != cache.entries_.end()) {
      // The copy carries over the leases of loads that joined during the read, and moves the entry
      // to the recent end.
      Entry entry = *mine;
      cache.entries_.erase(mine);
      if (std::holds_alternative<std::shared_ptr<const SessionData>>(*slot->outcome)) {
        cache.entries_.push_back(entry);
      }
    }
    cache.evict();
    // One condition variable serves all slots, so each waiter checks its own slot's outcome on
    // waking.
    cache.changed_.notify_all();
  }
  ~Publication() { publish(); }
};

Result<SessionLease> SessionDataCache::load(std::string_view agent, const Provider& provider,
                                            const Session& session, Lang lang,
                                            const WarningSink& sink) {
  std::shared_ptr<Slot> slot;
  for (;;) {
    // Rebuilt on each pass, so that after a wait the comparison uses the files' current stamps.
    SessionSignal signal = session::cache::build_signal(provider, session);
    std::unique_lock lock(mutex_);
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
      return e.slot->agent == agent && e.slot->session_id == session.id;
    });
    if (it != entries_.end() && it->slot->signal == signal) {
      Entry entry = *it;
      entries_.erase(it);
      // Counted before the wait, so the entry cannot be dropped if the first loader releases its
      // lease before this thread wakes.
      ++entry.leases;
      entries_.push_back(entry);
      slot = entry.slot;
      changed_.wait(lock, [&] { return slot->outcome.has_value(); });
      break;
    }
    if (it != entries_.end() && !it->slot->outcome) {
      // Its own reference keeps the slot alive through the wait, as publishing may erase the
      // entry. Waiting first keeps two reads of one session from overlapping.
      auto stale = it->slot;
      changed_.wait(lock, [&] { return stale->outcome.has_value(); });
      continue;
    }
    // Made before the entry is, so that publishing it can never fail.
    ErrorPtr panicked = make_error("session reader panicked");
    // The outdated entry is finished here; leases on it keep their own slot and data.
    if (it != entries_.end()) entries_.erase(it);
    slot = std::make_shared<Slot>(Slot{std::string(agent), session.id, std::move(signal), {}});
    // The initial count of 1 is this load's own lease.
    entries_.push_back(Entry{slot, 1, false});
    // Other sessions can be served during the read, and publish() takes this same mutex, which is
    // not recursive.
    lock.unlock();

    // The outcome reaches the waiters however the read ends: what it gave,
    // or the error made ready before it began when it ended abnormally.
    Publication publication{*this, slot, std::move(panicked)};
    std::exception_ptr thrown;
    try {
      auto data = provider.read(session, lang, sink);
      if (data)
        publication.outcome.emplace(std::make_shared<const SessionData>(std::move(*data)));
      else
        publication.outcome.emplace(data.error());
    } catch (...) {
      // Memory that ran out fails this read as an unreadable file fails it.
      if (quarlo::thrown() == Thrown::out_of_memory)
        publication.outcome.emplace(out_of_memory());
      else
        thrown = std::current_exception();
    }
    // Comes before the rethrow, so waiters have their outcome before the exception leaves.
    publication.publish();
    if (thrown) std::rethrow_exception(thrown);
    break;
  }
  // Read without the lock, which is sound because the outcome is set once and this thread has
  // either published it or seen it under the lock.
  if (const auto* error = std::get_if<ErrorPtr>(&*slot->outcome)) {
    return fail(SharedReadError::wrap(*error));
  }
  auto data = std::get<std::shared_ptr<const SessionData>>(*slot->outcome);
  return SessionLease(this, slot, std::move(data));
}

Result<std::shared_ptr<const SessionData>> SessionDataCache::read_cached(std::string_view agent,
                                                                         const Provider& provider,
                                                                         const Session& session,
                                                                         Lang lang,
                                                                         const WarningSink& sink) {
  auto lease = load(agent, provider, session, lang, sink);
  if (!lease) return fail(lease.error());
  {
    // The lease is still held, so its count keeps the entry from being dropped before it is
    // marked. The inner scope frees the mutex before the lease's destructor locks it again.
    std::lock_guard lock(mutex_);
    auto it = find_slot(lease->slot_.get());
    if (it != entries_.end()) it->retained = true;
  }
  return lease->shared();
}

}  // namespace quarlo
