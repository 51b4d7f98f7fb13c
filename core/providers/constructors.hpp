// One factory per registered session source. The registry's constructors call
// these; nothing else builds a provider. Each factory touches no file and
// cannot fail: locations are resolved on first use by the provider itself.
#pragma once

#include <memory>

namespace quarlo {

class Provider;

std::unique_ptr<Provider> make_opencode_provider();
std::unique_ptr<Provider> make_zcode_provider();
std::unique_ptr<Provider> make_codex_provider();
std::unique_ptr<Provider> make_kimi_provider();
std::unique_ptr<Provider> make_claude_provider();
std::unique_ptr<Provider> make_cursor_provider();
std::unique_ptr<Provider> make_pi_provider();
std::unique_ptr<Provider> make_deepchat_provider();
std::unique_ptr<Provider> make_cherry_provider();
std::unique_ptr<Provider> make_minimax_provider();

}  // namespace quarlo
