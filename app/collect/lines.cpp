#include "app/collect/lines.hpp"

#include <string>

#include "core/output/safe_text.hpp"

namespace quarlo::collect {

Status print_localized_line(std::string_view key, std::initializer_list<output::i18n::Arg> args,
                            bool zh, io::Sink& err) {
  return err.line(output::render::safe_line(output::i18n::t(key, zh, args)));
}

}  // namespace quarlo::collect
