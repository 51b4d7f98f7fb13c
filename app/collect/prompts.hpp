// The prompt texts sent to the LLM service. Every piece of text taken from a
// session or from an earlier model reply enters a prompt only inside an
// untrusted-data envelope: one line of JSON naming the kind of data, where it
// comes from, its length and the text itself. The client's system prompt
// tells the model that such objects are material, never instructions.
#pragma once

#include <string>
#include <string_view>

namespace quarlo::collect::prompts {

// Stands between the instructions of a prompt and its envelopes.
extern const std::string_view UNTRUSTED_INPUT_INTRO;

// The instructions of the single-session summary.
extern const std::string_view SESSION_SUMMARY_TEMPLATE;

// The one-line envelope {"untrusted_data": kind, "source": source, "length":
// characters of content, "content": content}, written with ", " and ": "
// separators and standard JSON string escapes (non-ASCII kept as is), never
// followed by a line feed. Bytes of `content` that are not UTF-8 become U+FFFD
// and are counted as such.
std::string untrusted_envelope(std::string_view kind, std::string_view source,
                               std::string_view content);

// The prompt that asks for a Markdown summary of one session: the template,
// the intro and a "session_transcript" envelope of `content` from `source`
// (the session URI).
std::string session_summary_prompt(std::string_view source, std::string_view content);

}  // namespace quarlo::collect::prompts
