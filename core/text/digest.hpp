// The two message digests the program names things by: MD5 (the folder key
// an agent derives from a working directory) and SHA-256 (export file names).
// Written here so no run loads a cryptographic library; neither is used to
// protect anything.
#pragma once

#include <string>
#include <string_view>

namespace quarlo::text::digest {

// The MD5 digest of `bytes` (RFC 1321) as 32 lower-case hexadecimal digits.
std::string md5_hex(std::string_view bytes);

// The SHA-256 digest of `bytes` (FIPS 180-4) as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace quarlo::text::digest
