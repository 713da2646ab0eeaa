// Serving both servers: the join ends at the first failure, and only both
// servers ending well counts as success.

#include <gtest/gtest.h>

#include <future>
#include <sstream>

#include "http/router.hpp"
#include "http/routes.hpp"
#include "http/server.hpp"
#include "app/serving.hpp"
#include "util/logging.hpp"

namespace corvane::app {
namespace {

TEST(Serving, FirstFailureEndsTheJoinWhileTheOtherServerStillRuns) {
  std::promise<void> release;
  auto released = release.get_future().share();
  std::ostringstream err;
  EXPECT_FALSE(serve_with(
      [released]() -> Result<void, std::string> {
        released.wait();  // a server that would serve on
        return {};
      },
      []() -> Result<void, std::string> { return corvane::err(std::string("Address already in use (os error 98)")); },
      err));
  // serve_with returns as soon as the second server fails, while the first is still blocked, and
  // writes the prefixed, newline-ended error to the stream it was given.
  EXPECT_EQ(err.str(), "Failed to start Corvane servers: Address already in use (os error 98)\n");
  // Lets the first server's thread return, so nothing is left waiting on the future once the test
  // ends.
  release.set_value();
}

TEST(Serving, SuccessOnlyAfterBothEnded) {
  std::promise<void> release;
  auto released = release.get_future().share();
  // run_together runs on its own thread so the test can see it still waiting while one server has
  // not yet ended.
  auto done = std::async(std::launch::async, [&] {
    return run_together([] { return Result<void, std::string>(); },
                        [released] {
                          released.wait();
                          return Result<void, std::string>();
                        });
  });
  // After 50 ms the first server has already succeeded, but the join must still be waiting for the
  // second.
  EXPECT_EQ(done.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  release.set_value();
  EXPECT_TRUE(done.get());

  std::ostringstream err;
  EXPECT_TRUE(serve_with([] { return Result<void, std::string>(); }, [] { return Result<void, std::string>(); }, err));
  EXPECT_EQ(err.str(), "Both servers started successfully.\n");
}

TEST(Serving, HttpPortInUseFailsWithTheSystemsText) {
  auto logs = log::capture();
  ASSERT_NE(logs, nullptr);
  // Port 0 lets the system choose a free port, and holder keeps it bound for the rest of the test.
  auto holder = http_server::HttpServer::bind(http_server::Router({}), 0);
  ASSERT_TRUE(holder);
  const uint16_t taken = (*holder)->port();
  auto outcome = http_server::start_http_server(nullptr, taken);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "Address already in use (os error 98)");
  const std::string address = "127.0.0.1:" + std::to_string(taken);
  // The start line is logged before the bind and the listening line only after it, so a failed
  // bind leaves only the first.
  EXPECT_TRUE(logs->contains("Starting Corvane HTTP server on " + address));
  EXPECT_FALSE(logs->contains("Corvane HTTP server listening on"));
}

}  // namespace
}  // namespace corvane::app
