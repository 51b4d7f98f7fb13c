/*
 * Summarizes sessions in parallel, then merges the results level by level until each grouping key
 * holds one group. Workers claim sessions through a shared counter and send progress and results
 * through a Channel; the calling thread receives them, writes the progress lines and fills one
 * slot per session. Groups are built from the slots in session order, so the order in which
 * workers finish does not show. A merge request that fails falls back to the local union of the
 * summaries, but an out-of-memory error ends the run.
 */
#include "app/collect/reduction.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>

#include "app/collect/lines.hpp"
#include "app/collect/summary_groups.hpp"
#include "core/concurrency/threads.hpp"
#include "core/error/thrown.hpp"
#include "core/output/i18n.hpp"

namespace quarlo::collect::reduction {
namespace {

// What a worker tells the calling thread.
struct Message {
  enum class Kind { chunk_done, session_done, session_failed };
  Kind kind = Kind::chunk_done;
  // Position in the sessions span, set only for the two session kinds; a chunk_done message leaves
  // it 0, which then means nothing.
  std::size_t index = 0;
  // Filled only for session_done, as `error` is only for session_failed.
  JsonObject summary;
  ErrorPtr error;
};

// Many senders, one receiver. A closed channel refuses every send, which
// tells the workers to stop.
class Channel {
 public:
  // One more sender.
  void acquire() {
    // Must happen before the sender's thread starts: with a count of 0 and an empty queue, receive
    // reports the end.
    std::lock_guard lock(mutex_);
    ++senders_;
  }

  // False when the channel is closed, or when the message could not be
  // queued for want of memory, which closes the channel (see short_of_memory).
  bool send(Message message) noexcept {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    try {
      queue_.push_back(std::move(message));
    } catch (...) {
      // Closing makes the next send of the other workers fail too, so they stop. Messages already
      // queued stay and are still received, unlike after close.
      closed_ = true;
      lost_ = true;
      return false;
    }
    ready_.notify_one();
    return true;
  }
  // One sender has ended.
  void release() {
    std::lock_guard lock(mutex_);
    // Balances exactly one acquire; one release too many would wrap the unsigned count and leave
    // receive waiting forever.
    --senders_;
    // The receiver may be asleep on an empty queue, and the last release is then the only thing
    // that can wake it.
    ready_.notify_all();
  }
  // The next message; none once every sender has ended and all was received.
  std::optional<Message> receive() {
    std::unique_lock lock(mutex_);
    // The queue is tested as well as the count, so messages left by senders that have already
    // ended are delivered before the end is reported.
    ready_.wait(lock, [&] { return !queue_.empty() || senders_ == 0; });
    if (queue_.empty()) return std::nullopt;
    Message message = std::move(queue_.front());
    queue_.pop_front();
    return message;
  }
  // Called by the receiver when it gives up. Waiting messages are dropped, and each later send
  // returns false.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    queue_.clear();
  }
  // True once a message was lost because it could not be queued.
  bool short_of_memory() {
    std::lock_guard lock(mutex_);
    return lost_;
  }

 private:
  // Guards all the fields below.
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Message> queue_;
  std::size_t senders_ = 0;
  bool closed_ = false;
  bool lost_ = false;
};

std::string count_text(std::size_t n) { return std::to_string(n); }

// The summary of one session: one request per chunk in order (the first
// failure fails the session), then the merge of the chunk summaries when
// their union is not small.
Result<JsonObject> summarize_session(const CollectSession& session, cli::CollectMode mode,
                                     const Summarize& summarize, RunLog& run_log,
                                     const std::function<void()>& chunk_done) {
  const std::string uri = session.uri();
  const std::size_t total = session.chunks.size();
  std::vector<JsonObject> parts;
  for (std::size_t k = 1; k <= total; ++k) {
    // Requests count chunks from 1, chunk_prompt from 0: with three chunks, the first pass has the
    // label "... chunk 1/3" and passes index 0.
    summary::SummaryRequest request{
        .chunk_index = k,
        .chunk_total = total,
        .label = uri + " chunk " + count_text(k) + "/" + count_text(total),
        .phase = "chunk_summary",
        .session_uri = uri};
    auto part =
        summarize(prompts::chunk_prompt(session, session.chunks[k - 1], k - 1, mode), request);
    if (!part) return fail(part.error());
    parts.push_back(std::move(*part));
    chunk_done();
  }
  // Computed before any merge request, since it serves three ends: the result for a single chunk,
  // the result when it is small, and the fallback when the merge fails.
  JsonObject merged = summary_groups::local_union(parts, mode);
  // A single chunk never leads to a merge request, however large its summary is.
  if (total == 1 || summary_groups::is_small(merged)) return merged;
  summary::SummaryRequest request{.chunk_index = std::nullopt,
                                  .chunk_total = total,
                                  .label = uri + " session merge",
                                  .phase = "session_merge",
                                  .session_uri = uri};
  // The request gets the separate chunk summaries, not their union.
  auto requested = summarize(prompts::merge_prompt(uri, parts, "session", mode), request);
  if (requested) return std::move(*requested);
  // The fallback is for a refused merge, not for one that ran out of memory.
  if (is_out_of_memory(requested.error().get())) return fail(requested.error());
  // A failed merge does not fail the session: the event records the error and the larger union
  // stands in for the merged summary.
  log_event(run_log, "llm_merge_fallback",
            JsonObject{{"phase", "session_merge"},
                       {"session_uri", uri},
                       {"chunk_total", static_cast<std::int64_t>(total)},
                       {"error", requested.error()->text()}});
  return merged;
}

// The body of one worker: sessions taken from `next` until none is left or
// the channel is closed. Nothing it meets escapes as an exception.
void worker(std::span<const CollectSession> sessions, cli::CollectMode mode,
            const Summarize& summarize, RunLog& run_log, std::atomic<std::size_t>& next,
            Channel& channel) {
  for (;;) {
    // The atomic increment hands each index to one worker only. Each worker runs past the end
    // once, which is how it learns that no session is left.
    const std::size_t i = next.fetch_add(1);
    if (i >= sessions.size()) break;
    Result<JsonObject> result;
    try {
      result = summarize_session(sessions[i], mode, summarize, run_log, [&] {
        (void)channel.send(Message{.kind = Message::Kind::chunk_done});
      });
    } catch (...) {
      // An exception that left the thread would terminate the process; as an error it becomes an
      // ordinary session_failed message.
      result = fail(error_of(std::current_exception(), "internal error: ", "internal error"));
    }
    const bool sent =
        result
            ? channel.send(
                  {.kind = Message::Kind::session_done, .index = i, .summary = std::move(*result)})
            : channel.send(
                  {.kind = Message::Kind::session_failed, .index = i, .error = result.error()});
    if (!sent) break;
  }
  // Reached on both ways out of the loop; without it the receiver would wait for this worker
  // forever.
  channel.release();
}

// The state the calling thread keeps while the workers run.
struct Progress {
  // Counts finished chunk requests. A session that fails keeps the chunks it finished, and its
  // remaining ones are never counted, so the progress can end below the total.
  std::size_t chunks_done = 0;
  std::size_t sessions_done = 0;
  ErrorPtr last_error;
  // One per session, at the session's index; an empty slot marks a session without a result.
  std::vector<std::optional<JsonObject>> slots;
};

// Runs the workers and receives their messages, writing the progress lines,
// the warnings and the session_summary_failed events.
Result<Progress> summarize_all(std::span<const CollectSession> sessions,
                               const CollectSettings& settings, cli::CollectMode mode,
                               RunLog& run_log, Lang lang, io::Sink& err,
                               const Summarize& summarize, std::size_t chunk_total) {
  Progress progress;
  progress.slots.resize(sessions.size());
  // A concurrency of 0 counts as 1, and there are never more workers than sessions: 8 allowed with
  // 3 sessions gives 3. No sessions give no workers, and the receive loop then ends at once.
  const std::size_t wanted = std::min<std::size_t>(
      std::max<std::uint64_t>(settings.summary_concurrency, 1), sessions.size());
  std::atomic<std::size_t> next{0};
  Channel channel;
  concurrency::ThreadGroup workers;  // joined on every way out, before `channel` goes
  for (std::size_t w = 0; w < wanted; ++w) {
    channel.acquire();
    if (!workers.start([&] { worker(sessions, mode, summarize, run_log, next, channel); })) {
      // Takes back the acquire, as no thread will do it; the workers that did start share the
      // sessions among them.
      channel.release();  // this worker never started
    }
  }
  // Not even one thread: the calling thread does the work, then reports it.
  if (workers.size() == 0 && wanted > 0) {
    // The queue has no size limit, so all messages can pile up here before the loop below reads
    // the first one.
    channel.acquire();
    worker(sessions, mode, summarize, run_log, next, channel);
  }

  // Runs only on the calling thread, so `progress` and `err` need no lock here.
  auto handle = [&](Message& message) -> Status {
    switch (message.kind) {
      case Message::Kind::chunk_done:
        ++progress.chunks_done;
        return print_localized_line(Msg::COLLECT_PROGRESS_SUMMARIZE_CHUNKS,
                                    {{"current", progress.chunks_done},
                                     {"total", chunk_total},
                                     {"concurrency", settings.summary_concurrency}},
                                    lang, err);
      case Message::Kind::session_done:
        progress.slots[message.index] = std::move(message.summary);
        ++progress.sessions_done;
        return print_localized_line(
            Msg::COLLECT_PROGRESS_MERGE_SESSIONS,
            {{"current", progress.sessions_done}, {"total", sessions.size()}}, lang, err);
      case Message::Kind::session_failed: {
        // A session short of memory is not left out: the run fails.
        if (is_out_of_memory(message.error.get())) return fail(message.error);
        const std::string uri = sessions[message.index].uri();
        const std::string error = message.error->text();
        auto w = err.write(output::i18n::terminal(Msg::WARN_SESSION_SUMMARY_SKIPPED, lang,
                                                  {{"uri", uri}, {"error", error}}) +
                           "\n");
        log_event(run_log, "session_summary_failed",
                  JsonObject{{"session_uri", uri}, {"error", error}});
        // Kept for the case that each session fails; the run then reports the latest of these
        // errors.
        progress.last_error = std::move(message.error);
        return w;
      }
    }
    return {};
  };
  while (auto message = channel.receive()) {
    if (auto w = handle(*message); !w) {
      // Lets the workers stop after their current session; the join on the way out would otherwise
      // last until all sessions were done.
      channel.close();
      return fail(w.error());
    }
  }
  // A result that could not be sent would leave its session out.
  if (channel.short_of_memory()) return fail(out_of_memory());
  return progress;
}

using GroupKey = std::tuple<std::string, std::string, std::string>;

// Groups with equal keys are merged. The first session URI joins the key in insight mode or when
// there is no project directory, which keeps different sessions apart even on the same date.
// Otherwise date and project decide, and the third part stays empty.
GroupKey group_key(const Group& group, cli::CollectMode mode) {
  const bool alone = mode == cli::CollectMode::insight || group.project_directory.empty();
  return {group.date, group.project_directory,
          alone && !group.session_uris.empty() ? group.session_uris.front() : std::string()};
}

}  // namespace

Summarize llm_summarize(const AiSettings& ai, std::uint64_t timeout_seconds, cli::CollectMode mode,
                        RunLog& run_log) {
  // Holds `ai` and `run_log` by reference, so both must outlive the returned function; the other
  // values are copied.
  return [&ai, timeout_seconds, mode, &run_log](std::string_view prompt,
                                                const summary::SummaryRequest& request) {
    return summary::request_summary(ai, prompt, timeout_seconds, mode, request, run_log);
  };
}

Result<Reduction> reduce(std::span<const CollectSession> sessions, const AiSettings& ai,
                         const CollectSettings& settings, cli::CollectMode mode, RunLog& run_log,
                         Lang lang, io::Sink& err) {
  return reduce(sessions, settings, mode, run_log, lang, err,
                llm_summarize(ai, settings.summary_timeout_seconds, mode, run_log));
}

Result<Reduction> reduce(std::span<const CollectSession> sessions, const CollectSettings& settings,
                         cli::CollectMode mode, RunLog& run_log, Lang lang, io::Sink& err,
                         const Summarize& summarize) {
  const std::size_t n = sessions.size();
  std::size_t chunk_total = 0;
  for (const CollectSession& session : sessions) chunk_total += session.chunks.size();
  auto progress_line = [&](Msg key, std::initializer_list<output::i18n::Arg> args) {
    return print_localized_line(key, args, lang, err);
  };

  // Written before any work starts, so the progress begins at 0 even while the first request is
  // still running.
  if (auto w = progress_line(Msg::COLLECT_PROGRESS_SUMMARIZE_CHUNKS,
                             {{"current", "0"},
                              {"total", chunk_total},
                              {"concurrency", settings.summary_concurrency}});
      !w) {
    return fail(w.error());
  }
  if (auto w =
          progress_line(Msg::COLLECT_PROGRESS_MERGE_SESSIONS, {{"current", "0"}, {"total", n}});
      !w) {
    return fail(w.error());
  }
  auto done = summarize_all(sessions, settings, mode, run_log, lang, err, summarize, chunk_total);
  if (!done) return fail(done.error());
  Reduction result;
  for (const auto& slot : done->slots) result.included += slot.has_value();
  // A session whose result never came back counts as failed too.
  const std::size_t failed = n - result.included;
  // Some failed sessions only cause a warning, but a run in which all failed has nothing to
  // report. With no sessions at all, this is skipped and the result is empty.
  if (n > 0 && failed == n) {
    return fail(done->last_error ? done->last_error : make_error("no session summary came back"));
  }
  if (failed > 0) {
    auto w = err.write(
        output::i18n::t(Msg::WARN_SESSION_SUMMARY_FAILURES, lang, {{"count", failed}}) + "\n");
    if (!w) return fail(w.error());
  }
  if (auto w =
          progress_line(Msg::COLLECT_PROGRESS_RENDER_FINAL, {{"current", "0"}, {"total", "2"}});
      !w) {
    return fail(w.error());
  }

  // Goes by index and not by arrival, which makes the order of the groups repeatable between runs.
  for (std::size_t i = 0; i < n; ++i) {
    if (done->slots[i]) {
      result.groups.push_back(
          summary_groups::session_group(sessions[i], std::move(*done->slots[i])));
    }
  }
  // Each pass sorts the groups into buckets by key and merges every bucket in runs of at most
  // kRunSize. A bucket of kRunSize + 1 groups leaves two groups after one pass and one after the
  // next. This ends only if kRunSize is above 1; otherwise a bucket of two would never shrink.
  for (;;) {
    std::vector<std::vector<Group>> buckets;
    // Only finds the bucket's index. The buckets themselves stay in order of first appearance, not
    // in the sorted order of the map.
    std::map<GroupKey, std::size_t> bucket_of;
    for (Group& group : result.groups) {
      auto [at, added] = bucket_of.try_emplace(group_key(group, mode), buckets.size());
      if (added) buckets.emplace_back();
      // Moves the groups out, but result.groups keeps its size, which the comparison below relies
      // on.
      buckets[at->second].push_back(std::move(group));
    }
    // No bucket is empty, so equal counts mean that each holds exactly one group and nothing is
    // left to merge.
    if (buckets.size() == result.groups.size()) {
      result.groups.clear();
      for (auto& bucket : buckets) result.groups.push_back(std::move(bucket.front()));
      if (auto w =
              progress_line(Msg::COLLECT_PROGRESS_RENDER_FINAL, {{"current", "1"}, {"total", "2"}});
          !w) {
        return fail(w.error());
      }
      return result;
    }
    // The first merging pass is level 1; when no key occurs twice, depth stays 0.
    const std::size_t level = ++result.depth;
    std::size_t total = 0;
    // Division rounded up: a last run that is not full still counts, so `total` matches the number
    // of runs made below.
    for (const auto& bucket : buckets) total += (bucket.size() + kRunSize - 1) / kRunSize;
    if (auto w = progress_line(Msg::COLLECT_PROGRESS_TREE_REDUCTION,
                               {{"level", level}, {"current", "0"}, {"total", total}});
        !w) {
      return fail(w.error());
    }
    std::vector<Group> merged_groups;
    std::size_t number = 0;
    for (auto& bucket : buckets) {
      for (std::size_t start = 0; start < bucket.size(); start += kRunSize) {
        const std::span<Group> run =
            std::span(bucket).subspan(start, std::min(kRunSize, bucket.size() - start));
        // Runs are numbered through all buckets of a level, which keeps the URI of each one
        // distinct.
        ++number;
        const std::string uri =
            "collect://group-level-" + count_text(level) + "/group-" + count_text(number);
        std::vector<JsonObject> summaries;
        for (const Group& group : run) summaries.push_back(group.summary);
        JsonObject merged = summary_groups::local_union(summaries, mode);
        // A run of one group needs no request, whatever its size; it passes through to the next
        // level.
        if (run.size() > 1 && !summary_groups::is_small(merged)) {
          summary::SummaryRequest request{.label = uri, .phase = "group_merge"};
          auto requested = summarize(
              prompts::merge_prompt(uri, summaries, "group-level-" + count_text(level), mode),
              request);
          if (requested) {
            // Replaces the union computed above; in the last branch that union stays as the
            // result.
            merged = std::move(*requested);
          } else if (is_out_of_memory(requested.error().get())) {
            return fail(requested.error());
          } else {
            log_event(run_log, "llm_merge_fallback",
                      JsonObject{{"phase", "group_merge"},
                                 {"context", uri},
                                 {"level", static_cast<std::int64_t>(level)},
                                 {"group_index", static_cast<std::int64_t>(number)},
                                 {"error", requested.error()->text()}});
          }
        }
        // Date and project can come from the first group, since both are part of the key that the
        // whole bucket shares.
        Group next{.date = run.front().date,
                   .project_directory = run.front().project_directory,
                   .session_uris = {},
                   .summary = std::move(merged)};
        for (const Group& group : run) {
          // Appended in order, so the first URI remains that of the run's first group. group_key
          // reads it on the next pass, and another URI in front would move the group to a
          // different bucket.
          next.session_uris.insert(next.session_uris.end(), group.session_uris.begin(),
                                   group.session_uris.end());
        }
        merged_groups.push_back(std::move(next));
        if (auto w = progress_line(Msg::COLLECT_PROGRESS_TREE_REDUCTION,
                                   {{"level", level}, {"current", number}, {"total", total}});
            !w) {
          return fail(w.error());
        }
      }
    }
    // The merged groups are the input of the next pass, which ends the loop if no key occurs twice
    // any more.
    result.groups = std::move(merged_groups);
  }
}

}  // namespace quarlo::collect::reduction
