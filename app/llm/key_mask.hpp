// Keeping the API key out of everything the LLM client hands back: a reply,
// the text of a failure. The key is found in a text as a reader would see it,
// so a service cannot get it shown by writing invisible characters or line
// breaks into it.
#pragma once

#include <string>
#include <string_view>

namespace quarlo::llm {

// What every occurrence of the API key in a text from the service or the
// transport becomes, so a service that echoes the key (in a reply, a
// redirect's host name, an error) never gets it shown, saved or logged.
inline constexpr std::string_view kKeyMask = "[REDACTED]";

// `text` with every occurrence of `key` replaced by kKeyMask, scanning left
// to right. Matching ignores, in the text and in the key, the characters a
// reader does not see as one: control characters (U+0000-U+001F,
// U+007F-U+009F), format characters and the other default-ignorable ones
// (variation selectors, fillers, tags); and the line breaks a reader reads
// across: besides the controls among them (line feed, carriage return,
// vertical tab, form feed, next line), the line and paragraph separators
// (U+2028, U+2029). ASCII letters match without regard to case. The
// replaced span runs from the first to the last matched character, so
// unseen characters and line breaks inside an occurrence go with it. Bytes
// that are not valid UTF-8 match only themselves. Unchanged when the key has
// no seen character.
std::string mask_key(std::string text, std::string_view key);

}  // namespace quarlo::llm
