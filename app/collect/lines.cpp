/*
 * Fills the catalog text first and cleans the result, so line breaks inside arguments are covered
 * as well.
 */
#include "app/collect/lines.hpp"

#include <string>

#include "core/output/safe_text.hpp"

namespace quarlo::collect {

Status print_localized_line(Msg key, std::initializer_list<output::i18n::Arg> args, Lang lang,
                            io::Sink& err) {
  return err.line(output::render::safe_line(output::i18n::t(key, lang, args)));
}

}  // namespace quarlo::collect
