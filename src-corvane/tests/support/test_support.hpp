#pragma once
// Helpers shared by the backend's tests.

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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

}  // namespace corvane::testing
