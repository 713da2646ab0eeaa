#pragma once
// EnsurePython: unpacks the bundled Python runtime once under the app data
// directory and publishes its python3 as the process-wide Python path, so
// that every later uv command line passes it with --python.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "corvane.pb.h"
#include "util/status.hpp"

namespace corvane::handlers::ensure_python {

inline constexpr char LOG_TARGET[] = "corvane::handlers::ensure_python";
// The runtime built for the platform this program runs on: a macOS build
// of Python cannot run on Linux, nor the other way round.
#if defined(__APPLE__)
inline constexpr std::string_view PYTHON_TARBALL = "python-x86_64-apple-darwin.tar.gz";
#else
inline constexpr std::string_view PYTHON_TARBALL = "python-x86_64-unknown-linux-gnu.tar.gz";
#endif
inline constexpr std::string_view RUNTIME_DIR = "python-runtime";
inline constexpr std::string_view VERSION_FILE = ".python_version";
// A version file longer than this is none that was written here.
inline constexpr std::size_t kMaxVersionFileBytes = 4096;

// Log texts the desktop start-up watcher matches.
inline constexpr std::string_view MSG_EXTRACTED = "Python extracted successfully";
inline constexpr std::string_view MSG_ALREADY_EXTRACTED = "already extracted at: ";

// True when `app_data` holds a runtime unpacked earlier at the pinned
// version: ensure_python reuses it and needs no archive.
bool extracted_runtime_is_current(const std::filesystem::path& app_data);

// Reuses a current extraction or unpacks the archive from the resources
// directory. Never fails with a status: a failure is the answer's error with
// an empty python_path, and the process-wide Python path is left unchanged.
corvane::StatusOr<corvane::EnsurePythonResponse> ensure_python(const corvane::Empty& request);

// The only writer of the process-wide Python path.
void set_python_binary_path(std::string path);

// Debug records: the Python path, the sidecar path, the uv path and whether
// the two executables exist.
void print_startup_diagnostics();

}  // namespace corvane::handlers::ensure_python
