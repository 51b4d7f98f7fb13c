#include "app/llm/curl_library.hpp"

#include <dlfcn.h>

#include <type_traits>

namespace quarlo::llm {
namespace {

std::string last_error() {
  const char* text = ::dlerror();
  return text != nullptr ? std::string(text) : std::string("unknown error");
}

}  // namespace

std::expected<CurlLibrary, std::string> load_curl_library(const char* name) {
  void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    return std::unexpected("the HTTP library could not be loaded: " + last_error());
  }
  CurlLibrary library{};
  bool complete = true;
  std::string missing;
  auto find = [&](auto& function, const char* symbol) {
    void* address = ::dlsym(handle, symbol);
    if (address == nullptr && complete) {
      complete = false;
      missing = last_error();
    }
    function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(address);
  };
  find(library.global_init, "curl_global_init");
  find(library.easy_init, "curl_easy_init");
  find(library.easy_cleanup, "curl_easy_cleanup");
  find(library.easy_reset, "curl_easy_reset");
  find(library.easy_setopt, "curl_easy_setopt");
  find(library.easy_getinfo, "curl_easy_getinfo");
  find(library.easy_perform, "curl_easy_perform");
  find(library.easy_strerror, "curl_easy_strerror");
  find(library.slist_append, "curl_slist_append");
  find(library.slist_free_all, "curl_slist_free_all");
  if (!complete) {
    ::dlclose(handle);
    return std::unexpected("the HTTP library is incomplete: " + missing);
  }
  return library;
}

std::expected<const CurlLibrary*, std::string> curl_library() {
  static const std::expected<CurlLibrary, std::string> loaded =
      []() -> std::expected<CurlLibrary, std::string> {
    auto library = load_curl_library(kCurlLibraryName);
    if (library && library->global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      return std::unexpected(std::string("the HTTP library could not be set up"));
    }
    return library;
  }();
  if (!loaded) return std::unexpected(loaded.error());
  return &*loaded;
}

}  // namespace quarlo::llm
