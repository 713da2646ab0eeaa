#pragma once
// Texts of the metadata module that callers, users and tests match on.

#include <string_view>

namespace corvane::metadata {

inline constexpr const char* kLogTarget = "corvane::metadata";
inline constexpr std::string_view kFileName = ".corvane-metadata";

inline constexpr std::string_view kLockTimeoutMessage = "Failed to acquire lock on metadata file within timeout";
inline constexpr std::string_view kNotUtf8Message = "stream did not contain valid UTF-8";
inline constexpr std::string_view kInitializedMessage = "Corvane metadata file initialized successfully.";

}  // namespace corvane::metadata
