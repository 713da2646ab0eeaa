// The fake uv itself: later tests trust what it records.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/test_support.hpp"

namespace corvane::testing {
namespace {

// A matching rule sets the exit code and stdout, and a call with no matching rule exits 0. Each
// call is recorded with its argv, without the program, and its working directory.
TEST(FakeUv, RecordsCallsAndAnswersByRule) {
  TempDir dir;
  FakeUv uv(dir.path() / "sidecar");
  uv.set_rules(nlohmann::json::array({{{"match", {"sync"}}, {"exit", 3}, {"stdout", "synced"}}}));
  const std::string out = (dir.path() / "out").string();
  const std::string cmd = "cd " + dir.str() + " && " + uv.uv_path().string() + " sync --frozen > " + out;
  // WEXITSTATUS takes the exit code out of the wait status that std::system returns.
  EXPECT_EQ(WEXITSTATUS(std::system(cmd.c_str())), 3);
  EXPECT_EQ(read_file(out), "synced");
  EXPECT_EQ(WEXITSTATUS(std::system((uv.uv_path().string() + " venv").c_str())), 0);
  auto calls = uv.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0]["argv"], nlohmann::json({"sync", "--frozen"}));
  EXPECT_EQ(calls[0]["cwd"], dir.str());
}

TEST(FakeUv, ExecTakesItemsFromItsOwnArgv) {
  TempDir dir;
  FakeUv uv(dir.path() / "sidecar");
  // Placeholders in exec are filled from the fake's own argv: {after:--directory} gives the item
  // after that flag, and {rest:python} gives the items after python.
  uv.set_rules(nlohmann::json::array(
      {{{"match", {"run"}},
        {"exec", {"/usr/bin/python3", "-c", "import sys; print(sys.argv[1:])", "{after:--directory}", "{rest:python}"}}}}));
  const std::string out = (dir.path() / "out").string();
  const std::string cmd = uv.uv_path().string() + " run --directory /e --no-sync python s.py a > " + out;
  EXPECT_EQ(WEXITSTATUS(std::system(cmd.c_str())), 0);
  EXPECT_EQ(read_file(out), "['/e', 's.py', 'a']\n");
}

}  // namespace
}  // namespace corvane::testing
