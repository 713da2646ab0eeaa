// The descriptor limit the backend's start leaves, and the connection cap
// the servers draw from it. Its own binary, because it changes the
// process's limit.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include "app/lib.hpp"
#include "util/descriptor_limit.hpp"

namespace corvane::util {
namespace {

rlimit current() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  return limit;
}

bool set_soft(rlim_t soft) {
  rlimit limit = current();
  limit.rlim_cur = soft;
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

TEST(DescriptorLimit, TheCapIsHalfTheSoftLimitWithinItsBounds) {
  const rlim_t hard = current().rlim_max;
  const struct {
    rlim_t soft;
    size_t cap;
  } cases[] = {{256, 128}, {40, 20}, {20, 16}, {4096, 1024}};
  for (const auto& c : cases) {
    if (c.soft > hard) continue;
    ASSERT_TRUE(set_soft(c.soft)) << c.soft;
    EXPECT_EQ(default_connection_cap(), c.cap) << c.soft;
  }
}

TEST(DescriptorLimit, TheBackendsStartRaisesTheSoftLimitToTheHardOne) {
  const rlim_t hard = current().rlim_max;
  ASSERT_TRUE(set_soft(std::min<rlim_t>(hard, 256)));
  app::init_global_state("/nonexistent/data", "/nonexistent/sidecar", "/nonexistent/resources", 0, "127.0.0.1");
  EXPECT_EQ(current().rlim_cur, hard);
  // Already there: nothing changes.
  raise_descriptor_limit();
  EXPECT_EQ(current().rlim_cur, hard);
}

}  // namespace
}  // namespace corvane::util
