// The app data directory is its user's alone after either start of the
// backend (the `corvane` program and the in-process start), whatever the
// umask: what the backend creates is 0700 or 0600, and what an older
// version left readable by everyone is taken back, while the environments'
// and projects' own files keep their modes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/api.hpp"
#include "common/loopback.hpp"
#include "process/process.hpp"
#include "support/test_support.hpp"

namespace corvane::app {
namespace {

namespace fs = std::filesystem;
using corvane::testing::TempDir;
using corvane::testing::write_file;

std::string quoted(const std::string& text) { return "'" + text + "'"; }

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

struct Install {
  TempDir root;
  fs::path app = root.path() / "app data";
  fs::path sidecar = root.path() / "sidecar";
  fs::path resources = root.path() / "resources";
  fs::path outside = root.path() / "outside";
};

// `corvane start` under umask 000, ending when its gRPC port proves taken,
// after the metadata step and the databases.
void start_standalone(const Install& install) {
  auto taken = corvane::testing::listen_on_loopback();
  const std::string command = "umask 000; exec " + quoted(std::string(VELMORA_BINARY_DIR) + "/src-corvane/corvane") +
                              " start -d " + quoted(install.app.string()) + " -s " + quoted(install.sidecar.string()) +
                              " -r " + quoted(install.resources.string()) + " --http-port 0 --grpc-port " +
                              std::to_string(taken.port);
  auto out = process::output(process::Command("/bin/sh").arg("-c").arg(command));
  ::close(taken.fd);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->status.code, std::optional<int>(1)) << out->stderr_bytes;
}

void start_in_process(const Install& install) {
  const mode_t before = ::umask(0);
  auto done = initialize(CorvaneConfig{install.app.string(), install.sidecar.string(), install.resources.string(),
                                       "127.0.0.1", 1, 2});
  ::umask(before);
  ASSERT_TRUE(done) << done.error();
}

// What an older version left: every folder 0755, every file 0644, the
// programs 0755.
void older_install(const Install& install) {
  const fs::path& app = install.app;
  write_file(app / ".corvane-metadata", "");
  write_file(app / "databases" / "velmora_studio.db", "");
  write_file(app / "databases" / "projects" / "p1" / "project.db", "");
  write_file(app / "uv-cache" / "archive-v0" / "x.py", "");
  write_file(app / "preview_logs" / "p1" / "preview.log", "old run\n");
  write_file(app / "uploads" / "p1" / "app.py", "import tessal\n");
  write_file(app / "environments" / "e1" / ".venv" / "bin" / "python", "#!/bin/sh\n");
  write_file(install.outside / "preview.log", "");
  fs::create_directory_symlink(install.outside, app / "preview_logs" / "p2");
  // A second name, inside, for a file outside.
  write_file(install.outside / "hard.log", "");
  fs::create_directories(app / "preview_logs" / "p3");
  fs::create_hard_link(install.outside / "hard.log", app / "preview_logs" / "p3" / "preview.log");
  for (const auto& entry : fs::recursive_directory_iterator(install.root.path())) {
    if (entry.is_symlink()) continue;
    fs::permissions(entry.path(), fs::perms(entry.is_directory() ? 0755 : 0644));
  }
  fs::permissions(app, fs::perms(0755));
  fs::permissions(app / "environments" / "e1" / ".venv" / "bin" / "python", fs::perms(0755));
}

TEST(DataModes, BothStartsLeaveTheAppDataToItsUser) {
  const struct {
    const char* name;
    std::function<void(const Install&)> start;
  } starts[] = {{"corvane start", start_standalone}, {"in-process start", start_in_process}};
  const struct {
    const char* path;
    mode_t mode;
  } backend_entries[] = {
      {"", 0700},
      {".corvane-metadata", 0600},
      {"databases", 0700},
      {"databases/velmora_studio.db", 0600},
  };
  const struct {
    const char* path;
    mode_t mode;
  } older_entries[] = {
      {"databases/projects", 0700},
      {"databases/projects/p1", 0700},
      {"databases/projects/p1/project.db", 0600},
      {"uv-cache", 0700},
      {"preview_logs", 0700},
      {"preview_logs/p1", 0700},
      {"preview_logs/p1/preview.log", 0600},
      // The projects', environments' and uv's own files are theirs.
      {"uploads", 0755},
      {"uploads/p1/app.py", 0644},
      {"environments/e1/.venv/bin/python", 0755},
      {"uv-cache/archive-v0", 0755},
  };
  for (const auto& start : starts) {
    for (const bool older : {false, true}) {
      SCOPED_TRACE(std::string(start.name) + (older ? " over an older install" : " on a first start"));
      Install install;
      fs::create_directories(install.resources);
      if (older) older_install(install);
      start.start(install);
      for (const auto& entry : backend_entries) {
        EXPECT_EQ(mode_of(install.app / entry.path), entry.mode) << entry.path;
      }
      for (const char* sqlite_file : {"databases/velmora_studio.db-wal", "databases/velmora_studio.db-shm"}) {
        if (fs::exists(install.app / sqlite_file)) {
          EXPECT_EQ(mode_of(install.app / sqlite_file), 0600u) << sqlite_file;
        }
      }
      if (!older) continue;
      for (const auto& entry : older_entries) {
        EXPECT_EQ(mode_of(install.app / entry.path), entry.mode) << entry.path;
      }
      // A link is not followed to what it points at, and a file with a
      // second name elsewhere keeps its mode.
      EXPECT_EQ(mode_of(install.outside), 0755u);
      EXPECT_EQ(mode_of(install.outside / "preview.log"), 0644u);
      EXPECT_EQ(mode_of(install.outside / "hard.log"), 0644u);
    }
  }
}

// Without -d the working directory is the app data directory, but it stays
// the folder the user stood in: a shared project folder, a folder open to
// everyone with its sticky bit, a home keep their modes. What the backend
// made there is still its user's alone. A folder named by -d is the app
// data directory the user chose, and is taken back.
TEST(DataModes, AFolderTheUserOnlyStandsInKeepsItsMode) {
  const struct {
    const char* name;
    mode_t mode;
  } folders[] = {{"a shared project folder", 02775}, {"a folder open to all", 01777}, {"a home", 0755}};
  const struct {
    const char* name;
    const char* command;
    bool named;
  } runs[] = {
      {"start", "start --http-port 0 --grpc-port ", false},
      {"create", "create x --grpc-port ", false},
      {"start -d .", "start -d . --http-port 0 --grpc-port ", true},
  };
  for (const auto& folder : folders) {
    for (const auto& run : runs) {
      SCOPED_TRACE(std::string(folder.name) + ", " + run.name);
      Install install;
      fs::create_directories(install.app);
      fs::create_directories(install.resources);
      ASSERT_EQ(::chmod(install.app.c_str(), folder.mode), 0);
      auto taken = corvane::testing::listen_on_loopback();
      const std::string command = "cd " + quoted(install.app.string()) + " && exec " +
                                  quoted(std::string(VELMORA_BINARY_DIR) + "/src-corvane/corvane") + " " +
                                  run.command + std::to_string(taken.port) + " -s " +
                                  quoted(install.sidecar.string()) + " -r " + quoted(install.resources.string());
      auto out = process::output(process::Command("/bin/sh").arg("-c").arg(command));
      ::close(taken.fd);
      ASSERT_TRUE(out) << out.error();
      EXPECT_EQ(out->status.code, std::optional<int>(1)) << out->stderr_bytes;
      EXPECT_EQ(mode_of(install.app), run.named ? 0700u : folder.mode);
      EXPECT_EQ(mode_of(install.app / ".corvane-metadata"), 0600u);
      if (std::string(run.name) != "create") {
        EXPECT_EQ(mode_of(install.app / "databases"), 0700u);
      } else {
        EXPECT_EQ(mode_of(install.app / "environments"), 0700u);
      }
    }
  }
}

}  // namespace
}  // namespace corvane::app
