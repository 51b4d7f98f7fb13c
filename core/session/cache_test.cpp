#include "core/session/cache.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/error/thrown.hpp"
#include "tests/support/temp_dir.hpp"

namespace quarlo {
namespace {

namespace fs = std::filesystem;

Status ignore(Warning) { return {}; }

// A provider whose read counts its calls and can be held, failed or thrown.
class FakeProvider final : public Provider {
 public:
  Result<Discovery> discover(std::int64_t, const WarningSink&) override { return Discovery{}; }
  Result<Lookup> find(std::string_view, const WarningSink&) override { return Lookup{}; }
  Result<SessionData> read(const Session& session, Lang, const WarningSink&) const override {
    ++reads;
    if (gate) gate->wait();
    if (mode == Mode::Fail) return fail("cannot read " + session.id, "OSError");
    if (mode == Mode::Throw) throw std::runtime_error("boom");
    if (mode == Mode::NoMemory) throw std::bad_alloc();
    SessionData data;
    data.id = session.id;
    data.title = std::to_string(reads.load());
    return data;
  }
  const fs::path& source_root() const override { return root_; }
  Result<std::vector<SearchRoot>> search_roots() const override {
    return std::vector<SearchRoot>{};
  }
  std::vector<fs::path> change_sources(const Session& session) const override {
    ++signals;
    return sources.empty() ? std::vector<fs::path>{session.path} : sources;
  }

  enum class Mode { Ok, Fail, Throw, NoMemory };
  Mode mode = Mode::Ok;
  mutable std::atomic<int> reads{0};
  mutable std::atomic<int> signals{0};  // change_sources calls: one a load attempt
  std::shared_future<void> const* gate = nullptr;
  std::vector<fs::path> sources;

 private:
  fs::path root_ = ".";
};

// Whether the thread `tid` of this process sleeps.
bool sleeping(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t name_end = stat.rfind(')');
  return name_end != std::string::npos && name_end + 2 < stat.size() && stat[name_end + 2] == 'S';
}

// Starts a load of `s` on a thread of its own while another load holds the
// provider's read, and returns once that load waits for it: it has built its
// signal and sleeps (twice seen, a moment apart), and the only sleep left to a
// load at that point is the wait for another's read.
std::future<Result<SessionLease>> waiting_load(SessionDataCache& cache, FakeProvider& provider,
                                               const Session& s) {
  const int before = provider.signals.load();
  std::atomic<pid_t> tid{0};
  auto load = std::async(std::launch::async, [&cache, &provider, &tid, s] {
    tid = ::gettid();
    return cache.load("codex", provider, s, Lang::en, ignore);
  });
  while (tid.load() == 0 || provider.signals.load() == before) std::this_thread::yield();
  for (int seen = 0; seen < 2;) {
    seen = sleeping(tid.load()) ? seen + 1 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return load;
}

// Two loads of one session: the first holds the provider's read at a gate,
// the second waits for that read. `open()` lets the read go on (the end of
// the object does, if nothing did), and the gate is taken off the provider
// once both loads are done with.
struct GatedLoads {
  GatedLoads(SessionDataCache& cache, FakeProvider& provider, const Session& s)
      : provider_(provider) {
    provider.gate = &gate_;
    first = std::async(std::launch::async, [&cache, &provider, s] {
      return cache.load("codex", provider, s, Lang::en, ignore);
    });
    while (provider.reads.load() == 0) std::this_thread::yield();
    second = waiting_load(cache, provider, s);
  }
  ~GatedLoads() {
    if (!opened_) open();
    if (first.valid()) first.wait();
    if (second.valid()) second.wait();
    provider_.gate = nullptr;
  }
  void open() {
    opened_ = true;
    open_.set_value();
  }

  std::future<Result<SessionLease>> first;
  std::future<Result<SessionLease>> second;

 private:
  FakeProvider& provider_;
  bool opened_ = false;
  std::promise<void> open_;
  std::shared_future<void> gate_ = open_.get_future().share();
};

class CacheTest : public ::testing::Test {
 protected:
  Session session(std::string id) {
    Session s;
    s.id = id;
    s.title = "t";
    s.path = dir_ / (id + ".jsonl");
    std::ofstream(s.path) << "x";
    return s;
  }

  quarlo::testing::TempDir tmp_;
  fs::path dir_ = tmp_.path();
};

TEST_F(CacheTest, ConcurrentLoadsReadOnce) {
  FakeProvider provider;
  SessionDataCache cache;
  Session s = session("a");
  GatedLoads loads(cache, provider, s);
  loads.open();
  auto a = loads.first.get();
  auto b = loads.second.get();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(provider.reads.load(), 1);
  EXPECT_EQ(&a->data(), &b->data());
}

TEST_F(CacheTest, LeaseReleaseDropsTheEntryUnlessRetained) {
  FakeProvider provider;
  SessionDataCache cache;
  Session s = session("a");
  { auto lease = cache.load("codex", provider, s, Lang::en, ignore); }
  auto data = cache.read_cached("codex", provider, s, Lang::en, ignore);
  ASSERT_TRUE(data);
  EXPECT_EQ(provider.reads.load(), 2);  // the released entry was gone
  auto again = cache.read_cached("codex", provider, s, Lang::en, ignore);
  EXPECT_EQ(provider.reads.load(), 2);  // the retained entry served the third load
  EXPECT_EQ(data->get(), again->get());
}

TEST_F(CacheTest, ChangedFileIsReadAgainAndOldLeaseKeepsItsData) {
  FakeProvider provider;
  SessionDataCache cache;
  Session s = session("a");
  auto old = cache.load("codex", provider, s, Lang::en, ignore);
  ASSERT_TRUE(old);
  std::ofstream(s.path, std::ios::app) << "more";
  auto fresh = cache.load("codex", provider, s, Lang::en, ignore);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(provider.reads.load(), 2);
  EXPECT_EQ(old->data().title, "1");
  EXPECT_EQ(fresh->data().title, "2");
}

TEST_F(CacheTest, FailuresAreSharedAndNeverCached) {
  FakeProvider provider;
  provider.mode = FakeProvider::Mode::Fail;
  SessionDataCache cache;
  Session s = session("a");
  auto failed = cache.load("codex", provider, s, Lang::en, ignore);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error()->text(), "cannot read a");
  EXPECT_EQ(failed.error()->kind(), "OSError");
  provider.mode = FakeProvider::Mode::Ok;
  EXPECT_TRUE(cache.load("codex", provider, s, Lang::en, ignore));
  EXPECT_EQ(provider.reads.load(), 2);  // the failure was not kept
}

TEST_F(CacheTest, ThrowingReaderWakesEveryWaiter) {
  FakeProvider provider;
  provider.mode = FakeProvider::Mode::Throw;
  SessionDataCache cache;
  Session s = session("a");
  {
    GatedLoads loads(cache, provider, s);
    loads.open();
    EXPECT_THROW(loads.first.get(), std::runtime_error);
    auto waited = loads.second.get();
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error()->text(), "session reader panicked");
  }
  provider.mode = FakeProvider::Mode::Ok;
  EXPECT_TRUE(cache.load("codex", provider, s, Lang::en, ignore));
  EXPECT_EQ(provider.reads.load(), 2);  // the panic was not kept
}

TEST_F(CacheTest, AReaderOutOfMemoryFailsTheReadForEveryWaiter) {
  // Running out of memory is the read's failure, as an unreadable file is:
  // the loader gets it as a value, not an exception, and so does a waiter.
  FakeProvider provider;
  provider.mode = FakeProvider::Mode::NoMemory;
  SessionDataCache cache;
  Session s = session("a");
  {
    GatedLoads loads(cache, provider, s);
    loads.open();
    for (auto* load : {&loads.first, &loads.second}) {
      auto failed = load->get();
      ASSERT_FALSE(failed);
      EXPECT_TRUE(is_out_of_memory(failed.error().get()));
      EXPECT_EQ(failed.error()->kind(), "MemoryError");
      EXPECT_EQ(failed.error()->text(), "out of memory");
    }
  }
  provider.mode = FakeProvider::Mode::Ok;
  EXPECT_TRUE(cache.load("codex", provider, s, Lang::en, ignore));
  EXPECT_EQ(provider.reads.load(), 2);  // the failure was not kept
}

TEST_F(CacheTest, KeepsThirtyTwoIdleEntriesEvictingTheOldest) {
  FakeProvider provider;
  SessionDataCache cache(32);
  std::vector<Session> sessions;
  for (int i = 0; i < 33; ++i) sessions.push_back(session("s" + std::to_string(i)));
  for (const auto& s : sessions)
    ASSERT_TRUE(cache.read_cached("codex", provider, s, Lang::en, ignore));
  for (int i = 1; i < 33; ++i) {
    ASSERT_TRUE(cache.read_cached("codex", provider, sessions[i], Lang::en, ignore));
  }
  EXPECT_EQ(provider.reads.load(), 33);  // s1 to s32 still cached
  ASSERT_TRUE(cache.read_cached("codex", provider, sessions[0], Lang::en, ignore));
  EXPECT_EQ(provider.reads.load(), 34);  // s0 was evicted
}

TEST_F(CacheTest, SignalStampsAndSignature) {
  FakeProvider provider;
  Session s = session("a");
  s.title = "caf\xC3\xA9 \xF0\x9F\x98\x80\n\"q\"";
  s.updated = *Timestamp::from_microsecond(1'700'000'000'123'456);
  provider.sources = {s.path, dir_ / "." / (s.id + ".jsonl"), dir_ / "missing.jsonl"};
  SessionSignal signal = session::cache::build_signal(provider, s);
  ASSERT_EQ(signal.files.size(), 2u);
  EXPECT_TRUE(signal.files[0].size.has_value());
  EXPECT_FALSE(signal.files[1].modified || signal.files[1].changed || signal.files[1].size);
  std::string text = signal.signature();
  std::string expected_prefix =
      "[\"2023-11-14T22:13:20.123456+00:00\",[[\"" + s.path.string() + "\",";
  EXPECT_EQ(text.substr(0, expected_prefix.size()), expected_prefix);
  std::string expected_tail = ",1],[\"" + (dir_ / "missing.jsonl").string() +
                              "\",null,null,null]],\"caf\\u00e9 \\ud83d\\ude00\\n\\\"q\\\"\"]";
  EXPECT_EQ(text.substr(text.size() - expected_tail.size()), expected_tail);
}

}  // namespace
}  // namespace quarlo
