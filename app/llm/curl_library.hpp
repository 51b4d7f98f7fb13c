// libcurl, loaded from its shared library when the first request is made, so
// a run that sends nothing never pays for loading it and everything it
// depends on. The headers give the types and constants at build time; the
// functions come from the library found at run time.
#pragma once

#include <curl/curl.h>

#include <expected>
#include <string>

namespace quarlo::llm {

// The packaged library, by the name its package installs it under.
inline constexpr const char* kCurlLibraryName = "libcurl.so.4";

// The libcurl functions the HTTP agent calls.
struct CurlLibrary {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL* handle);
  void (*easy_reset)(CURL* handle);
  CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...);
  CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...);
  CURLcode (*easy_perform)(CURL* handle);
  const char* (*easy_strerror)(CURLcode code);
  curl_slist* (*slist_append)(curl_slist* list, const char* text);
  void (*slist_free_all)(curl_slist* list);
};

// Opens the shared library `name` and looks up every function of
// CurlLibrary; the library stays loaded for the rest of the process. Fails
// with a one-line text naming the library when it is missing or lacks a
// function. Runs no set-up of the library.
std::expected<CurlLibrary, std::string> load_curl_library(const char* name);

// The process's libcurl: the first call loads kCurlLibraryName and runs its
// global set-up; every later call returns that outcome. Thread-safe.
std::expected<const CurlLibrary*, std::string> curl_library();

}  // namespace quarlo::llm
