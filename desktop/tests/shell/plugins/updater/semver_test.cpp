// Release order: the updater installs only what sorts above the running
// version, so a wrong order either misses updates or downgrades.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/plugins/updater/semver.hpp"

namespace velmora_studio_lib::shell::plugins::updater {
namespace {

// Parses a test version; a text that does not parse records a failure naming it and yields a
// default SemVer, so the loop goes on instead of stopping at the first bad entry.
SemVer version(const std::string& text) {
  const auto parsed = parse_semver(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(SemVer{});
}

TEST(SemVerTest, VersionsSortByPrecedence) {
  // Each entry ranks strictly below the next.
  const std::vector<std::string> ascending = {
      "0.0.9",         "0.0.10",        "0.0.60",       "0.0.61",         "0.1.0",          "1.0.0-alpha",
      "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",  "1.0.0-beta.11",  "1.0.0-rc.1",
      "1.0.0",         "1.2.0",         "1.10.0",       "2.0.0",          "18446744073709551615.0.0"};
  // Each adjacent pair is compared both ways, so a compare that answered less for any two versions
  // would still fail on the second check.
  for (size_t i = 0; i + 1 < ascending.size(); ++i) {
    SCOPED_TRACE(ascending[i] + " < " + ascending[i + 1]);
    EXPECT_EQ(compare(version(ascending[i]), version(ascending[i + 1])), std::strong_ordering::less);
    EXPECT_EQ(compare(version(ascending[i + 1]), version(ascending[i])), std::strong_ordering::greater);
  }
  // Build metadata after '+' has no part in precedence, yet to_string keeps it whole, as the next
  // line checks.
  EXPECT_EQ(compare(version("1.0.0+build.7"), version("1.0.0")), std::strong_ordering::equal);
  EXPECT_EQ(version("1.0.0-rc.1+exp.sha.5114f85").to_string(), "1.0.0-rc.1+exp.sha.5114f85");
}

TEST(SemVerTest, RefusesTextsThatAreNoSemanticVersion) {
  // The last text is one above 18446744073709551615, the largest 64-bit unsigned value, which the
  // ascending list accepts; leading zeros, empty identifiers, missing or extra parts and stray
  // characters are refused.
  for (const char* text : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.00.0", "1.0.0-", "1.0.0-01", "1.0.0-a..b",
                           "1.0.0+", "v1.0.0", "1.0.0 ", "1.0.x", "-1.0.0", "18446744073709551616.0.0"}) {
    EXPECT_FALSE(parse_semver(text).has_value()) << '"' << text << '"';
  }
}

}  // namespace
}  // namespace velmora_studio_lib::shell::plugins::updater
