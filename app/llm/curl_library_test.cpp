/*
 * Checks the loader against the real libcurl, a library name that does not exist, and a library
 * without curl's functions.
 */
#include "app/llm/curl_library.hpp"

#include <gtest/gtest.h>

namespace quarlo::llm {
namespace {

TEST(CurlLibrary, LoadsThePackagedLibraryOnce) {
  auto first = curl_library();
  ASSERT_TRUE(first) << first.error();
  auto again = curl_library();
  ASSERT_TRUE(again);
  // Compares addresses, not contents: both calls must return the same table.
  EXPECT_EQ(*first, *again);
  CURL* handle = (*first)->easy_init();
  ASSERT_NE(handle, nullptr);
  (*first)->easy_cleanup(handle);
}

TEST(CurlLibrary, AMissingOrForeignLibraryIsAOneLineFailure) {
  auto missing = load_curl_library("libquarlo-no-such-library.so.9");
  ASSERT_FALSE(missing);
  // Searching back from position 0 can match only at the start, so this tests a prefix.
  EXPECT_EQ(missing.error().rfind("the HTTP library could not be loaded: "
                                  "libquarlo-no-such-library.so.9",
                                  0),
            0u)
      << missing.error();
  // A library that loads but is not libcurl.
  auto foreign = load_curl_library("libm.so.6");
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().rfind("the HTTP library is incomplete: ", 0), 0u) << foreign.error();
  // The math library has none of the functions, and this is the first one bound.
  EXPECT_NE(foreign.error().find("curl_global_init"), std::string::npos) << foreign.error();
  for (const std::string& text : {missing.error(), foreign.error()}) {
    EXPECT_EQ(text.find('\n'), std::string::npos);
  }
}

}  // namespace
}  // namespace quarlo::llm
