#include "common/children.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "process/process.hpp"
#include "process/tree_stop.hpp"

namespace corvane::testing {

void kill_running_children() {
  const auto roots = process::running_children();
  std::vector<std::vector<process::Member>> trees;
  for (auto root : roots) trees.push_back(process::hold_tree(root));
  (void)process::stop_trees(trees, std::chrono::milliseconds(0));
  for (auto root : roots) (void)process::wait(root, std::chrono::seconds(5));
}

namespace {

class KillLeftoverChildren : public ::testing::Environment {
 public:
  void TearDown() override { kill_running_children(); }
};

[[maybe_unused]] ::testing::Environment* const kRegistered =
    ::testing::AddGlobalTestEnvironment(new KillLeftoverChildren);

}  // namespace
}  // namespace corvane::testing
