// How the collect pipeline writes its progress lines and warnings on
// standard error: one catalog text, made one terminal-safe line, per write.
#pragma once

#include <initializer_list>
#include <string_view>

#include "core/error/error.hpp"
#include "core/io/sink.hpp"
#include "core/output/i18n.hpp"
#include "core/text/lang.hpp"

namespace quarlo::collect {

// Writes the text of `key` filled with `args` (output::i18n::t, in the
// language `lang`), passed whole through output::render::safe_line, and one line
// feed to `err` in one write. Fails only with the write's error.
Status print_localized_line(Msg key, std::initializer_list<output::i18n::Arg> args, Lang lang,
                            io::Sink& err);

}  // namespace quarlo::collect
