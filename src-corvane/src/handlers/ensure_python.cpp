#include "handlers/ensure_python.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include "fs/atomic_replace.hpp"
#include "fs/private_files.hpp"
#include "fs/regular_file.hpp"
#include "handlers/gzip_stream.hpp"
#include "uv/python_version.hpp"
#include "util/global_state.hpp"
#include "util/logging.hpp"
#include "util/shared_library.hpp"
#include "util/text.hpp"

namespace corvane::handlers::ensure_python {

namespace fs = std::filesystem;
namespace gs = corvane::util::global_state;

namespace {

std::string path_text(const fs::path& path) { return text::from_utf8_lossy(path.native()); }

bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

std::string error_text(const std::error_code& ec) { return ec.message(); }

bool version_file_is_current(const fs::path& version_file) {
  // It lies in the app data folder and is read at every start: a named pipe
  // or a link to a device in its place must not hold the start, and marks no
  // runtime of ours.
  const auto read = corvane::files::read_regular_file(version_file.string(), kMaxVersionFileBytes);
  if (!read) return false;
  const std::string& text = *read;
  if (!text::is_valid_utf8(text)) return false;
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return false;
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  return std::string_view(text).substr(first, last - first + 1) == uv::PINNED_PYTHON_VERSION;
}

// The functions of libarchive the extraction calls, by address. The library
// is opened when the first runtime is unpacked, not linked: with its
// compression libraries it was eight of the shared libraries every start of
// the program loaded, for a step that runs once per installation.
struct ArchiveLibrary {
#define CORVANE_ARCHIVE_FUNCTIONS(X)                                                                            \
  X(error_string) X(read_new) X(read_free) X(write_disk_new) X(write_free) X(read_support_format_tar)          \
  X(write_disk_set_options) X(write_disk_set_standard_lookup) X(read_open)                                    \
  X(read_next_header) X(entry_pathname) X(entry_set_pathname) X(entry_hardlink) X(entry_set_hardlink)          \
  X(write_header) X(entry_size) X(read_data_block) X(write_data_block) X(write_finish_entry) X(write_close)
#define CORVANE_ARCHIVE_MEMBER(name) decltype(&archive_##name) name = nullptr;
  CORVANE_ARCHIVE_FUNCTIONS(CORVANE_ARCHIVE_MEMBER)
#undef CORVANE_ARCHIVE_MEMBER
  // Apart from the list: a member named errno would meet the C library's macro.
  decltype(&archive_errno) error_number = nullptr;
  std::string error;  // why the library cannot be used, when it cannot
};

// Loaded once, by the first extraction, and kept for the rest of the process.
const ArchiveLibrary& lib() {
  static const ArchiveLibrary library = [] {
    ArchiveLibrary loaded;
    const auto handle = util::open_shared_library("libarchive.so.13", "libarchive");
    if (!handle) {
      loaded.error = handle.error();
      return loaded;
    }
    bool complete = true;
#define CORVANE_ARCHIVE_BIND(name) complete = util::bind_symbol(*handle, "archive_" #name, loaded.name) && complete;
    CORVANE_ARCHIVE_FUNCTIONS(CORVANE_ARCHIVE_BIND)
#undef CORVANE_ARCHIVE_BIND
    complete = util::bind_symbol(*handle, "archive_errno", loaded.error_number) && complete;
    if (!complete) loaded.error = "libarchive lacks a function the extraction needs";
    return loaded;
  }();
  return library;
}
#undef CORVANE_ARCHIVE_FUNCTIONS

// Owns a libarchive handle.
template <class Free>
struct ArchiveHandle {
  archive* handle;
  Free free_fn;
  ~ArchiveHandle() {
    if (handle) free_fn(handle);
  }
};

std::string archive_error(archive* a) {
  const char* message = lib().error_string(a);
  if (message) return message;
  return std::strerror(lib().error_number(a));
}

// A member path made to land below `dest`: leading slashes are dropped (as
// tar does) and any ".." component is refused.
bool confine(const char* member, const fs::path& dest, std::string& out) {
  std::string_view name = member ? member : "";
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  for (const auto& part : fs::path(name)) {
    if (part == "..") return false;
  }
  out = (dest / fs::path(name)).string();
  return true;
}

la_ssize_t read_decompressed(archive*, void* stream, const void** block) {
  return static_cast<GzipStream*>(stream)->read(block);
}

// The reason of a failed step: the gzip stream's when it failed under the
// tar reader, else libarchive's.
std::string archive_error(archive* a, const GzipStream& stream) {
  return stream.error().empty() ? archive_error(a) : stream.error();
}

// Streams the tar inside the one gzip stream at file descriptor `fd` into
// `dest`. Entries cannot leave `dest`: their names are rooted there, ".." is
// refused and nothing is written through a symbolic link.
std::optional<std::string> unpack(int fd, const fs::path& dest) {
  if (!lib().error.empty()) return lib().error;
  ArchiveHandle reader{lib().read_new(), lib().read_free};
  ArchiveHandle writer{lib().write_disk_new(), lib().write_free};
  if (!reader.handle || !writer.handle) return std::string("out of memory");
  // The decompression is ours: libarchive's would take a tar that is not
  // compressed, or compressed otherwise, and stop reading at the end of the
  // tar, before the rest of the stream and its checks.
  GzipStream stream(fd);
  lib().read_support_format_tar(reader.handle);
  lib().write_disk_set_options(writer.handle, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                    ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                    ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  lib().write_disk_set_standard_lookup(writer.handle);
  if (lib().read_open(reader.handle, &stream, nullptr, read_decompressed, nullptr) != ARCHIVE_OK) {
    return archive_error(reader.handle, stream);
  }
  for (;;) {
    archive_entry* entry = nullptr;
    const int r = lib().read_next_header(reader.handle, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return archive_error(reader.handle, stream);
    std::string target;
    if (!confine(lib().entry_pathname(entry), dest, target)) {
      return std::string("entry leaves the extraction directory: ") + lib().entry_pathname(entry);
    }
    lib().entry_set_pathname(entry, target.c_str());
    if (const char* link = lib().entry_hardlink(entry)) {
      std::string link_target;
      if (!confine(link, dest, link_target)) {
        return std::string("hard link leaves the extraction directory: ") + link;
      }
      lib().entry_set_hardlink(entry, link_target.c_str());
    }
    if (lib().write_header(writer.handle, entry) < ARCHIVE_WARN) {
      return archive_error(writer.handle);
    }
    if (lib().entry_size(entry) > 0) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      for (;;) {
        const int rb = lib().read_data_block(reader.handle, &block, &size, &offset);
        if (rb == ARCHIVE_EOF) break;
        if (rb < ARCHIVE_WARN) return archive_error(reader.handle, stream);
        if (lib().write_data_block(writer.handle, block, size, offset) < ARCHIVE_WARN) {
          return archive_error(writer.handle);
        }
      }
    }
    if (lib().write_finish_entry(writer.handle) < ARCHIVE_WARN) {
      return archive_error(writer.handle);
    }
  }
  if (lib().write_close(writer.handle) < ARCHIVE_WARN) return archive_error(writer.handle);
  if (!stream.finish()) return stream.error();
  return std::nullopt;
}

// The pinned version and a newline; the error text when it cannot be written.
// A new file takes the name: the runtime folder may have kept whatever
// stood there when its interpreter went (only then is it not emptied
// first), and a named pipe opened for writing would hold the start, a
// link would have the version written into another file.
std::optional<std::string> write_version_file(const fs::path& path) {
  const std::string content = std::string(uv::PINNED_PYTHON_VERSION) + "\n";
  auto written =
      corvane::files::replace_file_atomically(path.string(), content, 0, corvane::files::system_file_system());
  if (!written.ok()) {
    const int error_number = written.error().os_error();
    return "Failed to write version file: " +
           (error_number != 0 ? std::string(std::strerror(error_number)) : written.error().to_string());
  }
  return std::nullopt;
}

corvane::EnsurePythonResponse failure(std::string error) {
  corvane::EnsurePythonResponse response;
  response.set_python_path("");
  response.set_error(std::move(error));
  return response;
}

corvane::EnsurePythonResponse success(const fs::path& python) {
  set_python_binary_path(path_text(python));
  print_startup_diagnostics();
  corvane::EnsurePythonResponse response;
  response.set_python_path(path_text(python));
  return response;
}

}  // namespace

bool extracted_runtime_is_current(const fs::path& app_data) {
  const fs::path dest = app_data / RUNTIME_DIR;
  return path_exists(dest / "python" / "bin" / "python3") && version_file_is_current(dest / VERSION_FILE);
}

corvane::StatusOr<corvane::EnsurePythonResponse> ensure_python(const corvane::Empty&) {
  const fs::path resources = gs::get_resources_path();
  const fs::path app_data = gs::get_app_data_path();
  CORVANE_INFO(LOG_TARGET, "Platform Python tarball: ", PYTHON_TARBALL);

  fs::path tarball = resources / PYTHON_TARBALL;
  if (!path_exists(tarball)) {
    const fs::path bundled = resources / "resources" / PYTHON_TARBALL;
    if (path_exists(bundled)) {
      CORVANE_INFO(LOG_TARGET, "Found tarball in bundled resources subdirectory");
      tarball = bundled;
    }
  }

  const fs::path dest = app_data / RUNTIME_DIR;
  const fs::path python = dest / "python" / "bin" / "python3";
  const fs::path version_file = dest / VERSION_FILE;

  if (path_exists(python)) {
    if (extracted_runtime_is_current(app_data)) {
      CORVANE_INFO(LOG_TARGET, "Python ", uv::PINNED_PYTHON_VERSION, " ", MSG_ALREADY_EXTRACTED,
                   path_text(python));
      return success(python);
    }
    CORVANE_INFO(LOG_TARGET, "Python version mismatch or version file missing. Re-extracting Python ",
                 uv::PINNED_PYTHON_VERSION, "...");
    std::error_code ec;
    fs::remove_all(dest, ec);  // removes a symbolic link at dest itself, never its target
    if (ec) CORVANE_WARN(LOG_TARGET, "Warning: Failed to remove old Python: ", error_text(ec));
  }

  CORVANE_INFO(LOG_TARGET, "Starting Python extraction process...");
  CORVANE_INFO(LOG_TARGET, "Extracting Python from: ", path_text(tarball));
  CORVANE_INFO(LOG_TARGET, "Extraction directory: ", path_text(dest));

  // The app data directory may be the folder the user stands in, open to
  // others: the runtime the environments' Python comes from is the user's
  // alone, as the backend's other folders there are.
  if (auto made = corvane::files::create_private_directories(dest.string()); !made.ok()) {
    const int error_number = made.error().os_error();
    return failure("Failed to create extraction directory: " +
                   (error_number != 0 ? std::string(std::strerror(error_number)) : made.error().to_string()));
  }
  std::error_code ec;

  // The resources folder is the working directory when none is named: a
  // named pipe at the archive's name must not hold the call, nor a device
  // be unpacked.
  auto opened = corvane::files::open_regular_file(tarball.string(), O_RDONLY | O_CLOEXEC,
                                                  corvane::files::system_file_system());
  if (!opened.ok()) {
    const IoError& error = opened.error();
    return failure("Failed to open tarball: " +
                   (error.os_error() != 0 ? std::string(std::strerror(error.os_error())) : error.to_string()));
  }
  const int fd = *opened;
  // Symbolic links inside the app data path are resolved first, so that the
  // symlink guard of the unpacker only judges links the archive brings.
  const fs::path real_dest = fs::weakly_canonical(dest, ec);
  auto unpack_error = unpack(fd, ec ? dest : real_dest);
  ::close(fd);
  if (unpack_error) return failure("Failed to extract tarball: " + *unpack_error);
  CORVANE_INFO(LOG_TARGET, MSG_EXTRACTED);

  if (!path_exists(python)) {
    return failure("Python binary not found after extraction at: " + path_text(python));
  }
  fs::permissions(python, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec,
                  fs::perm_options::replace, ec);
  if (ec) CORVANE_WARN(LOG_TARGET, "Warning: Failed to set executable permissions: ", error_text(ec));
  CORVANE_INFO(LOG_TARGET, "Python binary ready at: ", path_text(python));

  if (auto error = write_version_file(version_file)) {
    CORVANE_WARN(LOG_TARGET, "Warning: ", *error);
  }
  return success(python);
}

void set_python_binary_path(std::string path) { gs::set_python_binary_path(std::move(path)); }

void print_startup_diagnostics() {
  const std::string python = gs::get_python_binary_path();
  const std::string uv = gs::get_uv_path();
  CORVANE_DEBUG(LOG_TARGET, "=== Startup Diagnostics ===");
  CORVANE_DEBUG(LOG_TARGET, "Python binary path: ", python);
  CORVANE_DEBUG(LOG_TARGET, "Python binary exists: ", path_exists(python) ? "true" : "false");
  CORVANE_DEBUG(LOG_TARGET, "Sidecar path: ", gs::get_sidecar_path());
  CORVANE_DEBUG(LOG_TARGET, "Expected uv binary path: ", uv);
  CORVANE_DEBUG(LOG_TARGET, "uv binary exists: ", path_exists(uv) ? "true" : "false");
  CORVANE_DEBUG(LOG_TARGET, "=== End Startup Diagnostics ===");
}

}  // namespace corvane::handlers::ensure_python
