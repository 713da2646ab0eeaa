#pragma once
// The metadata store: the only way the backend reads and changes
// .corvane-metadata after start-up. The file lives in the app data directory
// as APP_DATA_PATH names it at the moment of each call; nothing is cached.

#include <string>

#include "metadata/options.hpp"
#include "metadata/records.hpp"
#include "util/io_error.hpp"
#include "util/result.hpp"

namespace corvane::metadata {

// Reads the stored record without the lock. A missing file is an error; an
// empty file is the empty record. Rewrites are atomic renames, so a read sees
// the last completed write.
Result<EnvData, IoError> read_env_data(const StoreOptions& options = {});

// Under the file lock: reads the stored record, replaces every environment of
// `data` whole (adding new ones, removing none), takes pid and ssl_strategy
// from `data`, and rewrites the file in the compact layout. Creates the file
// when missing. A lock not taken in time is a TimedOut error and nothing is
// written; on any error the file keeps its old content.
Result<void, IoError> write_env_data(const EnvData& data, const StoreOptions& options = {});

// Under the file lock: removes environment `name` (a name that is not stored
// still rewrites the file). Errors as for write_env_data.
Result<void, IoError> remove_env_data(const std::string& name, const StoreOptions& options = {});

// The same operations on an explicit app data directory.
Result<EnvData, IoError> read_env_data_in(const std::string& app_data_path, const StoreOptions& options = {});
Result<void, IoError> write_env_data_in(const std::string& app_data_path, const EnvData& data,
                                        const StoreOptions& options = {});
Result<void, IoError> remove_env_data_in(const std::string& app_data_path, const std::string& name,
                                         const StoreOptions& options = {});

}  // namespace corvane::metadata
