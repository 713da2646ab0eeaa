#pragma once
// The service records of an environment in the metadata file, and stopping
// or finding processes by the ids recorded there. Each change is made under
// the file lock to the record as it is stored at that moment, so changes
// that others made to other environments or services survive it.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "metadata/options.hpp"
#include "metadata/records.hpp"
#include "util/io_error.hpp"
#include "process/process.hpp"
#include "util/result.hpp"

namespace corvane::services {

// Records a started process: the environment's first service of the same
// type gets the new values (an absent list becomes this one record; no
// service of the type: appended). An environment that is not recorded is
// left as it is; the file is rewritten either way.
Result<void, IoError> save_service(const std::string& env_name, metadata::ServiceType service_type,
                                   const std::string& uv_command, const std::string& whl_file, uint32_t pid,
                                   std::optional<uint16_t> port, const metadata::StoreOptions& options = {});

// A copy of the environment's service list; none when the environment is
// not recorded or has no list. Reads without the file lock.
Result<std::optional<std::vector<metadata::Service>>, IoError> get_environment_services(const std::string& env_name);

// The environment's first Preview service loses its pid and port.
Result<void, IoError> clear_preview_service(const std::string& env_name, const metadata::StoreOptions& options = {});

// SIGTERM to each recorded pid of the environment (each single process, and
// only one this backend owns: a pid that has ended or was never ours counts
// as "ESRCH"). Reached services lose their pid (the port stays). Success
// when at least one signal was delivered; otherwise the texts of
// kill_environment_services_error_* below.
Result<void, std::string> kill_environment_services(const std::string& env_name,
                                                    const metadata::StoreOptions& options = {});

// Adds every descendant of `pid` (not `pid` itself) to `pids`, depth first,
// through `ps -o pid= --ppid <pid>` for each process visited.
void collect_descendant_pids(uint32_t pid, std::unordered_set<uint32_t>& pids,
                             const process::ChildLister& lister = process::ps_children);

}  // namespace corvane::services
