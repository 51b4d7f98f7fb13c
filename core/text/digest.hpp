// The two message digests the program names things by: MD5 (the folder key
// an agent derives from a working directory) and SHA-256 (export file names),
// computed by the packaged OpenSSL library. libcrypto is loaded the first time
// a digest is asked for, so a run that names nothing by a digest never pays
// for loading it. Neither digest is used to protect anything.
#pragma once

#include <string>
#include <string_view>

#include "core/error/error.hpp"

namespace quarlo::text::digest {

// The packaged library, by the name its package installs it under.
inline constexpr const char* kCryptoLibraryName = "libcrypto.so.3";

// The MD5 digest of `bytes` (RFC 1321) as 32 lower-case hexadecimal digits.
// Fails with a plain error naming the library when it cannot be loaded, or
// when it cannot compute the digest for another reason than memory (a
// configuration that refuses the algorithm). Throws std::bad_alloc when
// memory runs out, in the library or while loading it; a failed load is not
// kept, so a later call loads the library again, but a library that ran out
// as it set itself up stays without what it could not make, and every digest
// then throws. Thread-safe.
Result<std::string> md5_hex(std::string_view bytes);

// The SHA-256 digest of `bytes` (FIPS 180-4) as 64 lower-case hexadecimal
// digits. Fails as md5_hex does. Thread-safe.
Result<std::string> sha256_hex(std::string_view bytes);

}  // namespace quarlo::text::digest
