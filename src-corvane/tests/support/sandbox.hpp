#pragma once
// A backend set up in a temporary directory for handler tests: app data,
// sidecar (with the fake uv) and resources directories, the process-wide
// settings pointing at them, and a metadata file.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "metadata/records.hpp"
#include "process/process.hpp"
#include "support/test_support.hpp"

namespace corvane::testing {

class Sandbox {
 public:
  // Creates <tmp>/app, <tmp>/sidecar (fake uv), <tmp>/resources with its
  // "resources" wheel directory, an empty metadata file, and points the
  // process-wide settings at them.
  Sandbox();

  const std::filesystem::path& app_data() const { return app_data_; }
  const std::filesystem::path& resources() const { return resources_; }
  const FakeUv& uv() const { return uv_; }

  // Adds environment `name` to the metadata file, or replaces the one of that
  // name; the other environments stay.
  void record_environment(const std::string& name, const metadata::EnvDetails& details) const;
  // A project environment at <app>/uploads/<name> (directory created) with
  // the given services.
  std::filesystem::path add_project(const std::string& name,
                                    std::vector<metadata::Service> services = {}) const;
  metadata::EnvData metadata() const;

 private:
  TempDir root_;
  std::filesystem::path app_data_;
  std::filesystem::path sidecar_;
  std::filesystem::path resources_;
  FakeUv uv_;
};

// Polls `condition` every few milliseconds until it holds or `limit` passes.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(20));

// True when the process has ended (gone, or a zombie awaiting its parent).
bool process_gone(uint32_t pid);

// The pids a child prints on its piped stdout, one a line, until `count`
// have arrived (fewer when the pipe ends first).
std::vector<uint32_t> read_pids(const process::Child& child, size_t count);

// True when something accepts TCP connections on 127.0.0.1:<port>.
bool port_accepts(uint16_t port);

// A TCP socket (close-on-exec) connected to 127.0.0.1:<port>, its receive
// buffer first set to `receive_buffer` bytes when that is given, so that the
// window it offers is that small too; -1 when it could not connect.
int connect_loopback(uint16_t port, int receive_buffer = 0);

}  // namespace corvane::testing
