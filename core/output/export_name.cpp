#include "core/output/export_name.hpp"

namespace quarlo::output::exports {

Result<std::string> filename(std::string_view id) { return std::string(id); }
bool is_device_name(std::string_view) { return false; }
std::string sha256_hex(std::string_view) { return {}; }

}  // namespace quarlo::output::exports
