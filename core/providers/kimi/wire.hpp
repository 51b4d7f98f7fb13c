// Kimi's wire.jsonl (the session's event stream) read into messages, and the
// two token-usage passes of a Kimi read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/error/error.hpp"
#include "core/json/value.hpp"
#include "core/output/warning.hpp"
#include "core/session/assembly.hpp"
#include "core/session/model.hpp"

namespace quarlo::providers::kimi::wire {

// The state of one read of a wire file.
struct WireState {
  bool open = false;        // an assistant message of the current turn is open
  std::size_t current = 0;  // its index
  std::vector<Message> messages;
  std::optional<std::string> pending_call;  // the call that fragments belong to
  session::CallIndex calls;
  std::unordered_map<std::string, std::string> argument_buffers;
  std::unordered_set<std::string> ignored_calls;  // SetTodoList calls
};

// The messages of a wire.jsonl file; messages left without parts are dropped.
Result<std::vector<Message>> read_messages(const std::filesystem::path& path,
                                           const WarningSink& sink);

// Applies one record (line number `line`) to the state.
Status convert_record(WireState& state, std::uint64_t line, const JsonObject& record);

// The index of the turn's open assistant message, opened with `id` when none is.
std::size_t current_assistant(WireState& state, const std::string& id);

}  // namespace quarlo::providers::kimi::wire

namespace quarlo::providers::kimi {

// Adds every record's message.usage input and output tokens to the totals.
Status sum_wire_usage(const std::filesystem::path& path, const WarningSink& sink, Stats& stats);

// Sets `total` to the token_count of the file's last "_usage" record.
Status last_usage_total(const std::filesystem::path& path, const WarningSink& sink,
                        JsonNumber& total);

}  // namespace quarlo::providers::kimi
