// File names of exports. A session id is its own file name when it is a safe
// lower-case name; otherwise the name is "~" and the SHA-256 of the id.
#pragma once

#include <string>
#include <string_view>

#include "core/error/error.hpp"

namespace quarlo::output::exports {

// The file name (without extension) for a session id: the id itself when it
// has no "/" or "\", is 1 to 120 bytes of [a-z0-9._-], begins and ends with
// [a-z0-9_-] and is no device name; otherwise "~" and the 64 lower-case hex
// digits of the SHA-256 of the id's bytes. Fails with the ProviderError
// diagnostic "session id does not produce a safe filename" (kind
// DiagnosticCapabilityError) when the last usable "/"- or "\"-separated piece
// is missing or "..", or holds a control or bidirectional character; with
// the diagnostic "export file name could not be made" (the digest's error as
// its reason) when the SHA-256 cannot be computed.
Result<std::string> filename(std::string_view id);

// Whether the name's stem (up to its first ".") is aux, con, nul, prn, or com
// or lpt followed by one digit 1-9. Case-sensitive.
bool is_device_name(std::string_view name);

}  // namespace quarlo::output::exports
