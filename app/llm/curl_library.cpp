/*
 * Fills a table of function pointers from the shared library and hands out one copy for the whole
 * process. curl_library() calls load_curl_library() once, runs the global set-up through the new
 * table, and keeps the outcome in a static.
 */
#include "app/llm/curl_library.hpp"

#include "core/io/shared_library.hpp"

namespace quarlo::llm {

std::expected<CurlLibrary, std::string> load_curl_library(const char* name) {
  auto library = io::SharedLibrary::open(name);
  if (!library) return std::unexpected("the HTTP library could not be loaded: " + library.error());
  CurlLibrary curl{};
  library->bind(curl.global_init, "curl_global_init");
  library->bind(curl.easy_init, "curl_easy_init");
  library->bind(curl.easy_cleanup, "curl_easy_cleanup");
  library->bind(curl.easy_reset, "curl_easy_reset");
  library->bind(curl.easy_setopt, "curl_easy_setopt");
  library->bind(curl.easy_getinfo, "curl_easy_getinfo");
  library->bind(curl.easy_perform, "curl_easy_perform");
  library->bind(curl.easy_strerror, "curl_easy_strerror");
  library->bind(curl.slist_append, "curl_slist_append");
  library->bind(curl.slist_free_all, "curl_slist_free_all");
  // Checked once after all the binds, so a table lacking a function is never returned.
  if (library->missing()) {
    library->close();
    return std::unexpected("the HTTP library is incomplete: " + *library->missing());
  }
  return curl;
}

std::expected<const CurlLibrary*, std::string> curl_library() {
  // A failure is kept too: later calls get the same error and nothing is retried.
  static const std::expected<CurlLibrary, std::string> loaded =
      []() -> std::expected<CurlLibrary, std::string> {
    auto library = load_curl_library(kCurlLibraryName);
    if (library && library->global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      return std::unexpected(std::string("the HTTP library could not be set up"));
    }
    return library;
  }();
  if (!loaded) return std::unexpected(loaded.error());
  // Points into the static, so callers share the table and must not free it.
  return &*loaded;
}

}  // namespace quarlo::llm
