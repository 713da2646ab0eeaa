#pragma once
// The metadata file at start-up and on every load through it: creates the
// app data directory and the file when missing, reads an existing file under
// the lock, repairs the content of older versions (suffixed keys, vanished
// environment directories, services without a kind), rebuilds it from the
// environment directories when it cannot be repaired, and rewrites it
// (indented) when anything changed.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "metadata/options.hpp"
#include "metadata/records.hpp"
#include "metadata/store.hpp"
#include "util/io_error.hpp"
#include "util/result.hpp"
#include "util/running_backend.hpp"

namespace corvane::metadata {

// The record of the file at <app_data_path>/.corvane-metadata, repaired.
// Unreadable content is never an error (it is repaired or rebuilt); errors
// are those of the file system, and a lock not taken in time (TimedOut,
// kLockTimeoutMessage).
Result<EnvData, IoError> init_metadata_file(const std::string& app_data_path, const StoreOptions& options = {});

// init_metadata_file and `change` in one hold of the lock: the record is
// loaded and repaired as init_metadata_file does, `change` edits it, and the
// file is rewritten once: compact when the change asks for it, indented when
// only the repairs need storing. Errors as for init_metadata_file and the
// rewrite; the change has not run when the record could not be loaded.
Result<void, IoError> update_metadata_file(const std::string& app_data_path, const EnvChange& change,
                                           const StoreOptions& options = {});

// The backend that holds an app data directory: the process its metadata
// file records, while that process still runs as a backend.
struct Holder {
  uint32_t pid = 0;
  std::string program;  // "corvane", "velmora-studio"
};

// The program of the running backend `pid`, or none (util/running_backend).
using BackendProbe = std::function<std::optional<std::string>(uint32_t pid)>;

// The metadata step of the backend's start-up: loads the file, and when it
// was last claimed by another process forgets every service's pid and port;
// then claims the file for this process (merge-write of the record). When
// that other process is a backend still at work there, its services are
// running: nothing is changed or claimed, and the result names it.
Result<std::optional<Holder>, IoError> reset_services_after_restart(
    const std::string& app_data_path, const StoreOptions& options = {},
    const BackendProbe& running_backend = util::running_backend_program);

// "The app data directory <path> is in use by <program> (PID <pid>)".
std::string in_use_message(const std::string& app_data_path, const Holder& holder);

// ---- the steps, exposed for their tests --------------------------------------

struct Migrated {
  EnvData data;
  bool changed = false;
};

// Strips the endings "_project", "_internal" and "_dataview" (every
// repetition, in that order) from the environment keys.
Migrated migrate_suffixed_keys(EnvData data);

// Drops environments whose directory is definitely gone (the path, links
// followed, does not exist). An environment whose path cannot be checked for
// another reason (permission, I/O) is kept.
Migrated remove_stale_environments(EnvData data, const files::FileSystem& fs = files::system_file_system());

// Adds the missing "service_type" of services from their environment's kind
// and reads the repaired text; the error text says why no record came of it.
Result<EnvData, std::string> migrate_service_type(std::string_view bytes);

// A record of the environments found on disk: uploads/<name> and
// environments/<name> directories that hold a .venv.
EnvData reconstruct_from_filesystem(const std::string& app_data_path);

}  // namespace corvane::metadata
