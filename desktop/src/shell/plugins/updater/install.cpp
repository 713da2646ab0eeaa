#include "shell/plugins/updater/install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string_view>
#include <system_error>

#include "util/logging.hpp"

namespace velmora_studio_lib::shell::plugins::updater {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLogTarget = "velmora_studio_lib::shell::plugins::updater";

struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

std::string archive_error(archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "unknown archive error";
}

// A fresh, empty sibling directory of `dir` whose name starts with a dot, so
// that a file manager does not show it and the swap stays within one file
// system.
corvane::Result<fs::path, std::string> make_sibling(const fs::path& dir, const std::string& role) {
  std::string pattern = (dir.parent_path() / ("." + dir.filename().string() + "." + role + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return corvane::err("cannot create a directory beside " + dir.string() + ": " +
                        std::error_code(errno, std::generic_category()).message());
  }
  return fs::path(pattern);
}

// A relative name without ".." components: as an entry's path or a link's
// target it cannot reach above the directory it is unpacked into, and since
// no link can, neither can a path through one.
bool stays_inside(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  for (const auto& part : fs::path(name)) {
    if (part == "..") return false;
  }
  return true;
}

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

}  // namespace

corvane::Result<void, std::string> unpack_archive(const fs::path& archive_path, const fs::path& destination) {
  std::unique_ptr<archive, ReadDeleter> in(archive_read_new());
  std::unique_ptr<archive, WriteDeleter> out(archive_write_disk_new());
  if (!in || !out) return corvane::err(std::string("out of memory"));
  archive_read_support_format_all(in.get());
  archive_read_support_filter_all(in.get());
  archive_write_disk_set_options(out.get(),
                                 ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  archive_write_disk_set_standard_lookup(out.get());
  if (archive_read_open_filename(in.get(), archive_path.c_str(), 64 * 1024) != ARCHIVE_OK) {
    return corvane::err("cannot open the release archive: " + archive_error(in.get()));
  }
  while (true) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(in.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK) return corvane::err("the release archive is damaged: " + archive_error(in.get()));
    const std::string name = archive_entry_pathname(entry) != nullptr ? archive_entry_pathname(entry) : "";
    const char* hardlink = archive_entry_hardlink(entry);
    const char* symlink = archive_entry_symlink(entry);
    if (!stays_inside(name) || (hardlink != nullptr && !stays_inside(hardlink)) ||
        (symlink != nullptr && !stays_inside(symlink))) {
      return corvane::err("the release archive holds an entry that leads outside: \"" + name + "\"");
    }
    archive_entry_set_pathname(entry, (destination / name).c_str());
    if (hardlink != nullptr) archive_entry_set_hardlink(entry, (destination / hardlink).c_str());
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK) {
      return corvane::err("cannot unpack \"" + name + "\": " + archive_error(out.get()));
    }
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int read_status;
    while ((read_status = archive_read_data_block(in.get(), &block, &size, &offset)) == ARCHIVE_OK) {
      if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK) {
        return corvane::err("cannot unpack \"" + name + "\": " + archive_error(out.get()));
      }
    }
    if (read_status != ARCHIVE_EOF) return corvane::err("the release archive is damaged: " + archive_error(in.get()));
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) {
      return corvane::err("cannot unpack \"" + name + "\": " + archive_error(out.get()));
    }
  }
  if (archive_write_close(out.get()) != ARCHIVE_OK) {
    return corvane::err("cannot finish unpacking: " + archive_error(out.get()));
  }
  return {};
}

corvane::Result<void, std::string> install_release(const fs::path& archive_path, const fs::path& app_dir,
                                                   const std::string& executable_name) {
  auto staging = make_sibling(app_dir, "update");
  if (!staging) return corvane::err(std::move(staging).error());
  if (auto unpacked = unpack_archive(archive_path, *staging); !unpacked) {
    remove_quietly(*staging);
    return unpacked;
  }
  // The staging folder was made private (0700) and keeps that mode unless
  // the archive has an entry for its top; the installed folder keeps the
  // mode the old one had, whatever the archive holds.
  struct stat old_info{};
  if (::stat(app_dir.c_str(), &old_info) == 0 && ::chmod(staging->c_str(), old_info.st_mode & 07777) != 0) {
    const std::string reason = std::error_code(errno, std::generic_category()).message();
    remove_quietly(*staging);
    return corvane::err("cannot give the new release the folder's mode: " + reason);
  }
  const fs::path executable = *staging / executable_name;
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(executable, ec)) || ::access(executable.c_str(), X_OK) != 0) {
    remove_quietly(*staging);
    return corvane::err("the release does not contain the executable " + executable_name);
  }

  // Reserve a name for the previous installation, then free it again: rename
  // over an empty directory would succeed, but we want the name unused.
  auto previous = make_sibling(app_dir, "previous");
  if (!previous) {
    remove_quietly(*staging);
    return corvane::err(std::move(previous).error());
  }
  fs::remove(*previous, ec);
  if (std::rename(app_dir.c_str(), previous->c_str()) != 0) {
    const std::string reason = std::error_code(errno, std::generic_category()).message();
    remove_quietly(*staging);
    return corvane::err("cannot move the installed application aside: " + reason);
  }
  if (std::rename(staging->c_str(), app_dir.c_str()) != 0) {
    const std::string reason = std::error_code(errno, std::generic_category()).message();
    if (std::rename(previous->c_str(), app_dir.c_str()) != 0) {
      CORVANE_ERROR(kLogTarget, "The previous installation stays at ", previous->string(),
                    "; it could not be moved back to ", app_dir.string());
    }
    remove_quietly(*staging);
    return corvane::err("cannot move the new release into place: " + reason);
  }
  remove_quietly(*previous);
  return {};
}

}  // namespace velmora_studio_lib::shell::plugins::updater
