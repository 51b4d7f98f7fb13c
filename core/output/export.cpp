#include "core/output/export.hpp"

namespace quarlo {

Result<std::filesystem::path> SessionExport::write(OutputFormat, const std::filesystem::path&,
                                                   std::optional<std::string_view>) const {
  return fail("not implemented");
}

}  // namespace quarlo

namespace quarlo::output::exports {

std::filesystem::path output_base(std::optional<std::string_view>, std::string_view,
                                  OutputFormat) {
  return "sessions";
}
Result<std::filesystem::path> target(std::string_view, const std::filesystem::path&, OutputFormat,
                                     const std::optional<std::optional<std::filesystem::path>>&) {
  return fail("not implemented");
}
Result<std::filesystem::path> markdown(std::string_view, std::string_view,
                                       const std::filesystem::path&,
                                       const std::filesystem::path&) {
  return fail("not implemented");
}
Result<std::filesystem::path> raw(std::string_view, const std::filesystem::path&,
                                  const std::filesystem::path&, const std::filesystem::path&) {
  return fail("not implemented");
}

}  // namespace quarlo::output::exports
