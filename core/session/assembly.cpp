/*
 * Joins parts to messages that are already in the list, either as further parts of one message or
 * as output stored in a tool part's state. Both functions settle every refusal before they change
 * anything, so a refused call leaves the messages as they were.
 */
#include "core/session/assembly.hpp"

namespace quarlo::session::assembly {

std::optional<std::size_t> append_parts(std::vector<Message>& messages,
                                        std::optional<std::size_t> target, std::vector<Part>& parts,
                                        bool text_mode) {
  if (!target || *target >= messages.size()) return std::nullopt;
  std::vector<Part>& existing = messages[*target].parts;
  // The whole message is checked before the first move, because a refusal must leave `parts`
  // usable for the caller.
  for (const Part& p : existing) {
    if (p.kind() == Part::Kind::Tool) return std::nullopt;
    if (text_mode && p.kind() == Part::Kind::Text) return std::nullopt;
  }
  for (Part& p : parts) {
    // Compares with the last part as it is now, including one just added: [A] given A, A, B
    // becomes [A, B], while [A, B] given A becomes [A, B, A].
    if (!existing.empty() && existing.back() == p) continue;
    existing.push_back(std::move(p));
  }
  // Removes the moved-from parts and the skipped repeats alike.
  parts.clear();
  return target;
}

Result<ToolPart*> attach_tool_result(std::vector<Message>& messages, const CallIndex& index,
                                     std::string_view call_id, std::vector<Part> parts,
                                     std::optional<JsonObject> further_state) {
  if (call_id.empty()) return nullptr;
  if (parts.empty() && (!further_state || further_state->empty())) return nullptr;
  const auto found = index.find(std::string(call_id));
  if (found == index.end()) return nullptr;
  const PartPosition at = found->second;
  // Positions come from the reader; one outside the list attaches nothing.
  if (at.message >= messages.size() || at.part >= messages[at.message].parts.size()) {
    return nullptr;
  }
  ToolPart* tool = messages[at.message].parts[at.part].as_tool();
  if (tool == nullptr) return nullptr;

  if (!parts.empty()) {
    JsonValue& output = tool->state["output"];
    if (!output.is_array()) {
      JsonArray list;
      // A single earlier value is kept as the first element, so "done" plus one result gives a
      // list of two; null is not carried over.
      if (!output.is_null()) list.push_back(std::move(output));
      output = JsonValue(std::move(list));
    }
    JsonArray& list = *output.as_array();
    list.reserve(list.size() + parts.size());
    for (Part& p : parts) list.push_back(std::move(p).into_value());
  }
  if (further_state) {
    // Runs after the list is built, so an "output" entry here replaces it.
    for (auto& [key, value] : *further_state) tool->state.insert(key, std::move(value));
  }
  // Points into the message's part list; adding messages or parts may move the storage and leave
  // it dangling.
  return tool;
}

}  // namespace quarlo::session::assembly
