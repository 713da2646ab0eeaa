#pragma once
// Helpers shared by the backend's tests.

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::testing {

// A fresh directory under the system temp dir, removed with its contents
// when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

std::filesystem::path fixtures_dir();

void write_file(const std::filesystem::path& path, const std::string& content);
std::string read_file(const std::filesystem::path& path);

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
