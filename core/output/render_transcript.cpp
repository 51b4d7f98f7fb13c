#include "core/output/render_transcript.hpp"

#include <fmt/format.h>

#include <array>
#include <vector>

#include "core/output/safe_text.hpp"
#include "core/source_json/display.hpp"
#include "core/text/utf8.hpp"
#include "core/text/whitespace.hpp"

namespace quarlo::output::render {

namespace {

// Cleaned bodies longer than this are cleaned and written piece by piece, so
// one huge message never becomes a second whole copy in memory.
constexpr std::size_t kBodyPiece = 1 << 16;

// The transcript's output: either the caller's string, or one buffer that is
// handed to a sink whenever it fills. The transcript ends by dropping its last
// character, so in streaming mode the last byte written so far is always held
// back in the buffer until more output arrives or finish() drops it.
class Out {
 public:
  explicit Out(std::string& text) : buf_(text) {}
  Out(std::string& buffer, io::Sink& sink, std::size_t chunk)
      : buf_(buffer), sink_(&sink), chunk_(chunk < 2 ? 2 : chunk) {}

  void append(std::string_view bytes) {
    buf_.append(bytes);
    if (sink_ != nullptr && buf_.size() >= chunk_) spill();
  }

  // Removes the last character written and hands everything else on.
  Status finish() {
    if (!buf_.empty()) buf_.pop_back();
    if (sink_ == nullptr) return {};
    if (!error_ && !buf_.empty()) write(buf_);
    buf_.clear();
    if (error_) return fail(error_);
    return {};
  }

 private:
  void spill() {
    const char last = buf_.back();
    if (!error_) write(std::string_view(buf_).substr(0, buf_.size() - 1));
    buf_.assign(1, last);
  }
  void write(std::string_view bytes) {
    if (auto status = sink_->write(bytes); !status) error_ = status.error();
  }

  std::string& buf_;
  io::Sink* sink_ = nullptr;
  std::size_t chunk_ = 0;
  ErrorPtr error_;
};

// Printable ASCII, tab and line feed: bytes that safe_body keeps as they are.
bool plain_byte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return (b >= 0x20 && b < 0x7F) || b == '\t' || b == '\n';
}

// Appends safe_body(body). Runs of plain bytes are copied straight; the rest
// is cleaned by safe_body in pieces of at most kBodyPiece bytes. Pieces are
// cut before an ASCII or lead byte, where no character or invalid sequence
// can straddle the cut, so the result is that of safe_body on the whole.
void append_body(Out& out, std::string_view body) {
  while (!body.empty()) {
    std::size_t run = 0;
    while (run < body.size() && run < kBodyPiece && plain_byte(body[run])) ++run;
    if (run > 0) {
      out.append(body.substr(0, run));
      body.remove_prefix(run);
      continue;
    }
    std::size_t cut = 1;
    while (cut < body.size() && cut < kBodyPiece && !plain_byte(body[cut])) ++cut;
    if (cut == kBodyPiece && cut < body.size()) {
      const std::size_t lead = quarlo::text::utf8::char_start(body, cut);
      if (lead > 0) cut = lead;
    }
    out.append(safe_body(body.substr(0, cut)));
    body.remove_prefix(cut);
  }
}

template <class Bodies>
void section(Out& out, std::size_t& counter, std::string_view title, const Bodies& bodies) {
  if (bodies.empty()) return;
  out.append(fmt::format("## {}. ", counter));
  out.append(safe_line(title));
  out.append("\n\n");
  for (const auto& body : bodies) {
    if (std::string_view(body).empty()) continue;
    append_body(out, body);
    out.append("\n\n");
  }
  ++counter;
}

std::string role_title(const Message& message) {
  if (message.role == "assistant" && message.nickname) {
    return "Assistant (" + *message.nickname + ")";
  }
  std::string title = message.role;
  if (!title.empty() && title[0] >= 'a' && title[0] <= 'z') {
    title[0] = static_cast<char>(title[0] - 'a' + 'A');
  }
  return title;
}

// The trimmed texts of the text, reasoning and plan parts (plan: its input).
std::vector<std::string_view> message_bodies(const Message& message) {
  std::vector<std::string_view> bodies;
  for (const Part& part : message.parts) {
    std::string_view body;
    switch (part.kind()) {
      case Part::Kind::Text:
      case Part::Kind::Reasoning:
        body = part.as_text()->text;
        break;
      case Part::Kind::Plan:
        body = part.as_plan()->input;
        break;
      default:
        continue;
    }
    body = text::trim(body);
    if (!body.empty()) bodies.push_back(body);
  }
  return bodies;
}

// The prompt a sub-agent call was given, or none when the call shows nothing.
std::optional<std::string> subagent_prompt(const ToolPart& tool) {
  if (const JsonValue* prompt = tool.state.find("prompt")) {
    if (const std::string* text = prompt->as_string()) {
      const std::string_view trimmed = text::trim(*text);
      if (!trimmed.empty()) return std::string(trimmed);
    }
  }
  const JsonValue* value = tool.state.find("arguments");
  if (value == nullptr) value = tool.state.find("input");
  if (value == nullptr) return std::nullopt;
  if (value->is_object()) {
    const std::string message = source_json::field(*value, "message");
    const std::string_view trimmed = text::trim(message);
    if (!trimmed.empty()) return std::string(trimmed);
    return source_json::pretty_json(*value);
  }
  if (const std::string* text = value->as_string()) {
    const std::string_view trimmed = text::trim(*text);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

void write_all(Out& out, std::string_view uri, const SessionData& data) {
  out.append("# Session Dump\n\n- URI: `");
  out.append(safe_line(uri));
  out.append("`\n\n");
  std::size_t counter = 1;
  for (const Message& message : data.messages) {
    if (message.role == "developer") continue;
    if (message.role != "tool") section(out, counter, role_title(message), message_bodies(message));
    if (message.role != "assistant" && message.role != "tool") continue;
    for (const Part& part : message.parts) {
      const ToolPart* tool = part.as_tool();
      if (tool == nullptr || tool->tool != "subagent") continue;
      std::optional<std::string> prompt = subagent_prompt(*tool);
      if (!prompt) continue;
      const std::string title =
          tool->nickname ? "Assistant (" + *tool->nickname + ")" : std::string("Assistant");
      const std::array<std::string_view, 1> bodies = {*prompt};
      section(out, counter, title, bodies);
    }
  }
}

}  // namespace

std::string transcript(std::string_view uri, const SessionData& data) {
  std::string text;
  Out out(text);
  write_all(out, uri, data);
  (void)out.finish();
  return text;
}

Status write_transcript(io::Sink& sink, std::string_view uri, const SessionData& data,
                        std::size_t chunk) {
  std::string buffer;
  buffer.reserve(chunk + 1);
  Out out(buffer, sink, chunk);
  write_all(out, uri, data);
  return out.finish();
}

}  // namespace quarlo::output::render
