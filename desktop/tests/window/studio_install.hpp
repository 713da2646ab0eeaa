#pragma once
// An installation of the real program in a temporary tree. Beside the
// executable (which RunningApp links into its install directory): the
// backend, the test suite's fake uv, whose service start runs the service
// fake (tests/fixtures/app_service.py), the Python runtime archive and the
// service's wheel. The app data directory records a completed setup of this
// version, so the start is a subsequent one and runs no system checks (they
// would reach outside).

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "handlers/ensure_python.hpp"
#include "core/version.hpp"
#include "window/running_app.hpp"

namespace velmora_studio_lib::testing {

struct StudioInstallSources {
  fs::path corvane;      // the built backend
  fs::path fake_uv;      // src-corvane/tests/fixtures/fake_uv.py
  fs::path app_service;  // desktop/tests/fixtures/app_service.py
  std::string python_archive_name;
  std::string version;
};

// This build's parts, from the definitions of the target that includes this
// header (CORVANE_BINARY, FAKE_UV_SCRIPT, APP_SERVICE_SCRIPT).
inline StudioInstallSources built_sources() {
  return {CORVANE_BINARY, FAKE_UV_SCRIPT, APP_SERVICE_SCRIPT,
          std::string(corvane::handlers::ensure_python::PYTHON_TARBALL), std::string(APP_VERSION)};
}

inline void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

inline void install_studio(const RunningApp& app, const StudioInstallSources& sources) {
  const fs::path bin = app.install_dir();
  fs::create_symlink(sources.corvane, bin / "corvane");
  fs::copy_file(sources.fake_uv, bin / "uv", fs::copy_options::overwrite_existing);
  fs::permissions(bin / "uv", fs::perms(0755));
  const nlohmann::json service_start = {
      {"match", {"server"}},
      {"exec", {"/usr/bin/python3", sources.app_service.string(), "{rest:server}"}},
  };
  write_text(bin / "fake_uv.json", nlohmann::json{{"rules", {service_start}}}.dump());
  write_text(bin / "resources" / "src_backend-0.1.0-py3-none-any.whl", "");

  // A runtime whose python3 is the system's interpreter.
  const fs::path staging = bin.parent_path() / "python-staging";
  write_text(staging / "python" / "bin" / "python3", "#!/bin/sh\nexec /usr/bin/python3 \"$@\"\n");
  fs::permissions(staging / "python" / "bin" / "python3", fs::perms(0755));
  const std::string pack = "tar -czf '" + (bin / sources.python_archive_name).string() + "' -C '" +
                           staging.string() + "' python";
  if (std::system(pack.c_str()) != 0) throw std::runtime_error("cannot pack the Python runtime archive");

  write_text(app.app_data() / ".studio",
             nlohmann::json{{"version", sources.version},
                            {"setup_completed", true},
                            {"last_startup", "2026-01-01T00:00:00Z"}}
                 .dump());
}

// The payload of the first logged app event `event`, once it is in the log.
inline std::optional<std::string> logged_event_payload(const std::string& log, const std::string& event) {
  const std::string marker = "Event `" + event + "` with payload `";
  const auto at = log.find(marker);
  if (at == std::string::npos) return std::nullopt;
  const auto begin = at + marker.size();
  const auto end = log.find("`", begin);
  if (end == std::string::npos) return std::nullopt;
  return log.substr(begin, end - begin);
}

}  // namespace velmora_studio_lib::testing
