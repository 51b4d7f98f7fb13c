// Parser of the apply-patch language that Codex uses to edit files: a
// "*** Begin Patch" line, file operations (add, delete, update, optionally with
// a move) and a "*** End Patch" line. The result describes the operations so
// that messages show structured file edits instead of the raw patch text.
#pragma once

#include <string>

#include "core/json/value.hpp"
#include "core/text/lang.hpp"

namespace quarlo::providers::codex::patch {

// Parses `text` into an object {"kind": "apply_patch", "raw": text, "content":
// [operations]} and, when the patch does not follow the language, a trailing
// "parse_error" with the message in the language `lang` (the operations are then an empty list).
// Each operation is
// {"type", "path", "old_path", "input": {"content"}} with the type
// "write_file", "delete_file", "edit_file" or "move_file". Never fails.
JsonValue parse(std::string text, Lang lang);

}  // namespace quarlo::providers::codex::patch
