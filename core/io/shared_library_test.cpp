/*
 * Checks how loader failure texts are classified, using fixed strings, and then opens a library
 * name that should not exist to check the real failure path.
 */
#include "core/io/shared_library.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace quarlo::io {
namespace {

TEST(SharedLibrary, OnlyTheLoaderTextsOfMemoryAreMemory) {
  struct Case {
    std::string_view text;
    bool memory;
  };
  // The false rows include a near miss: the static TLS text begins like the program header one but
  // does not mean that memory ran out.
  const Case cases[] = {
      // What the loader says under an address-space limit.
      {"libcrypto.so.3: failed to map segment from shared object", true},
      {"libcrypto.so.3: cannot create shared object descriptor: Cannot allocate memory", true},
      {"libcrypto.so.3: cannot allocate memory for program header", true},
      {"out of memory", true},
      {"libcrypto.so.3: out of memory", true},
      {"libnothere.so: cannot open shared object file: No such file or directory", false},
      {"libbad.so: invalid ELF header", false},
      {"libtls.so: cannot allocate memory in static TLS block", false},
      {"libcrypto.so.3: undefined symbol: EVP_md5", false},
      {"libcrypto.so.3: cannot read file data: Input/output error", false},
  };
  for (const Case& c : cases) EXPECT_EQ(loader_out_of_memory(c.text), c.memory) << c.text;
}

TEST(SharedLibrary, AMissingLibraryFailsWithTheLoaderText) {
  const auto opened = SharedLibrary::open("libquarlo-absent.so.0");
  ASSERT_FALSE(opened);
  // Only the library name is checked, since the rest of the text belongs to the loader.
  EXPECT_NE(opened.error().find("libquarlo-absent.so.0"), std::string::npos) << opened.error();
}

}  // namespace
}  // namespace quarlo::io
