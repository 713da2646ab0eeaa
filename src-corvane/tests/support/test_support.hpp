#pragma once
// Helpers shared by the backend's tests.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/children.hpp"  // kill_running_children
#include "common/temp_dir.hpp"  // TempDir, write_file, read_file

namespace corvane::testing {

std::filesystem::path fixtures_dir();

// The fake `uv` installed into a sidecar directory.
class FakeUv {
 public:
  // Copies the fake script to <sidecar_dir>/uv.
  explicit FakeUv(std::filesystem::path sidecar_dir);

  // Replaces the answer rules (see fixtures/fake_uv.py).
  void set_rules(const nlohmann::json& rules) const;
  // Every call recorded so far: {"argv": [...], "cwd": ..., "env": {...}}.
  std::vector<nlohmann::json> calls() const;
  const std::filesystem::path& sidecar_dir() const { return dir_; }
  std::filesystem::path uv_path() const { return dir_ / "uv"; }

 private:
  std::filesystem::path dir_;
};

// Kills (SIGKILL) the process group that `leader` leads when the guard goes
// away, however the test ends: a process left running after a failed test
// may hold ctest's output pipe and keep the whole run waiting. The leader is
// collected when it is a child of this process.
class ProcessGroupGuard {
 public:
  explicit ProcessGroupGuard(pid_t leader) : leader_(leader) {}
  ~ProcessGroupGuard();
  ProcessGroupGuard(const ProcessGroupGuard&) = delete;
  ProcessGroupGuard& operator=(const ProcessGroupGuard&) = delete;

 private:
  pid_t leader_;
};

}  // namespace corvane::testing
