// Structured summaries: one prompt sent to the LLM service with the collect
// mode's answer schema, the JSON object dug out of the reply, checked against
// the mode's three fields and normalised. A failed transport attempt is
// retried once at once; an unusable reply gets one correction prompt. Every
// attempt is recorded in the run log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli/args.hpp"
#include "app/collect/log.hpp"
#include "app/llm/transport.hpp"
#include "core/config/config.hpp"
#include "core/error/error.hpp"
#include "core/json/value.hpp"

namespace quarlo::collect::summary {

// Texts kept per field of a summary object.
inline constexpr std::size_t kItemCap = 12;
// Replies asked for per request, and posts per reply.
inline constexpr int kParseAttemptLimit = 2;
inline constexpr int kTransportAttemptLimit = 2;
// Nesting accepted when a reply is read.
inline constexpr std::size_t kReplyDepthLimit = 128;

// What one request is for; it names the request in errors and the run log.
struct SummaryRequest {
  std::optional<std::size_t> chunk_index;  // 1-based, chunk summaries only
  std::optional<std::size_t> chunk_total;  // chunk summaries and session merges
  std::string label;                       // "context" in the run log
  std::string phase;                       // "chunk_summary", "session_merge" or "group_merge"
  std::optional<std::string> session_uri;
};

// One post of a prompt with the mode's schema: the reply text or the
// request's error. The default is llm::complete; tests hand in
// scripted replies.
using Complete = std::function<std::expected<std::string, llm::RequestError>(
    const AiSettings& ai, std::string_view prompt, std::uint64_t timeout_seconds,
    cli::CollectMode mode)>;

// The summary object asked for by `prompt`: at most two replies (the second
// after the correction prompt), each from at most two posts. Fails with
// label + ": structured summary request failed: " + the request error, or
// label + ": invalid structured summary response: " + the reading error.
// Records llm_request, llm_request_error, llm_response and llm_parse_error
// in `run_log`. Safe to call from several threads at once.
Result<JsonObject> request_summary(const AiSettings& ai, std::string_view prompt,
                                   std::uint64_t timeout_seconds, cli::CollectMode mode,
                                   const SummaryRequest& request, RunLog& run_log,
                                   const Complete& complete = {});

// The summary object in `reply`, or the text of why there is none. The
// candidates are the first fenced ```json block, the trimmed reply and the
// span from its first "{" to its last "}"; the first that starts with a JSON
// object (text after it ignored) is checked: only the mode's fields, at
// least one, each a list of texts. The result holds the three fields in mode
// order, normalised and capped at kItemCap.
std::expected<JsonObject, std::string> read_reply(std::string_view reply, cli::CollectMode mode);

// The first JSON value of `text` (leading white space skipped, anything after
// the value ignored), nested at most kReplyDepthLimit deep; none when no
// such value starts the text.
std::optional<JsonValue> first_value(std::string_view text);

// The texts among `values`, white space collapsed and trimmed, blank ones and
// those equal under full case folding to an earlier one dropped, at most
// `cap` of them when given.
std::vector<std::string> normalize_items(std::span<const JsonValue> values,
                                         std::optional<std::size_t> cap);

// normalize_items over the items of `field` in every summary, in order,
// without cap.
std::vector<std::string> union_field(std::span<const JsonObject> summaries, std::string_view field);

}  // namespace quarlo::collect::summary
