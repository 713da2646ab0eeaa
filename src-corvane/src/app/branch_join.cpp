/*
 * Each branch thread counts its end and records only the first error under the join's mutex, then
 * wakes every waiter, so both waits see the count and error together.
 */
#include "app/branch_join.hpp"

#include <thread>

namespace corvane::app {

void BranchJoin::start(const std::shared_ptr<BranchJoin>& join, std::function<Result<void, std::string>()> branch) {
  std::thread([join, branch = std::move(branch)] {
    auto outcome = branch();
    std::lock_guard lock(join->mutex_);
    ++join->ended_;
    if (!outcome && !join->first_error_) join->first_error_ = std::move(outcome).error();
    join->changed_.notify_all();
  }).detach();
}

std::optional<std::string> BranchJoin::wait_first_error(int count) {
  std::unique_lock lock(mutex_);
  // An error ends this wait before all `count` branches have finished; a later failure never
  // replaces the first one stored.
  changed_.wait(lock, [&] { return first_error_ || ended_ == count; });
  return first_error_;
}

void BranchJoin::wait_ended(int count) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return ended_ == count; });
}

}  // namespace corvane::app
