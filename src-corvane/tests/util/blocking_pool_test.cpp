// A bounded pool grows to its limit while tasks wait, queues the rest, lets
// its threads go once idle, and on destruction waits for what is running.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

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

// Tasks that stay busy until opened.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int waiting = 0, most_waiting = 0, done = 0;

  void pass() {
    std::unique_lock lock(mutex);
    most_waiting = std::max(most_waiting, ++waiting);
    changed.wait(lock, [this] { return open; });
    --waiting;
    ++done;
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
  template <class F>
  auto read(F f) {
    std::lock_guard lock(mutex);
    return f();
  }
};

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

}  // namespace
}  // namespace corvane::util::blocking_pool
