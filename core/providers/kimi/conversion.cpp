/*
 * Turns Kimi's context file into messages in one forward pass and supplies the helpers that shape
 * tool calls and content texts. read_messages hands each record to a Reader by its role: user and
 * assistant records append messages, while a tool record brings the result of a call. The two are
 * linked by the call index, in which assistant notes where each tool part sits. Because it stores
 * positions, messages must not be removed or reordered during the pass.
 */
#include "core/providers/kimi/conversion.hpp"

#include <unordered_set>

#include "core/providers/jsonl.hpp"
#include "core/providers/records.hpp"
#include "core/session/assembly.hpp"
#include "core/source_json/display.hpp"
#include "core/source_json/reader.hpp"
#include "core/text/whitespace.hpp"

namespace quarlo::providers::kimi {
namespace {

struct ToolName {
  std::string_view kimi;
  std::string_view ours;
};
constexpr ToolName kToolNames[] = {
    {"Glob", "glob"},     {"Grep", "grep"},       {"Shell", "bash"},
    {"ReadFile", "read"}, {"WriteFile", "write"}, {"StrReplaceFile", "edit"},
};

using records::member_text;

}  // namespace

// The view returned points either at a constant or into the caller's own name, and in the second
// case it lives no longer than that name. The match is exact and case-sensitive.
std::string_view normalize_tool_name(std::string_view name) {
  for (const auto& entry : kToolNames) {
    if (entry.kimi == name) return entry.ours;
  }
  return name;
}

JsonValue parse_arguments(const JsonValue& arguments) {
  if (const std::string* text = arguments.as_string()) {
    // Only one layer is unwrapped: the text {"a":1} becomes an object, the text 5 the number 5,
    // and ls -la stays text.
    if (auto parsed = source_json::from_slice(*text)) return std::move(*parsed);
  }
  return arguments;
}

Part tool_part(std::string name, std::string call_id, JsonValue arguments,
               std::int64_t time_created) {
  ToolPart part;
  // The title must be made before name is moved on the next line. A Shell call ends up titled
  // bash, with Shell kept as the tool.
  part.title = std::string(normalize_tool_name(name));
  part.tool = std::move(name);
  part.call_id = std::move(call_id);
  part.state.insert("arguments", std::move(arguments));
  part.state.insert("output", JsonValue());
  part.time_created = time_created;
  return Part::tool(std::move(part));
}

std::vector<std::string> content_texts(const JsonValue& content) {
  // Tested first, since the fallback below would make a display text out of null.
  if (content.is_null()) return {};
  const JsonArray* items = content.as_array();
  if (items == nullptr) return {source_json::string(content)};
  std::vector<std::string> texts;
  for (const JsonValue& item : *items) {
    if (const std::string* text = item.as_string()) {
      texts.push_back(*text);
      continue;
    }
    if (item.get_string("type") == "text") texts.push_back(member_text(&item, "text"));
  }
  return texts;
}

std::vector<Part> text_parts(const std::vector<std::string>& texts) {
  std::vector<Part> parts;
  for (const std::string& text : texts) {
    if (!text::is_blank(text)) parts.push_back(Part::text(text, 0));
  }
  return parts;
}

namespace conversion {
namespace {

struct Reader {
  std::vector<Message> messages;
  std::unordered_set<std::string> ignored_calls;
  session::CallIndex calls;

  void user(const JsonObject& record, std::string id) {
    const JsonValue* content = record.find("content");
    std::string text = content != nullptr ? source_json::string(*content) : std::string();
    if (text::is_blank(text)) return;
    std::vector<Part> parts;
    parts.push_back(Part::text(std::move(text), 0));
    messages.push_back(Message::make(std::move(id), "user", 0, std::move(parts)));
  }

  void assistant(const JsonObject& record, std::string id) {
    std::vector<Part> parts;
    const JsonValue* content = record.find("content");
    if (const JsonArray* items = content != nullptr ? content->as_array() : nullptr) {
      for (const JsonValue& item : *items) {
        auto type = item.get_string("type");
        // An item without a type differs from both names and is skipped, so *type is set below.
        // The type also names the member that holds the text.
        if (type != "think" && type != "text") continue;
        std::string text = member_text(&item, *type);
        if (text::is_blank(text)) continue;
        parts.push_back(type == "think" ? Part::reasoning(std::move(text), 0)
                                        : Part::text(std::move(text), 0));
      }
    }
    const JsonValue* tool_calls = record.find("tool_calls");
    if (const JsonArray* calls_list = tool_calls != nullptr ? tool_calls->as_array() : nullptr) {
      for (const JsonValue& call : *calls_list) {
        const JsonValue* function = call.get("function");
        std::string name(text::trim(member_text(function, "name")));
        std::string call_id(text::trim(member_text(&call, "id")));
        if (name.empty() || call_id.empty()) continue;
        if (name == "SetTodoList") {
          // The id is kept so that tool() can drop the matching result as well, which would
          // otherwise arrive for a call that has no part.
          ignored_calls.insert(call_id);
          continue;
        }
        if (call.get_string("type") != "function" || !function->is_object()) continue;
        const JsonValue* arguments = function->get("arguments");
        // Neither the part nor its message is stored yet, so the current sizes are their future
        // positions: with two messages and one reasoning part so far, the call goes to {2, 1}. The
        // part makes the list non-empty, so the message is sure to follow. A repeated id points to
        // the later call.
        calls[call_id] = {messages.size(), parts.size()};
        parts.push_back(tool_part(std::move(name), call_id,
                                  parse_arguments(arguments != nullptr ? *arguments : JsonValue()),
                                  0));
      }
    }
    if (parts.empty()) return;
    bool all_tools = std::all_of(parts.begin(), parts.end(),
                                 [](const Part& p) { return p.kind() == Part::Kind::Tool; });
    Message message = Message::make(std::move(id), "assistant", 0, std::move(parts));
    message.agent = "kimi";
    if (all_tools) message.mode = "tool";
    messages.push_back(std::move(message));
  }

  Status tool(const JsonObject& record, std::string id) {
    const JsonValue* call_value = record.find("tool_call_id");
    // Trimmed as in assistant(), or a padded id would match neither the ignored ids nor the index.
    std::string call_id(
        text::trim(call_value != nullptr ? source_json::string(*call_value) : std::string()));
    if (ignored_calls.contains(call_id)) return {};
    const JsonValue* content = record.find("content");
    std::vector<Part> parts =
        text_parts(content_texts(content != nullptr ? *content : JsonValue()));
    return records::file_tool_result(messages, calls, call_id, std::move(parts), std::move(id));
  }
};

}  // namespace

Result<std::vector<Message>> read_messages(const std::filesystem::path& path,
                                           const WarningSink& sink) {
  Reader reader;
  Status status = jsonl::for_each_record(path, sink, [&](JsonObject& record, std::uint64_t line) {
    std::string id = "context-" + std::to_string(line);
    const JsonValue* role_value = record.find("role");
    const std::string* role = role_value != nullptr ? role_value->as_string() : nullptr;
    // A record without a text role, or with a role not named below, adds nothing. Only a tool
    // record can end the loop with an error.
    if (role == nullptr) return Status{};
    if (*role == "user") reader.user(record, std::move(id));
    if (*role == "assistant") reader.assistant(record, std::move(id));
    if (*role == "tool") return reader.tool(record, std::move(id));
    return Status{};
  });
  if (!status) return fail(status.error());
  // A member is not moved implicitly on return, so without std::move the whole list would be
  // copied.
  return std::move(reader.messages);
}

}  // namespace conversion
}  // namespace quarlo::providers::kimi
