/*
 * Turns messages and raw JSON values into plain text for matching and prompts. The texts of a
 * message come from its typed parts first and then from its extra "content" value; searchable()
 * adds the tool inputs, outputs and prompts and joins everything into one string. JSON becomes
 * text in two ways: member_text gives the display form and drops falsy values, while search_value
 * walks the whole tree and keeps them.
 */
#include "core/query/session_text.hpp"

#include "core/json/tree_text.hpp"
#include "core/json/writer.hpp"
#include "core/source_json/display.hpp"
#include "core/source_json/numbers.hpp"
#include "core/source_json/reader.hpp"
#include "core/text/whitespace.hpp"

namespace quarlo::query::session_text {
namespace {

using quarlo::text::is_blank;

void push_trimmed(std::vector<std::string>& out, std::string_view text) {
  std::string_view trimmed = quarlo::text::trim(text);
  if (!trimmed.empty()) out.emplace_back(trimmed);
}

// Scalars of search_value: a text as it is where it stands alone, quoted
// inside a list or object.
const auto append_search_scalar = json::scalars(
    json::Words{},
    [](std::string& out, const JsonNumber& n) { out += source_json::number_text(n); },
    [](std::string& out, std::string_view text, std::size_t level) {
      // Level 0 is the value itself, so the string a, newline, b keeps its real line break; inside
      // a list the same string is quoted and the break is escaped.
      if (level == 0) {
        out += text;
      } else {
        json::append_string(out, text);
      }
    });

constexpr json::Layout kSearchLayout{", ", ": ", false};

}  // namespace

std::string member_text(const JsonValue& value) {
  // Tested before converting, since 0 or false would otherwise turn into visible text. A list such
  // as [1] is truthy and gives "[1]".
  if (!source_json::truthy(value)) return {};
  return std::string(quarlo::text::trim(source_json::string(value)));
}

std::vector<std::string> content_texts(const Message& message) {
  std::vector<std::string> out;
  const JsonValue* content = message.extra.find("content");
  if (content == nullptr) return out;
  if (const std::string* s = content->as_string()) {
    if (!is_blank(*s)) out.push_back(*s);
    return out;
  }
  const JsonArray* array = content->as_array();
  if (array == nullptr) return out;
  // Stands in for a missing "text" member. Null is falsy, so such an element gives an empty piece
  // and is dropped; being static, it can be bound by reference without a copy.
  static const JsonValue null_value;
  for (const JsonValue& element : *array) {
    if (const std::string* s = element.as_string()) {
      if (!is_blank(*s)) out.push_back(*s);
      continue;
    }
    const JsonValue* text = element.get("text");
    std::string piece = member_text(text != nullptr ? *text : null_value);
    if (!piece.empty()) out.push_back(std::move(piece));
  }
  return out;
}

std::vector<std::string> message_texts(const Message& message) {
  std::vector<std::string> out;
  for (const Part& part : message.parts) {
    switch (part.kind()) {
      case Part::Kind::Text:
      case Part::Kind::Reasoning:
        // Reasoning parts keep their text in the same form as text parts, so one accessor serves
        // both kinds.
        push_trimmed(out, part.as_text()->text);
        break;
      case Part::Kind::Plan:
        push_trimmed(out, part.as_plan()->input);
        break;
      // Tool parts add nothing here; searchable() reads them from their state instead.
      default:
        break;
    }
  }
  for (auto& text : content_texts(message)) out.push_back(std::move(text));
  return out;
}

std::vector<std::string> visible_texts(const Message& message) {
  std::vector<std::string> out;
  for (const Part& part : message.parts) {
    if (part.kind() == Part::Kind::Text) push_trimmed(out, part.as_text()->text);
  }
  for (auto& text : content_texts(message)) out.push_back(std::move(text));
  return out;
}

std::string search_value(const JsonValue& value) {
  std::string out;
  json::append_tree(out, value, kSearchLayout, 0, append_search_scalar, json::append_string);
  return out;
}

std::string searchable(const SessionData& data) {
  std::string out;
  auto add = [&](std::string_view piece) {
    std::string_view trimmed = quarlo::text::trim(piece);
    if (trimmed.empty()) return;
    // The separator goes in only once there is text, so dropped pieces never leave a leading,
    // trailing or doubled gap.
    if (!out.empty()) out += "\n\n";
    out += trimmed;
  };
  for (const Message& message : data.messages) {
    // All texts of a message come before its tool pieces, even where a tool part stands between
    // two text parts.
    for (const auto& text : message_texts(message)) add(text);
    for (const Part& part : message.parts) {
      const ToolPart* tool = part.as_tool();
      if (tool == nullptr || part.kind() != Part::Kind::Tool) continue;
      const JsonObject& state = tool->state;
      const JsonValue* input = state.find("arguments");
      // The fallback depends on the key being absent, not on its value: {"arguments": null,
      // "input": "hidden"} finds "arguments", skips it as null and never looks at "input".
      if (input == nullptr) input = state.find("input");
      if (input != nullptr && !input->is_null()) add(search_value(*input));
      const JsonValue* output = state.find("output");
      if (output != nullptr && !output->is_null()) add(search_value(*output));
      // Goes through member_text, so a false prompt is dropped, whereas an output of false is
      // added as "false".
      if (const JsonValue* prompt = state.find("prompt")) add(member_text(*prompt));
    }
  }
  return out;
}

}  // namespace quarlo::query::session_text
