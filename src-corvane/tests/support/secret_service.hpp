#pragma once
// Whether the Secret Service answers on the session bus, checked with a short
// timeout so that keyring tests fail with a reason instead of hanging.

#include <string>

namespace corvane::testing {

// Empty when the Secret Service is reachable; otherwise why it is not.
std::string secret_service_unreachable_reason();

}  // namespace corvane::testing

// Fails the current test (and returns from it) unless the Secret Service is
// reachable.
#define VELMORA_REQUIRE_SECRET_SERVICE()                                                        \
  do {                                                                                          \
    const std::string velmora_reason = ::corvane::testing::secret_service_unreachable_reason(); \
    if (!velmora_reason.empty()) GTEST_FAIL() << velmora_reason;                                \
  } while (0)
