/*
 * Reads and changes the metadata record of an app data directory. Each writer opens the file
 * through open_locked, creating it when absent, and reads and decodes the stored record from that
 * handle. It then edits the record in memory and replaces the file with compact JSON through
 * replace_locked on the same handle, so each change applies to the record that is on disk now.
 * Writing and removing both follow this path. The variants without a path argument take the
 * directory from global state.
 */
#include "metadata/store.hpp"

#include "metadata/json.hpp"
#include "metadata/messages.hpp"
#include "metadata/metadata_file.hpp"
#include "util/global_state.hpp"
#include "util/logging.hpp"

namespace corvane::metadata {

namespace {

// Reads the record held by the locked file.
Result<EnvData, IoError> read_locked(const MetadataFile& file) {
  // A read or decode failure returns before any change runs, so an undecodable file is never
  // overwritten here.
  auto text = file.read_all();
  if (!text.ok()) return err(std::move(text).error());
  return decode_env_data(*text);
}

// A rewrite that fails leaves the old record in force, which callers only
// notice later (a service missing, a pid still recorded): the log names it
// where it happened.
void log_failed_rewrite(const std::string& path, const IoError& error) {
  CORVANE_ERROR(kLogTarget, "Failed to write environment data to ", path, ": ", error.to_string());
}

}  // namespace

Result<EnvData, IoError> read_env_data_in(const std::string& app_data_path, const StoreOptions& options) {
  // Opens with open_for_reading, not open_locked, unlike every writer below.
  auto file = open_for_reading(metadata_file_path(app_data_path), *options.fs);
  if (!file.ok()) return err(std::move(file).error());
  auto text = file->read_all();
  if (!text.ok()) return err(std::move(text).error());
  return decode_env_data(*text);
}

Result<void, IoError> write_env_data_in(const std::string& app_data_path, const EnvData& data,
                                        const StoreOptions& options) {
  CORVANE_DEBUG(kLogTarget, "Writing environment data to file, ", debug::render(data));
  return update_env_data_in(
      app_data_path,
      [&data](EnvData& stored) {
        // A merge, not a replacement. If the stored record has {a, b} and data has {b', c}, the
        // result is {a, b', c}. Stored entries absent from data stay, while corvane is replaced
        // whole.
        for (const auto& [name, details] : data.environments) stored.environments[name] = details;
        stored.corvane = data.corvane;
        return true;
      },
      options);
}

Result<void, IoError> update_env_data_in(const std::string& app_data_path, const EnvChange& change,
                                         const StoreOptions& options) {
  const std::string path = metadata_file_path(app_data_path);
  // The read, the change and the rewrite all use this one handle, so two updates cannot both start
  // from the same old record and lose one edit.
  auto file = open_locked(path, /*create=*/true, options);
  if (!file.ok()) return err(std::move(file).error());
  auto stored = read_locked(*file);
  if (!stored.ok()) return err(std::move(stored).error());

  EnvData data = std::move(stored).value();
  // A change that returns false writes nothing and still succeeds; any edits it made to data are
  // dropped.
  if (!change(data)) return {};
  auto replaced = replace_locked(path, *file, to_compact_json(data), *options.fs);
  if (!replaced.ok()) log_failed_rewrite(path, replaced.error());
  return replaced;
}

Result<void, IoError> remove_env_data_in(const std::string& app_data_path, const std::string& name,
                                         const StoreOptions& options) {
  CORVANE_INFO(kLogTarget, "Removing environment ", name, " from metadata");
  const std::string path = metadata_file_path(app_data_path);
  auto file = open_locked(path, /*create=*/true, options);
  if (!file.ok()) return err(std::move(file).error());
  auto stored = read_locked(*file);
  if (!stored.ok()) return err(std::move(stored).error());

  EnvData data = std::move(stored).value();
  // Erasing a missing name is not an error: the file is still rewritten and the call succeeds.
  if (data.environments.erase(name) > 0) {
    CORVANE_INFO(kLogTarget, "Environment ", name, " found and removed from metadata");
  } else {
    CORVANE_INFO(kLogTarget, "Environment ", name, " not found in metadata, nothing to remove");
  }
  if (auto replaced = replace_locked(path, *file, to_compact_json(data), *options.fs); !replaced.ok()) {
    log_failed_rewrite(path, replaced.error());
    return replaced;
  }
  CORVANE_INFO(kLogTarget, "Successfully removed environment ", name, " from metadata file");
  return {};
}

Result<EnvData, IoError> read_env_data(const StoreOptions& options) {
  // Every path-less variant resolves the directory on each call, so a change to the global path
  // affects later calls.
  return read_env_data_in(util::global_state::get_app_data_path(), options);
}

Result<void, IoError> write_env_data(const EnvData& data, const StoreOptions& options) {
  return write_env_data_in(util::global_state::get_app_data_path(), data, options);
}

Result<void, IoError> update_env_data(const EnvChange& change, const StoreOptions& options) {
  return update_env_data_in(util::global_state::get_app_data_path(), change, options);
}

Result<void, IoError> remove_env_data(const std::string& name, const StoreOptions& options) {
  return remove_env_data_in(util::global_state::get_app_data_path(), name, options);
}

}  // namespace corvane::metadata
