#include "metadata/startup.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "fs/atomic_replace.hpp"
#include "fs/private_files.hpp"
#include "metadata/json.hpp"
#include "metadata/messages.hpp"
#include "metadata/metadata_file.hpp"
#include "metadata/store.hpp"
#include "util/json_nesting.hpp"
#include "util/logging.hpp"
#include "util/path_join.hpp"
#include "util/text.hpp"

namespace corvane::metadata {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kKeySuffixes[] = {"_project", "_internal", "_dataview"};
constexpr const char* kApplicationBackend = "application_backend";

bool ends_with(const std::string& text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool has_key_suffix(const std::string& key) {
  for (auto suffix : kKeySuffixes) {
    if (ends_with(key, suffix)) return true;
  }
  return false;
}

std::string strip_key_suffixes(std::string key) {
  for (auto suffix : kKeySuffixes) {
    while (ends_with(key, suffix)) key.resize(key.size() - suffix.size());
  }
  return key;
}

// The kind a service without one gets, from its environment's env_type.
std::string service_type_for(const nlohmann::json& environment) {
  if (environment.is_object()) {
    auto it = environment.find(keys::kEnvType);
    if (it != environment.end() && it->is_string()) {
      const auto& env_type = it->get_ref<const std::string&>();
      if (env_type == "Internal") return "Server";
      if (env_type == "Project") return "Preview";
    }
  }
  return "None";
}

// Adds the service kinds into `value`; true when anything was added.
bool add_missing_service_types(nlohmann::json& value) {
  if (!value.is_object()) return false;
  auto environments = value.find(keys::kEnvironments);
  if (environments == value.end() || !environments->is_object()) return false;
  bool repaired = false;
  // An object of this JSON type keeps its keys sorted: ascending key order.
  for (auto& [key, environment] : environments->items()) {
    const std::string kind = service_type_for(environment);
    if (!environment.is_object()) continue;
    auto services = environment.find(keys::kServices);
    if (services == environment.end() || !services->is_array()) continue;
    for (auto& service : *services) {
      if (!service.is_object() || service.contains(keys::kServiceType)) continue;
      CORVANE_DEBUG(kLogTarget, "Found service without service_type in environment: ", key);
      service[keys::kServiceType] = kind;
      CORVANE_DEBUG(kLogTarget, "Added service_type: ", kind, " to service");
      repaired = true;
    }
  }
  return repaired;
}

bool is_dir_no_follow(const fs::directory_entry& entry) {
  std::error_code ec;
  const auto status = entry.symlink_status(ec);
  return !ec && fs::is_directory(status);
}

bool exists_following_links(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

// The directories under <app>/<folder> that hold a .venv, by name.
std::vector<std::string> environment_directories(const std::string& app_data_path, const char* folder) {
  std::vector<std::string> names;
  std::error_code ec;
  const std::string directory = util::join_path(app_data_path, folder);
  fs::directory_iterator it(directory, ec);
  if (ec) return names;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (!is_dir_no_follow(*it) || !text::is_valid_utf8(name)) continue;
    if (!exists_following_links(util::join_path(util::join_path(directory, name), ".venv"))) continue;
    names.push_back(name);
  }
  return names;
}

Service stopped_service(ServiceType type, std::optional<std::string> whl_file, std::string uv_command) {
  return Service{type, std::move(whl_file), std::move(uv_command), std::nullopt, std::nullopt};
}

Result<void, IoError> rewrite(const std::string& path, const MetadataFile& file, const EnvData& data,
                              const StoreOptions& options) {
  return replace_locked(path, file, to_indented_json(data) + "\n", *options.fs);
}

}  // namespace

Migrated migrate_suffixed_keys(EnvData data) {
  Migrated out;
  out.data.corvane = data.corvane;
  for (auto& [key, details] : data.environments) {
    if (!has_key_suffix(key)) {
      out.data.environments[key] = std::move(details);
      continue;
    }
    std::string new_key = strip_key_suffixes(key);
    CORVANE_DEBUG(kLogTarget, "Migrating key: '", key, "' -> '", new_key, "'");
    out.data.environments[new_key] = std::move(details);
    out.changed = true;
  }
  return out;
}

Migrated remove_stale_environments(EnvData data, const files::FileSystem& fs) {
  Migrated out{std::move(data), false};
  for (auto it = out.data.environments.begin(); it != out.data.environments.end();) {
    const auto& [key, details] = *it;
    struct stat status {};
    if (fs.stat(details.path, &status) == 0) {
      ++it;
      continue;
    }
    const int error_number = errno;
    // Only an answer that the directory is not there drops the environment;
    // a directory we merely cannot look at now (permission, I/O, a link loop)
    // may well still hold the environment.
    if (error_number != ENOENT && error_number != ENOTDIR) {
      CORVANE_WARN(kLogTarget, "Keeping environment '", key, "' in metadata: cannot check its path ", details.path,
                   ": ", os_error_text(error_number));
      ++it;
      continue;
    }
    CORVANE_INFO(kLogTarget, "Removing stale environment '", key,
                 "' from metadata (path no longer exists: ", details.path, ")");
    it = out.data.environments.erase(it);
    out.changed = true;
  }
  return out;
}

Result<EnvData, std::string> migrate_service_type(std::string_view bytes) {
  nlohmann::json value;
  try {
    // The same depth limit as the record reader: the repair walks, copies
    // and converts the value.
    value = nlohmann::json::parse(bytes.begin(), bytes.end(), json_nesting::parse_callback);
  } catch (const nlohmann::json::exception& error) {
    return err("Failed to parse JSON: " + describe_json_error(error));
  } catch (const json_nesting::TooDeep&) {
    return err("Failed to parse JSON: parse error at " + json_nesting::too_deep_position(bytes) + ": " +
               json_nesting::too_deep_text());
  }
  if (!add_missing_service_types(value)) return err(std::string("No migration needed, but deserialization still failed"));
  auto data = env_data_from_json(value);
  if (!data.ok()) return err("Failed to deserialize after migration: " + data.error());
  return std::move(data).value();
}

EnvData reconstruct_from_filesystem(const std::string& app_data_path) {
  EnvData data;
  const std::string uploads = util::join_path(app_data_path, "uploads");
  for (const auto& name : environment_directories(app_data_path, "uploads")) {
    data.environments[name] = EnvDetails{util::join_path(uploads, name), EnvType::Project,
                                         std::vector<Service>{stopped_service(ServiceType::Preview, std::nullopt, "")}};
    CORVANE_INFO(kLogTarget, "Reconstructed Project environment: ", name);
  }
  const std::string environments = util::join_path(app_data_path, "environments");
  for (const auto& name : environment_directories(app_data_path, "environments")) {
    const bool internal = name == kApplicationBackend;
    EnvDetails details{util::join_path(environments, name),
                       internal ? EnvType::Internal : EnvType::DataView,
                       std::vector<Service>{internal ? stopped_service(ServiceType::Server, "src_backend", "server")
                                                     : stopped_service(ServiceType::None, std::nullopt, "")}};
    CORVANE_INFO(kLogTarget, "Reconstructed ", variant_name(details.env_type), " environment: ", name);
    data.environments[name] = std::move(details);
  }
  return data;
}

namespace {

// A record loaded under the lock, with what its repairs changed.
struct Loaded {
  EnvData data;
  bool repaired = false;
  // Logged once the repaired record is stored.
  const char* stored_message = nullptr;
};

// Puts a new file holding `text` in place of the link at `path` whose target
// is gone, under an exclusive lock on the app data folder: of two starts that
// meet the same link only the first replaces it, and the other then finds
// that file (and never replaces it after the first has written to it).
// False when the link was gone by the time the lock was taken.
Result<bool, IoError> replace_dangling_link(const std::string& path, std::string_view text,
                                            const StoreOptions& options) {
  const files::FileSystem& fs = *options.fs;
  const int folder = fs.open(files::parent_directory(path), O_RDONLY | O_DIRECTORY, 0);
  if (folder < 0) return err(IoError::from_errno(errno));
  const MetadataFile held(folder, fs);  // closing it ends the lock
  if (!acquire_metadata_lock(folder, options.lock, fs)) return err(IoError::timed_out(std::string(kLockTimeoutMessage)));
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode) || ::stat(path.c_str(), &status) == 0) {
    return false;
  }
  if (auto replaced = files::replace_file_atomically(path, text, files::kPrivateFileMode, fs); !replaced.ok()) {
    return err(std::move(replaced).error());
  }
  return true;
}

// Creates the app data directory when missing, and the file holding the
// empty record; false when the file already was there.
Result<bool, IoError> create_missing(const std::string& app_data_path, const std::string& path,
                                     const StoreOptions& options) {
  CORVANE_DEBUG(kLogTarget, "using application data path ", app_data_path);
  struct stat status {};
  if (!app_data_path.empty() && ::stat(app_data_path.c_str(), &status) != 0) {
    CORVANE_INFO(kLogTarget, "application data folder not found; creating");
    if (auto made = files::create_private_directories(app_data_path); !made.ok()) return err(std::move(made).error());
  }
  if (::stat(path.c_str(), &status) == 0) return false;
  CORVANE_INFO(kLogTarget, ".corvane-metadata file not found; creating");
  const std::string text = to_compact_json(EnvData{}) + "\n";
  // A link whose target is gone holds the name: the file cannot be queried,
  // so it is created, in the link's place.
  if (::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
    return replace_dangling_link(path, text, options);
  }
  // Another process may create it meanwhile: theirs is then read like any other.
  return create_new(path, text, *options.fs);
}

// The record of the locked file, repaired; nothing is written here.
Result<Loaded, IoError> load_locked(const std::string& app_data_path, const std::string& path,
                                    const MetadataFile& file, const StoreOptions& options) {
  CORVANE_DEBUG(kLogTarget, "found .corvane-metadata; parsing");
  remove_leftover_temporaries(path, *options.fs);
  auto bytes = file.read_all();
  if (!bytes.ok()) return err(std::move(bytes).error());

  auto parsed = parse_env_data(*bytes);
  if (parsed.ok()) {
    Migrated keys = migrate_suffixed_keys(std::move(parsed).value());
    Migrated fresh = remove_stale_environments(std::move(keys.data), *options.fs);
    if (!keys.changed && !fresh.changed) return Loaded{std::move(fresh.data)};
    if (keys.changed) CORVANE_INFO(kLogTarget, "Migrated metadata from suffixed to UUID-only keys");
    if (fresh.changed) CORVANE_INFO(kLogTarget, "Removed stale projects from metadata");
    return Loaded{std::move(fresh.data), true, "Metadata migrations written to file"};
  }

  CORVANE_INFO(kLogTarget, "Failed to parse metadata: ", parsed.error());
  CORVANE_INFO(kLogTarget, "Attempting service_type migration");
  auto repaired = migrate_service_type(*bytes);
  if (repaired.ok()) {
    CORVANE_INFO(kLogTarget, "service_type migration successful");
    CORVANE_INFO(kLogTarget, "Attempting suffix migration");
    Migrated keys = migrate_suffixed_keys(std::move(repaired).value());
    CORVANE_INFO(kLogTarget, keys.changed ? "Suffix migration was successful" : "Suffix migration unnecessary");
    CORVANE_INFO(kLogTarget, "Attempting stale project migration");
    Migrated fresh = remove_stale_environments(std::move(keys.data), *options.fs);
    CORVANE_INFO(kLogTarget,
                 fresh.changed ? "Stale project migration was successful" : "Stale project migration unnecessary");
    return Loaded{std::move(fresh.data), true, "Both migrations completed successfully"};
  }

  CORVANE_INFO(kLogTarget, "Migration failed: ", repaired.error());
  CORVANE_INFO(kLogTarget, "Attempting to reconstruct metadata from filesystem...");
  EnvData rebuilt = reconstruct_from_filesystem(app_data_path);
  CORVANE_INFO(kLogTarget, "Reconstructed metadata with ", rebuilt.environments.size(), " environments from filesystem");
  return Loaded{std::move(rebuilt), true};
}

}  // namespace

Result<EnvData, IoError> init_metadata_file(const std::string& app_data_path, const StoreOptions& options) {
  const std::string path = metadata_file_path(app_data_path);
  auto created = create_missing(app_data_path, path, options);
  if (!created.ok()) return err(std::move(created).error());
  if (*created) return EnvData{};

  auto file = open_locked(path, /*create=*/false, options);
  if (!file.ok()) return err(std::move(file).error());
  auto loaded = load_locked(app_data_path, path, *file, options);
  if (!loaded.ok()) return err(std::move(loaded).error());
  if (loaded->repaired) {
    if (auto written = rewrite(path, *file, loaded->data, options); !written.ok()) return err(std::move(written).error());
    if (loaded->stored_message) CORVANE_INFO(kLogTarget, loaded->stored_message);
  }
  return std::move(loaded->data);
}

Result<void, IoError> update_metadata_file(const std::string& app_data_path, const EnvChange& change,
                                           const StoreOptions& options) {
  const std::string path = metadata_file_path(app_data_path);
  if (auto created = create_missing(app_data_path, path, options); !created.ok()) {
    return err(std::move(created).error());
  }
  auto file = open_locked(path, /*create=*/false, options);
  if (!file.ok()) return err(std::move(file).error());
  auto loaded = load_locked(app_data_path, path, *file, options);
  if (!loaded.ok()) return err(std::move(loaded).error());

  // One rewrite for the repairs and the change together: a rename gives the
  // path a new file, so the lock we hold would no longer exclude anybody
  // from a second one. What a change that stores nothing edited is dropped.
  EnvData edited = loaded->repaired ? loaded->data : std::move(loaded->data);
  if (change(edited)) {
    auto written = replace_locked(path, *file, to_compact_json(edited), *options.fs);
    if (written.ok() && loaded->stored_message) CORVANE_INFO(kLogTarget, loaded->stored_message);
    return written;
  }
  if (!loaded->repaired) return {};
  if (auto written = rewrite(path, *file, loaded->data, options); !written.ok()) return written;
  if (loaded->stored_message) CORVANE_INFO(kLogTarget, loaded->stored_message);
  return {};
}

std::string in_use_message(const std::string& app_data_path, const Holder& holder) {
  return "The app data directory " + app_data_path + " is in use by " + holder.program + " (PID " +
         std::to_string(holder.pid) + ")";
}

Result<std::optional<Holder>, IoError> reset_services_after_restart(const std::string& app_data_path,
                                                                    const StoreOptions& options,
                                                                    const BackendProbe& running_backend) {
  const auto current = static_cast<uint32_t>(::getpid());
  std::optional<Holder> holder;
  // Claiming the file is part of the step: a claim that was not stored is
  // the step's failure, not a success. Deciding under the file's lock lets
  // only one of two starts at once claim it.
  auto claimed = update_metadata_file(
      app_data_path,
      [current, &running_backend, &holder](EnvData& data) {
        const uint32_t old = data.corvane.pid;
        if (old != 0 && old != current) {
          // A backend still at work here (a `create` or a second start beside
          // it) has its services running: forgetting them would have it
          // start each a second time.
          if (auto program = running_backend(old)) {
            holder = Holder{old, std::move(*program)};
            return false;
          }
          CORVANE_INFO(kLogTarget, "Detected Corvane restart (old PID: ", old, ", new PID: ", current,
                       "), resetting all service pids.");
          for (auto& [name, details] : data.environments) {
            if (!details.services) continue;
            for (auto& service : *details.services) {
              CORVANE_DEBUG(kLogTarget, "Resetting service ", service.uv_command, " pid from ",
                            debug::render(service.pid), " to None and port from ", debug::render(service.port),
                            " to None");
              service.pid.reset();
              service.port.reset();
            }
          }
        }
        data.corvane.pid = current;
        CORVANE_DEBUG(kLogTarget, "Writing environment data to file, ", debug::render(data));
        return true;
      },
      options);
  if (!claimed.ok()) return err(std::move(claimed).error());
  if (holder) {
    CORVANE_INFO(kLogTarget, in_use_message(app_data_path, *holder), "; its services are left as they are.");
    return holder;
  }
  CORVANE_INFO(kLogTarget, kInitializedMessage);
  return std::optional<Holder>();
}

}  // namespace corvane::metadata
