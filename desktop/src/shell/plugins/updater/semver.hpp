#pragma once
// Semantic versions ("1.4.0-beta.2+build.7") and their precedence order, by
// which the updater decides whether a release is newer than the running one.

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora_studio_lib::shell::plugins::updater {

struct SemVer {
  unsigned long long major = 0;
  unsigned long long minor = 0;
  unsigned long long patch = 0;
  // Dot-separated pre-release identifiers; empty for a release version.
  std::vector<std::string> pre_release;
  // Build metadata: kept for display, never part of the order.
  std::string build;

  std::string to_string() const;
};

// The version the text spells, or nullopt when it is no semantic version
// (missing parts, leading zeros, empty identifiers, stray characters).
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence: numbers first, then a pre-release ranks below its release, and
// pre-release identifiers compare numerically when both are numbers, else as
// ASCII text, numbers below text, a shorter list below a longer one with the
// same start. Build metadata is ignored.
std::strong_ordering compare(const SemVer& a, const SemVer& b);

}  // namespace velmora_studio_lib::shell::plugins::updater
