// The background trim of the private uv cache, run against the fake uv: the
// two command lines, how the size output is read, and the records of every
// outcome.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "app/lib.hpp"
#include "uv/cache_prune.hpp"
#include "support/sandbox.hpp"
#include "util/logging.hpp"

namespace corvane::uv {
namespace {

namespace fs = std::filesystem;
using corvane::testing::eventually;
using corvane::testing::Sandbox;
using nlohmann::json;

// The fixture sets this to "inherited", and each recorded child environment is checked for it to
// show that uv runs with the test process's own environment.
constexpr char kProbeVariable[] = "VELMORA_PRUNE_PROBE";

// The messages of this module's records, in order.
std::vector<std::string> server_records(const log::CapturingLogger& log) {
  // Filtering by target leaves out records from any other module, so only the prune's own messages
  // are compared.
  std::vector<std::string> messages;
  for (const auto& record : log.records()) {
    if (record.target == "corvane::server") messages.push_back(record.message);
  }
  return messages;
}

// A fake uv rule that answers the size subcommand with the given standard output.
json size_says(const std::string& stdout_text) { return {{"match", {"size"}}, {"stdout", stdout_text}}; }

// A rule whose run is the given shell script (for bytes JSON cannot carry
// and for ends by a signal).
json shell(const char* subcommand, const std::string& script) {
  return {{"match", {subcommand}}, {"exec", {"/bin/sh", "-c", script}}};
}

class UvCachePrune : public ::testing::Test {
 protected:
  // The environment probe is set and the captured records are cleared before each test, so nothing
  // logged during setup shows up in the comparisons.
  UvCachePrune() : log_(log::capture()) {
    ::setenv(kProbeVariable, "inherited", 1);
    log_->clear();
  }

  // The directory prune_uv_cache is expected to pass as --cache-dir, under the sandbox's app data.
  std::string cache_dir() const { return (sandbox_.app_data() / "uv-cache").string(); }

  Sandbox sandbox_;
  log::CapturingLogger* log_;
};

TEST_F(UvCachePrune, RunsSizeThenPruneAndReportsEachOutcome) {
  struct Case {
    const char* name;
    std::vector<json> rules;
    std::vector<std::string> records;
  };
  // A prune run with no rule exits cleanly with empty output, which logs only this line; a
  // non-empty prune output is logged verbatim after it.
  const std::string done = "UV cache prune completed successfully";
  // Size output is trimmed of blanks and a leading plus. A value that fits in 64 bits is shown in
  // MB as bytes divided by 1,048,576 with two decimals, so 1610612736 gives 1536.00. Anything
  // else, including negatives, units and values past 2^64-1, is echoed followed by " bytes". A
  // failed size run skips the size line but the prune still runs. A failed prune's stdout is
  // dropped and its stderr is logged, lossily decoded. A kill by a signal shows as "None".
  const std::vector<Case> cases = {
      {"size in bytes", {size_says("1048576\n")}, {"UV cache size before prune: 1.00 MB (1048576 bytes)", done}},
      {"large size, prune output kept as written",
       {size_says("1610612736"), {{"match", {"prune"}}, {"stdout", "Removed 12 files\n"}}},
       {"UV cache size before prune: 1536.00 MB (1610612736 bytes)", done, "UV cache prune output: Removed 12 files\n"}},
      {"blanks and a plus sign", {size_says(" \t+42 \n")}, {"UV cache size before prune: 0.00 MB (42 bytes)", done}},
      {"largest size", {size_says("18446744073709551615\n")},
       {"UV cache size before prune: 17592186044416.00 MB (18446744073709551615 bytes)", done}},
      {"beyond 64 bits", {size_says("18446744073709551616\n")},
       {"UV cache size before prune: 18446744073709551616 bytes", done}},
      {"human-readable size", {size_says("1.0MiB\n")}, {"UV cache size before prune: 1.0MiB bytes", done}},
      {"negative size", {size_says("-5\n")}, {"UV cache size before prune: -5 bytes", done}},
      {"no size output", {}, {"UV cache size before prune:  bytes", done}},
      {"size output not UTF-8", {shell("size", "printf '\\377\\n'")},
       {"UV cache size before prune: \xEF\xBF\xBD bytes", done}},
      {"size fails silently", {{{"match", {"size"}}, {"exit", 2}}},
       {"Failed to get UV cache size (exit code: Some(2))", done}},
      {"size fails with a reason, its output ignored",
       {{{"match", {"size"}}, {"exit", 1}, {"stdout", "5\n"}, {"stderr", "error: no cache\n"}}},
       {"Failed to get UV cache size (exit code: Some(1))", "UV cache size error: error: no cache\n", done}},
      {"size killed", {shell("size", "kill -KILL $$")}, {"Failed to get UV cache size (exit code: None)", done}},
      {"prune fails silently", {size_says("7"), {{"match", {"prune"}}, {"exit", 1}, {"stdout", "partial\n"}}},
       {"UV cache size before prune: 0.00 MB (7 bytes)", "UV cache prune failed with exit code: Some(1)"}},
      {"prune fails with a reason not UTF-8", {size_says("7"), shell("prune", "printf 'locked \\377' >&2; exit 3")},
       {"UV cache size before prune: 0.00 MB (7 bytes)", "UV cache prune failed with exit code: Some(3)",
        "UV cache prune error: locked \xEF\xBF\xBD"}},
      {"prune killed", {size_says("7"), shell("prune", "kill -KILL $$")},
       {"UV cache size before prune: 0.00 MB (7 bytes)", "UV cache prune failed with exit code: None"}},
  };
  // Whatever the outcome, each case must produce exactly these two calls in this order, so a
  // failed size run never stops the prune from running.
  const std::vector<std::vector<std::string>> command_lines = {
      {"cache", "size", "--preview-features", "cache-size", "--cache-dir", cache_dir()},
      {"cache", "prune", "--cache-dir", cache_dir()},
  };
  for (const Case& c : cases) {
    // Removing the call log and resetting the rules and the captured records keeps each case's
    // calls and messages separate.
    fs::remove(sandbox_.uv().sidecar_dir() / "uv_calls.jsonl");
    sandbox_.uv().set_rules(json(c.rules));
    log_->clear();
    prune_uv_cache();
    EXPECT_EQ(server_records(*log_), c.records) << c.name;

    const std::vector<json> calls = sandbox_.uv().calls();
    ASSERT_EQ(calls.size(), command_lines.size()) << c.name;
    for (size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i]["argv"].get<std::vector<std::string>>(), command_lines[i]) << c.name;
      // Plain runs: the backend's own environment and working directory.
      EXPECT_EQ(calls[i]["env"].value(kProbeVariable, "<unset>"), "inherited") << c.name;
      // The child's working directory must equal the test process's current directory.
      EXPECT_EQ(calls[i]["cwd"], fs::current_path().string()) << c.name;
    }
  }
}

TEST_F(UvCachePrune, WhatCannotRunIsReportedAndSkipped) {
  // No uv in the sidecar: both runs fail to start, each reported.
  fs::remove(sandbox_.uv().uv_path());
  prune_uv_cache();
  std::vector<std::string> records = server_records(*log_);
  ASSERT_EQ(records.size(), 2u) << ::testing::PrintToString(records);
  const std::string size_failed = "Failed to execute UV cache size command: ";
  const std::string prune_failed = "Failed to execute UV cache prune: ";
  ASSERT_EQ(records[0].rfind(size_failed, 0), 0u) << records[0];
  ASSERT_EQ(records[1].rfind(prune_failed, 0), 0u) << records[1];
  EXPECT_NE(records[0].find("No such file or directory"), std::string::npos) << records[0];
  // Comparing the text after each prefix shows that both spawn failures carry the same OS error;
  // only the first is checked for the missing-file text.
  EXPECT_EQ(records[0].substr(size_failed.size()), records[1].substr(prune_failed.size()));

  // An app data directory below a plain file: the cache directory cannot be
  // created, and nothing is run.
  corvane::testing::FakeUv reinstalled(sandbox_.uv().sidecar_dir());
  const fs::path blocker = sandbox_.app_data() / "blocker";
  corvane::testing::write_file(blocker, "");
  // Rooting app data at a path beneath a regular file makes creating the cache directory fail.
  app::init_global_state((blocker / "app").string(), sandbox_.uv().sidecar_dir().string(),
                         sandbox_.resources().string(), 50051, "127.0.0.1");
  log_->clear();
  prune_uv_cache();
  EXPECT_EQ(server_records(*log_),
            std::vector<std::string>{"UV cache prune skipped: could not get custom cache directory"});
  EXPECT_TRUE(reinstalled.calls().empty());
}

TEST_F(UvCachePrune, SpawnReturnsWhileThePruneRunsOnItsOwn) {
  // The size run waits until the test opens the gate.
  const fs::path gate = sandbox_.app_data() / "gate";
  // The size rule polls for the gate file every 10 ms, so the size run stays blocked until the
  // test creates that file.
  sandbox_.uv().set_rules(
      json::array({shell("size", "while [ ! -e '" + gate.string() + "' ]; do sleep 0.01; done; echo 3145728")}));
  spawn_uv_cache_prune();
  // Only the start record exists at this point, which shows spawn_uv_cache_prune returned while
  // the size run was still blocked.
  EXPECT_EQ(server_records(*log_), std::vector<std::string>{"Starting UV cache prune in background..."});

  corvane::testing::write_file(gate, "");
  // The background run finishes at its own pace after the gate opens, so the test waits for its
  // final record before comparing.
  ASSERT_TRUE(eventually([&] { return log_->contains("UV cache prune completed successfully"); }))
      << ::testing::PrintToString(server_records(*log_));
  EXPECT_EQ(server_records(*log_),
            (std::vector<std::string>{"Starting UV cache prune in background...",
                                      "UV cache size before prune: 3.00 MB (3145728 bytes)",
                                      "UV cache prune completed successfully"}));
}

}  // namespace
}  // namespace corvane::uv
