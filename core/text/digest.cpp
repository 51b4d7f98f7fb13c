#include "core/text/digest.hpp"

#include <openssl/evp.h>

#include <array>
#include <expected>

#include "core/io/shared_library.hpp"

namespace quarlo::text::digest {
namespace {

// The libcrypto functions a digest calls.
struct CryptoLibrary {
  int (*digest)(const void* data, size_t count, unsigned char* md, unsigned int* size,
                const EVP_MD* type, ENGINE* impl);
  const EVP_MD* (*md5)();
  const EVP_MD* (*sha256)();
};

std::expected<CryptoLibrary, std::string> load() {
  auto library = io::SharedLibrary::open(kCryptoLibraryName);
  if (!library) return std::unexpected(library.error());
  CryptoLibrary crypto{};
  library->bind(crypto.digest, "EVP_Digest");
  library->bind(crypto.md5, "EVP_md5");
  library->bind(crypto.sha256, "EVP_sha256");
  if (library->missing()) {
    library->close();
    return std::unexpected(*library->missing());
  }
  return crypto;
}

// The process's libcrypto: loaded by the first call, the outcome kept.
const std::expected<CryptoLibrary, std::string>& library() {
  static const std::expected<CryptoLibrary, std::string> loaded = load();
  return loaded;
}

Result<std::string> hex_digest(std::string_view bytes, const EVP_MD* (*CryptoLibrary::*type)()) {
  const auto& crypto = library();
  if (!crypto) return fail("the cryptographic library could not be loaded: " + crypto.error());
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (crypto->digest(bytes.data(), bytes.size(), digest.data(), &length, ((*crypto).*type)(),
                     nullptr) != 1) {
    return fail("the cryptographic library could not compute a digest");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0F]);
  }
  return out;
}

}  // namespace

Result<std::string> md5_hex(std::string_view bytes) {
  return hex_digest(bytes, &CryptoLibrary::md5);
}

Result<std::string> sha256_hex(std::string_view bytes) {
  return hex_digest(bytes, &CryptoLibrary::sha256);
}

}  // namespace quarlo::text::digest
