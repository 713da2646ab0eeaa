#pragma once
// The metadata store: the only way the backend reads and changes
// .corvane-metadata after start-up. The file lives in the app data directory
// as APP_DATA_PATH names it at the moment of each call; nothing is cached.

#include <functional>
#include <string>

#include "metadata/options.hpp"
#include "metadata/records.hpp"
#include "util/io_error.hpp"
#include "util/result.hpp"

namespace corvane::metadata {

// One writer's edit of the stored record. It changes only what its writer
// changes and returns whether the record is to be stored; whatever it leaves
// alone (other environments, the process record) stays as the file holds it,
// so that writers of different things never undo one another.
using EnvChange = std::function<bool(EnvData&)>;

// Reads the stored record without the lock. A missing file is an error; an
// empty file is the empty record. Rewrites are atomic renames, so a read sees
// the last completed write.
Result<EnvData, IoError> read_env_data(const StoreOptions& options = {});

// Under the file lock: reads the stored record, replaces every environment of
// `data` whole (adding new ones, removing none), takes pid and ssl_strategy
// from `data`, and rewrites the file in the compact layout. Creates the file
// when missing. A lock not taken in time is a TimedOut error and nothing is
// written; on any error the file keeps its old content. Every environment of
// `data` goes back as `data` holds it, so a record read earlier puts back
// what others changed or removed since: a writer of one thing uses
// update_env_data.
Result<void, IoError> write_env_data(const EnvData& data, const StoreOptions& options = {});

// Under the file lock: reads the stored record, applies `change` to it and,
// when the change asks for it, rewrites the file in the compact layout.
// Creates the file when missing. Errors as for write_env_data; the change
// has not run when the stored record could not be read.
Result<void, IoError> update_env_data(const EnvChange& change, const StoreOptions& options = {});

// Under the file lock: removes environment `name` (a name that is not stored
// still rewrites the file). Errors as for write_env_data.
Result<void, IoError> remove_env_data(const std::string& name, const StoreOptions& options = {});

// The same operations on an explicit app data directory.
Result<EnvData, IoError> read_env_data_in(const std::string& app_data_path, const StoreOptions& options = {});
Result<void, IoError> write_env_data_in(const std::string& app_data_path, const EnvData& data,
                                        const StoreOptions& options = {});
Result<void, IoError> update_env_data_in(const std::string& app_data_path, const EnvChange& change,
                                         const StoreOptions& options = {});
Result<void, IoError> remove_env_data_in(const std::string& app_data_path, const std::string& name,
                                         const StoreOptions& options = {});

}  // namespace corvane::metadata
