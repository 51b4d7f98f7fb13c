// Errors of the query parsers: plain texts from the message catalogs.
#pragma once

#include "core/error/error.hpp"
#include "core/text/lang.hpp"
#include "core/text/message_key.hpp"

namespace quarlo::query {

// A kind-less error holding the catalog text of `key` (no placeholders) in
// the language `lang`.
ErrorPtr localized_error(Msg key, Lang lang);

}  // namespace quarlo::query
