// Every test program of the backend ends by killing whatever the process
// layer started and left running, with the descendants, pass or fail: a
// child of a failed test that inherited ctest's output pipe would otherwise
// keep the run waiting until it ends by itself.
#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace corvane::testing {
namespace {

class KillLeftoverChildren : public ::testing::Environment {
 public:
  void TearDown() override { kill_running_children(); }
};

[[maybe_unused]] ::testing::Environment* const kRegistered =
    ::testing::AddGlobalTestEnvironment(new KillLeftoverChildren);

}  // namespace
}  // namespace corvane::testing
