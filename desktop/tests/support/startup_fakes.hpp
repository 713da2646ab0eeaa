#pragma once
// Stand-ins for the start-up tests: an installation laid out in a temporary
// tree (app data, resources, sidecar directory with the test suite's fake
// uv), an in-memory project backend, and a Python runtime archive.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "startup/installation.hpp"
#include "startup/project_backend.hpp"

namespace velmora_studio_lib::testing {

// Paths answered as given; an error text in place of a path answers that.
class FakeInstallation final : public startup::Installation {
 public:
  using Answer = corvane::Result<std::filesystem::path, std::string>;
  FakeInstallation(Answer app_data, Answer resources, Answer sidecar)
      : app_data_(std::move(app_data)), resources_(std::move(resources)), sidecar_(std::move(sidecar)) {}

  Answer app_data_dir() const override { return app_data_; }
  Answer resource_dir() const override { return resources_; }
  Answer sidecar_dir() const override { return sidecar_; }

 private:
  Answer app_data_;
  Answer resources_;
  Answer sidecar_;
};

// The fake `uv` (src-corvane/tests/fixtures/fake_uv.py) in a directory.
class FakeUv {
 public:
  explicit FakeUv(std::filesystem::path dir);
  // Replaces the answer rules (see the fixture's header).
  void set_rules(const nlohmann::json& rules) const;
  // Every call so far: {"argv": [...], "cwd": ..., "env": {...}}.
  std::vector<nlohmann::json> calls() const;

 private:
  std::filesystem::path dir_;
};

// A loopback port nothing listens on right now (the kernel's pick, released).
uint16_t unused_port();

// Points the backend's settings at `app_data` and `sidecar` (created), with
// a metadata file that already holds uv's default TLS choice, and HOME at
// `home` so that no settings file of the user's is read.
void point_backend_at(const std::filesystem::path& home, const std::filesystem::path& app_data,
                      const std::filesystem::path& sidecar);

// A Python runtime archive under its bundled name in `resources`, whose
// python3 runs the system's interpreter.
void write_python_runtime_archive(const std::filesystem::path& resources);

// Records every call; the calls whose environment is in `failing` fail.
class FakeProjectBackend final : public startup::ProjectBackend {
 public:
  struct Call {
    std::string method;
    std::string env_name;
    std::vector<std::string> lines;
  };

  std::set<std::string> failing;
  // Fails the first n ActivateProject calls, whichever projects they are for.
  int fail_first_activations = 0;
  // ListDependencies answers, by environment.
  std::map<std::string, std::string> dependencies;

  corvane::Result<void, std::string> activate_project(const std::string& project_id) override;
  corvane::Result<std::string, std::string> list_dependencies(const std::string& env_name) override;
  corvane::Result<void, std::string> update_dependencies_no_sync(const std::string& env_name,
                                                                 const std::vector<std::string>& lines) override;

  std::vector<Call> calls() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

}  // namespace velmora_studio_lib::testing
