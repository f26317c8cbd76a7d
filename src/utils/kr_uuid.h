#pragma once

#include <windows.h>
#include <rpc.h>  // UUID, left out by WIN32_LEAN_AND_MEAN

#include <string>

namespace kr {

// A random version-4 UUID (RFC 4122 variant) from OpenSSL's RAND_bytes; false when the
// generator failed, leaving `uuid` unusable.
bool UuidGen(UUID& uuid);

// The 32 lower-case hex digits of a new UUID; `text` stays unchanged on failure.
bool UuidGenWithoutDash(std::string& text);

}  // namespace kr
