/*
 * Implements the start-up fakes. FakeUv copies the shared fake uv script into a directory and
 * talks to it through files there: rules written in, one JSON call record per line read out. Free
 * functions pick a free port, point the backend's settings at a temporary tree and pack a Python
 * archive. FakeProjectBackend records every call under a mutex and answers from its public fields.
 */
#include "support/startup_fakes.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "common/loopback.hpp"
#include "common/temp_dir.hpp"
#include "app/lib.hpp"
#include "metadata/store.hpp"
#include "handlers/ensure_python.hpp"

namespace velmora_studio_lib::testing {

namespace fs = std::filesystem;

FakeUv::FakeUv(fs::path dir) : dir_(std::move(dir)) {
  fs::create_directories(dir_);
  // desktop/tests/fixtures -> the tree's root.
  const fs::path root = fs::path(VELMORA_FIXTURES_DIR).parent_path().parent_path().parent_path();
  const fs::path script = root / "src-corvane" / "tests" / "fixtures" / "fake_uv.py";
  // overwrite_existing lets a second FakeUv on the same directory copy again.
  fs::copy_file(script, dir_ / "uv", fs::copy_options::overwrite_existing);
  // perm_options::add keeps the copied bits and adds owner read, write and execute.
  fs::permissions(dir_ / "uv", fs::perms::owner_all, fs::perm_options::add);
}

void FakeUv::set_rules(const nlohmann::json& rules) const {
  // The state file is removed before the new rules are written; fs::remove does not fail when it
  // is absent.
  fs::remove(dir_ / "fake_uv_state.json");
  corvane::testing::write_file(dir_ / "fake_uv.json", nlohmann::json{{"rules", rules}}.dump());
}

std::vector<nlohmann::json> FakeUv::calls() const {
  std::vector<nlohmann::json> out;
  std::ifstream in(dir_ / "uv_calls.jsonl");
  std::string line;
  while (std::getline(in, line)) {
    // Blank lines are skipped; a malformed line makes parse throw. A missing log gives an empty
    // vector.
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  }
  return out;
}

uint16_t unused_port() {
  auto listener = corvane::testing::listen_on_loopback();
  ::close(listener.fd);
  // The listener is closed before returning, so the port is free but not held: another process may
  // bind it first.
  return listener.port;
}

void point_backend_at(const fs::path& home, const fs::path& app_data, const fs::path& sidecar) {
  // HOME changes for the whole process, not just this call.
  setenv("HOME", home.c_str(), 1);
  fs::create_directories(app_data);
  corvane::metadata::EnvData record;
  record.corvane.ssl_strategy = corvane::metadata::SslStrategy::UvDefaultTls;
  if (!corvane::metadata::write_env_data_in(app_data.string(), record).ok()) {
    throw std::runtime_error("cannot write the metadata file");
  }
  // The port 50051 and the loopback host are passed as given.
  corvane::app::init_global_state(app_data.string(), sidecar.string(), home.string(), 50051, "127.0.0.1");
}

void write_python_runtime_archive(const fs::path& resources) {
  corvane::testing::TempDir staging;
  const fs::path python = staging.path() / "python" / "bin" / "python3";
  // The bundled python3 is a wrapper that execs /usr/bin/python3 with every argument.
  corvane::testing::write_file(python, "#!/bin/sh\nexec /usr/bin/python3 \"$@\"\n");
  // 0755 so the archive stores the wrapper as executable.
  fs::permissions(python, fs::perms(0755));
  fs::create_directories(resources);
  const fs::path archive = resources / std::string(corvane::handlers::ensure_python::PYTHON_TARBALL);
  // `-C` staging makes the archive hold the top-level "python" folder, matching the staged path.
  const std::string command = "tar -czf '" + archive.string() + "' -C '" + staging.str() + "' python";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot pack the Python runtime archive");
}

corvane::Result<void, std::string> FakeProjectBackend::activate_project(const std::string& project_id) {
  std::lock_guard lock(mutex_);
  calls_.push_back({"ActivateProject", project_id, {}});
  // The counter is checked before `failing`, and the call is recorded even when refused: with
  // fail_first_activations = 1, the first call fails and the second passes unless its project is
  // in `failing`.
  if (fail_first_activations > 0) {
    --fail_first_activations;
    return corvane::err(std::string("activation refused"));
  }
  if (failing.count(project_id)) return corvane::err(std::string("activation refused"));
  return {};
}

corvane::Result<std::string, std::string> FakeProjectBackend::list_dependencies(const std::string& env_name) {
  std::lock_guard lock(mutex_);
  calls_.push_back({"ListDependencies", env_name, {}});
  if (failing.count(env_name)) return corvane::err("Environment '" + env_name + "' not found in metadata");
  auto found = dependencies.find(env_name);
  // An environment with no entry answers an empty list, not an error.
  if (found == dependencies.end()) return std::string();
  return found->second;
}

corvane::Result<void, std::string> FakeProjectBackend::update_dependencies_no_sync(
    const std::string& env_name, const std::vector<std::string>& lines) {
  std::lock_guard lock(mutex_);
  // Never fails; it only records the lines.
  calls_.push_back({"UpdateDependenciesNoSync", env_name, lines});
  return {};
}

std::vector<FakeProjectBackend::Call> FakeProjectBackend::calls() const {
  std::lock_guard lock(mutex_);
  // Returns a copy under the lock, so a reader is not disturbed by calls still arriving.
  return calls_;
}

}  // namespace velmora_studio_lib::testing
