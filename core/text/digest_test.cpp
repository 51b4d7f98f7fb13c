#include "core/text/digest.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string_view>

namespace quarlo::text::digest {
namespace {

// The published test vectors, and lengths on both sides of the padding
// boundaries (55, 56 and 64 bytes).
TEST(Digest, KnownVectors) {
  struct Case {
    std::string input;
    std::string_view md5;
    std::string_view sha256;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6",
       "d7a8fbb307d7809469ca9abcb0082e4f8d5651e46d3cdb762d02d0bf37c9e592"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "8215ef0796a20bcaaae116d3876c664a",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65",
       "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218",
       "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {std::string(64, 'a'), "014842d480b571495a4a0363793f7367",
       "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21",
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {"/home/u/\xE9\xA1\xB9\xE7\x9B\xAE", "feb16d532edaedbc28dc10477bcaa474",
       "802dbd57697f2c7cc3b97d4d613b4a5bdccddfb1774c26f220e8e574daa6518d"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(*md5_hex(c.input), c.md5) << c.input.substr(0, 60);
    EXPECT_EQ(*sha256_hex(c.input), c.sha256) << c.input.substr(0, 60);
  }
}

// While not negative, the number of libcrypto allocations that may still be
// made before every later one fails.
long crypto_allocations_left = -1;

void* crypto_malloc(std::size_t size, const char*, int) {
  if (crypto_allocations_left == 0) return nullptr;
  if (crypto_allocations_left > 0) --crypto_allocations_left;
  return std::malloc(size);
}
void* crypto_realloc(void* block, std::size_t size, const char*, int) {
  if (crypto_allocations_left == 0) return nullptr;
  if (crypto_allocations_left > 0) --crypto_allocations_left;
  return std::realloc(block, size);
}
void crypto_free(void* block, const char*, int) { std::free(block); }

constexpr std::string_view kAbc =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// In a fresh process: routes libcrypto's allocations through the functions
// above (possible only before it allocates anything) and makes one digest.
// Then, for each count from 0 up, makes a digest with only that many
// allocations allowed, and one with all of them. Ends the process with 0
// when each short digest threw std::bad_alloc or was right and each one after
// it was right.
[[noreturn]] void digests_short_of_memory() {
  void* crypto = ::dlopen(kCryptoLibraryName, RTLD_NOW | RTLD_LOCAL);
  using SetFunctions =
      int (*)(decltype(&crypto_malloc), decltype(&crypto_realloc), decltype(&crypto_free));
  auto set = crypto != nullptr
                 ? reinterpret_cast<SetFunctions>(::dlsym(crypto, "CRYPTO_set_mem_functions"))
                 : nullptr;
  if (set == nullptr || set(crypto_malloc, crypto_realloc, crypto_free) != 1) {
    std::fputs("libcrypto's allocator could not be replaced\n", stderr);
    std::exit(2);
  }
  // libcrypto's own set-up never recovers from a failed allocation, so it is
  // made first.
  if (sha256_hex("abc") != kAbc) std::exit(2);
  for (long allowed = 0; allowed < 16; ++allowed) {
    crypto_allocations_left = allowed;
    try {
      const auto short_of_memory = sha256_hex("abc");
      if (!short_of_memory || *short_of_memory != kAbc) {
        std::fprintf(
            stderr, "%ld allocations gave: %s\n", allowed,
            short_of_memory ? short_of_memory->c_str() : short_of_memory.error()->text().c_str());
        std::exit(1);
      }
    } catch (const std::bad_alloc&) {
    }
    crypto_allocations_left = -1;
    if (sha256_hex("abc") != kAbc) {
      std::fprintf(stderr, "the digest after %ld allocations is wrong\n", allowed);
      std::exit(1);
    }
  }
  std::exit(0);
}

TEST(Digest, AnAllocationTheLibraryCannotMakeIsMemoryAndSpoilsNoLaterDigest) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(digests_short_of_memory(), ::testing::ExitedWithCode(0), "");
}
}  // namespace
}  // namespace quarlo::text::digest
