#pragma once
// Random version-4 UUIDs from the operating system's random source, written
// in the lowercase hyphenated form (36 characters).

#include <array>
#include <cstdint>
#include <string>

#include "util/result.hpp"

namespace velmora_studio_lib {

// The error text when the random source fails.
corvane::Result<std::string, std::string> random_uuid_v4();

// The UUID of 16 random bytes: version 4 and the RFC 4122 variant set.
std::string format_uuid_v4(std::array<uint8_t, 16> bytes);

}  // namespace velmora_studio_lib
