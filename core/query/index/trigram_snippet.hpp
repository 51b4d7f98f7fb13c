// The snippet of a row of the trigram table, made as FTS5's snippet() makes
// it but without running the tokenizer over the whole text: snippet() reads
// every trigram of the text twice (to find where sentences start and to cut
// the window), which for a text of megabytes takes tens of milliseconds. In
// a text whose token places the tokenizer reports exactly (see
// trigram_offsets_exact) token k is the k-th character, so places are found
// by counting characters, and only the window's tokens are looked at.
#pragma once

#include <sqlite3.h>

#include "core/error/error.hpp"

namespace quarlo::query::index {

// The name of the auxiliary function that register_trigram_snippet adds.
inline constexpr const char* kTrigramSnippet = "quarlo_trigram_snippet";

// Adds the FTS5 auxiliary function kTrigramSnippet to the connection `db`:
// it takes snippet()'s arguments (column, open mark, close mark, ellipsis,
// tokens; a column of 0 or more and at least 2 tokens) and gives what
// snippet() gives on the trigram table, or the error "snippet needs the
// tokenizer" for a text holding a NUL or a character whose token places
// the tokenizer reports wrong, where only snippet() itself will do. With a
// sixth argument that is true it gives NULL in place of that error, so one
// statement over many rows goes on past such a text. Fails with the SQLite
// error when FTS5 cannot be had.
Status register_trigram_snippet(sqlite3* db);

}  // namespace quarlo::query::index
