#include "core/text/digest.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <expected>
#include <memory>
#include <new>

#include "core/io/shared_library.hpp"

namespace quarlo::text::digest {
namespace {

// How many of libcrypto's allocations failed in this process, counted by the
// allocation functions it is given (when it takes them).
std::atomic<unsigned long> failed_allocations{0};

void* crypto_malloc(std::size_t size, const char*, int) {
  void* block = std::malloc(size);
  if (block == nullptr && size != 0) failed_allocations.fetch_add(1, std::memory_order_relaxed);
  return block;
}
void* crypto_realloc(void* block, std::size_t size, const char*, int) {
  void* moved = std::realloc(block, size);
  if (moved == nullptr && size != 0) failed_allocations.fetch_add(1, std::memory_order_relaxed);
  return moved;
}
void crypto_free(void* block, const char*, int) { std::free(block); }

// The libcrypto functions a digest calls.
struct CryptoLibrary {
  EVP_MD_CTX* (*context_new)();
  void (*context_free)(EVP_MD_CTX* context);
  int (*init)(EVP_MD_CTX* context, const EVP_MD* type, ENGINE* impl);
  int (*update)(EVP_MD_CTX* context, const void* data, size_t count);
  int (*final)(EVP_MD_CTX* context, unsigned char* md, unsigned int* size);
  const EVP_MD* (*md5)();
  const EVP_MD* (*sha256)();
  unsigned long (*get_error)();
  void (*clear_error)();
  OSSL_LIB_CTX* (*default_context)();
  // Whether its failed allocations are counted (failed_allocations).
  bool counted = false;
};

std::expected<CryptoLibrary, std::string> load() {
  auto library = io::SharedLibrary::open(kCryptoLibraryName);
  if (!library) return std::unexpected(library.error());
  CryptoLibrary crypto{};
  library->bind(crypto.context_new, "EVP_MD_CTX_new");
  library->bind(crypto.context_free, "EVP_MD_CTX_free");
  library->bind(crypto.init, "EVP_DigestInit_ex");
  library->bind(crypto.update, "EVP_DigestUpdate");
  library->bind(crypto.final, "EVP_DigestFinal_ex");
  library->bind(crypto.md5, "EVP_md5");
  library->bind(crypto.sha256, "EVP_sha256");
  library->bind(crypto.get_error, "ERR_get_error");
  library->bind(crypto.clear_error, "ERR_clear_error");
  library->bind(crypto.default_context, "OSSL_LIB_CTX_get0_global_default");
  int (*set_allocation)(decltype(&crypto_malloc), decltype(&crypto_realloc),
                        decltype(&crypto_free)) = nullptr;
  library->bind(set_allocation, "CRYPTO_set_mem_functions");
  if (library->missing()) {
    library->close();
    return std::unexpected(*library->missing());
  }
  // Taken only before libcrypto allocates anything: not when another library
  // of this process used it first.
  crypto.counted = set_allocation(crypto_malloc, crypto_realloc, crypto_free) == 1;
  return crypto;
}

// The process's libcrypto: loaded by the first call and the outcome kept,
// unless the load ran out of memory (open() throws then, so the next call
// tries again).
const std::expected<CryptoLibrary, std::string>& library() {
  static const std::expected<CryptoLibrary, std::string> loaded = load();
  return loaded;
}

// Whether a digest that failed failed for want of memory, by what this
// thread's libcrypto recorded (the record is emptied) and its failed
// allocations. A failed allocation it names (its own reason, or the system's
// ENOMEM) is memory. libcrypto keeps what it could not make for want of
// memory (a store of its algorithms, a name map) missing for the rest of the
// process, and a digest then fails with a reason that names no memory (an
// algorithm that seems unsupported, an invalid argument, an internal error):
// when its allocations are counted, a digest that fails after any of them
// failed is memory, and none other is. Uncounted, only a digest that recorded
// nothing but the initialization error of a context that could not be made
// (a record that could not be allocated holds nothing) is memory besides; any
// other reason (an algorithm a restricted configuration refuses, say) is not.
bool ran_out_of_memory(const CryptoLibrary& crypto) {
  bool named = false;
  bool other = false;
  while (const unsigned long code = crypto.get_error()) {
    const int reason = ERR_GET_REASON(code);
    if (ERR_SYSTEM_ERROR(code) ? reason == ENOMEM : reason == ERR_R_MALLOC_FAILURE) {
      named = true;
    } else if (ERR_GET_LIB(code) != ERR_LIB_EVP || reason != EVP_R_INITIALIZATION_ERROR) {
      other = true;
    }
  }
  if (named) return true;
  if (crypto.counted) return failed_allocations.load(std::memory_order_relaxed) != 0;
  return !other;
}

struct ContextFree {
  void (*free)(EVP_MD_CTX*);
  void operator()(EVP_MD_CTX* context) const { free(context); }
};

// The digest of `bytes` with the algorithm `type`; throws std::bad_alloc when
// the library could not allocate.
Result<std::string> hex_digest(std::string_view bytes, const EVP_MD* (*CryptoLibrary::*type)()) {
  const auto& crypto = library();
  if (!crypto) return fail("the cryptographic library could not be loaded: " + crypto.error());
  // libcrypto makes its default context once, on first use; one it could not
  // make for want of memory is never made, and a digest would use it unmade.
  if (crypto->default_context() == nullptr) throw std::bad_alloc();
  // What earlier work on this thread left recorded is no part of this digest.
  crypto->clear_error();
  const std::unique_ptr<EVP_MD_CTX, ContextFree> context(crypto->context_new(),
                                                         ContextFree{crypto->context_free});
  if (!context) throw std::bad_alloc();
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (crypto->init(context.get(), ((*crypto).*type)(), nullptr) != 1 ||
      crypto->update(context.get(), bytes.data(), bytes.size()) != 1 ||
      crypto->final(context.get(), digest.data(), &length) != 1) {
    if (ran_out_of_memory(*crypto)) throw std::bad_alloc();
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
