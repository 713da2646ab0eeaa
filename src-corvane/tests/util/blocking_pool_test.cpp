// A bounded pool grows to its limit while tasks wait, queues the rest, lets
// its threads go once idle, and on destruction waits for what is running.

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "support/gate.hpp"
#include "util/blocking_pool.hpp"

namespace corvane::util::blocking_pool {
namespace {

using namespace std::chrono_literals;

template <class Condition>
bool eventually(Condition condition) {
  for (const auto deadline = std::chrono::steady_clock::now() + 10s; !condition();) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

using corvane::testing::Gate;

TEST(BlockingPool, GrowsToItsLimitThenQueuesAndShrinksWhenIdle) {
  Gate gate;
  Pool pool(3, 50ms);
  for (int i = 0; i < 7; ++i) pool.submit([&] { gate.pass(); });
  EXPECT_TRUE(eventually([&] { return gate.read([&] { return gate.waiting == 3; }); }));
  EXPECT_EQ(pool.threads(), 3u);

  gate.release();
  EXPECT_TRUE(eventually([&] { return gate.read([&] { return gate.done == 7; }); }));
  EXPECT_EQ(gate.read([&] { return gate.most_waiting; }), 3);
  EXPECT_TRUE(eventually([&] { return pool.threads() == 0; }));

  // Work after the threads have gone starts a thread again.
  std::atomic<bool> ran{false};
  pool.submit([&] { ran = true; });
  EXPECT_TRUE(eventually([&] { return ran.load(); }));
}

TEST(BlockingPool, FailuresReachTheirHandlerAndDestructionWaitsForRunningTasks) {
  std::atomic<bool> failed{false}, started{false}, finished{false};
  std::string failure;
  {
    Pool pool(2, 10s);
    pool.submit([] { throw std::runtime_error("task failed"); },
                [&](const char* what) {
                  failure = what;
                  failed = true;
                });
    pool.submit([&] {
      started = true;
      std::this_thread::sleep_for(100ms);
      finished = true;
    });
    EXPECT_TRUE(eventually([&] { return failed && started; }));
  }
  EXPECT_TRUE(finished);
  EXPECT_EQ(failure, "task failed");
}

TEST(BlockingPool, ATaskNoThreadCanRunIsRefusedAndOneARunningThreadCanRunIsKept) {
  // Starts real threads until told that the system has none left.
  std::atomic<bool> no_threads_left{false};
  Pool pool(2, 10s, [&](std::function<void()> body) {
    if (no_threads_left) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    start_detached_thread(std::move(body));
  });
  std::atomic<bool> refused_ran{false}, kept_ran{false};

  no_threads_left = true;
  EXPECT_THROW(pool.submit([&] { refused_ran = true; }), std::system_error);
  EXPECT_EQ(pool.threads(), 0u);

  Gate gate;
  no_threads_left = false;
  pool.submit([&] { gate.pass(); });
  ASSERT_TRUE(eventually([&] { return gate.read([&] { return gate.waiting == 1; }); }));
  no_threads_left = true;
  EXPECT_NO_THROW(pool.submit([&] { kept_ran = true; }));
  EXPECT_EQ(pool.threads(), 1u);

  gate.release();
  EXPECT_TRUE(eventually([&] { return kept_ran.load(); }));
  EXPECT_FALSE(refused_ran);
}

}  // namespace
}  // namespace corvane::util::blocking_pool
