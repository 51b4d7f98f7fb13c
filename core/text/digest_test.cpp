#include "core/text/digest.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace quarlo::text::digest
