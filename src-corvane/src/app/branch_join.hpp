#pragma once
// Branches that each run on a detached thread of their own and report how
// they ended to one join, which the starting thread waits on. The threads
// share the join, so it outlives a waiter that returned early.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "util/result.hpp"

namespace corvane::app {

class BranchJoin {
 public:
  // Runs `branch` on a detached thread that holds `join` until the branch
  // has ended and been counted.
  static void start(const std::shared_ptr<BranchJoin>& join, std::function<Result<void, std::string>()> branch);

  // Waits until a branch failed or `count` branches have ended; the first
  // failure's error text, or none when all `count` ended well.
  std::optional<std::string> wait_first_error(int count);
  // Waits until `count` branches have ended.
  void wait_ended(int count);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int ended_ = 0;
  std::optional<std::string> first_error_;
};

}  // namespace corvane::app
