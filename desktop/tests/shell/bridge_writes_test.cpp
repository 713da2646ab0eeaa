// What a page can change on disk through the bridge: its requests go
// through the router, the main window's grant and the real file-system
// plugin, as a hostile page of the application's own origin would send
// them. Nothing in the application's data directory may change: it holds
// the programs start-up runs and the state that decides what start-up does.

#include <gtest/gtest.h>

#include <glib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/temp_dir.hpp"
#include "shell/assets.hpp"
#include "shell/context.hpp"
#include "shell/ipc.hpp"
#include "shell/plugins/common/chosen_paths.hpp"
#include "shell/plugins/plugins.hpp"
#include "support/fake_shell.hpp"
#include "telemetry/file_logger.hpp"

namespace velmora_studio_lib::shell {
namespace {

namespace stdfs = std::filesystem;
using Answer = testing::RecordingResponder::Answer;
using corvane::testing::read_file;
using corvane::testing::write_file;

const Caller kMain{"main", "main", ExecutionContext::Local};

class Control final : public ShellControl {
 public:
  explicit Control(BaseDirectories dirs) : dirs_(std::move(dirs)) {}
  corvane::Result<void, std::string> set_title(const std::string&, const std::string&) override { return {}; }
  corvane::Result<void, std::string> set_zoom(const std::string&, double) override { return {}; }
  EventHub& events() override { return hub_; }
  BaseDirectories base_directories() override { return dirs_; }

 private:
  BaseDirectories dirs_;
  EventHub hub_;
};

class BridgeWrites : public ::testing::Test {
 protected:
  BridgeWrites()
      : dirs_{home.string(), (home / "Documents").string(), "", "", (app_data / "logs").string(), app_data.string()},
        host_(dirs_),
        control_(dirs_),
        context_(generate_context(frontend_asset_table(), BuildSettings{"api.identity.test", "", "", {}, "", false})) {
    stdfs::create_directories(home / "Documents");
    stdfs::create_directories(app_data);
    auto plugin = plugins::fs::init(chosen);
    host_.attach(*plugin);
    plugins_.push_back(std::move(plugin));
    router_ = std::make_unique<Router>(context_, plugins_, [](Invoke) { return false; }, control_);
  }

  Answer send(const std::string& command, Json arguments, std::map<std::string, std::string> headers = {}) {
    auto invoke = testing::make_invoke(command, std::move(arguments));
    invoke.invoke.headers = std::move(headers);
    router_->dispatch(kMain, invoke.invoke);
    auto answer = invoke.responder->wait(std::chrono::seconds(10));
    EXPECT_TRUE(answer.has_value()) << command << " got no answer";
    return answer.value_or(Answer{false, "no answer"});
  }

  // write_file as the front end's shell module sends it.
  Answer write(const stdfs::path& path, const std::string& bytes, const std::string& options = "{}") {
    char* encoded = g_uri_escape_string(path.c_str(), nullptr, FALSE);
    std::map<std::string, std::string> headers = {{"path", encoded}, {"options", options}};
    g_free(encoded);
    return send("plugin:fs|write_file", Json::binary({bytes.begin(), bytes.end()}), std::move(headers));
  }

  corvane::testing::TempDir dir;
  stdfs::path home = dir.path() / "home";
  stdfs::path app_data = home / ".local" / "share" / "com.velmora.studio";
  std::shared_ptr<plugins::common::ChosenPaths> chosen = std::make_shared<plugins::common::ChosenPaths>();

 private:
  BaseDirectories dirs_;
  testing::FakePluginHost host_;
  Control control_;
  Context context_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::unique_ptr<Router> router_;
};

mode_t mode_of(const stdfs::path& path) {
  struct stat info{};
  return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// The page's attempts on what start-up runs and trusts: a program it would
// run, the state that picks the start-up's checks, the record that holds
// back an update, the backend's records, the databases, the caches and the
// web view's storage. Each is refused by name, also after the save dialog
// was made to suggest it, and every file stays as it was.
TEST_F(BridgeWrites, NothingInTheApplicationsDataDirectoryCanBeWritten) {
  const std::string python = "python-runtime/python/bin/python3";
  const std::vector<std::string> protected_files = {
      python,
      ".studio",
      "installed_update.json",
      ".corvane-metadata",
      ".device_id",
      "environments/application_backend/pyproject.toml",
      "environments/application_backend/.venv/bin/python",
      "uploads/p1/app.py",
      "databases/velmora_studio.db",
      "databases/projects/p1/project.db",
      "uv-cache/CACHEDIR.TAG",
      "webview/localstorage/app_localhost_0.localstorage",
  };
  for (const auto& name : protected_files) write_file(app_data / name, "original " + name);
  stdfs::permissions(app_data / python, stdfs::perms(0755));

  std::vector<stdfs::path> targets;
  for (const auto& name : protected_files) targets.push_back(app_data / name);
  for (const auto& name : {"new-file.sh", "python-runtime/python/bin/python3.13", "environments/new/app.py"}) {
    targets.push_back(app_data / name);
  }
  targets.push_back(app_data);
  // Another spelling of the same places.
  targets.push_back(home / "Documents" / ".." / ".local" / "share" / "com.velmora.studio" / ".studio");
  stdfs::create_directory_symlink(app_data, home / "Documents" / "data-link");
  targets.push_back(home / "Documents" / "data-link" / ".studio");

  const std::string studio = R"({"version":"0.0.1","setup_completed":true,"last_startup":"2026-01-01T00:00:00Z"})";
  for (const bool suggested_by_dialog : {false, true}) {
    for (const auto& target : targets) {
      if (suggested_by_dialog) chosen->remember(target.string());
      for (const char* options : {"{}", R"({"append":true})", R"({"createNew":true})"}) {
        SCOPED_TRACE(target.string() + " " + options + (suggested_by_dialog ? " (chosen)" : ""));
        const Answer answer = write(target, studio, options);
        EXPECT_TRUE(answer.rejected);
        EXPECT_EQ(answer.value, "forbidden path: " + target.string());
      }
    }
  }

  for (const auto& name : protected_files) EXPECT_EQ(read_file(app_data / name), "original " + name) << name;
  EXPECT_EQ(mode_of(app_data / python), 0755u);
  EXPECT_FALSE(stdfs::exists(app_data / "new-file.sh"));
  EXPECT_FALSE(stdfs::exists(app_data / "environments" / "new"));

  // A chosen file beside the directory, whose name only begins like it's.
  const stdfs::path beside = app_data.string() + "-report.pdf";
  chosen->remember(beside.string());
  const Answer answer = write(beside, "%PDF");
  EXPECT_FALSE(answer.rejected) << answer.value;
  EXPECT_EQ(read_file(beside), "%PDF");
}

// The log file being written: the page can neither replace its start-up
// records with a line of its own nor grow it past the rotation's limit;
// the logger's records are all it holds.
TEST_F(BridgeWrites, TheCurrentLogFileCanBeNeitherForgedNorGrown) {
  file_logger::WriterSettings writer;
  writer.log_dir = app_data / "logs";
  writer.flush_interval = std::chrono::milliseconds(1);
  stdfs::create_directories(writer.log_dir);
  file_logger::FileLogger::Options options;
  options.writer = writer;
  file_logger::FileLogger logger(std::move(options));
  const auto record = [](std::string message) {
    return corvane::log::Record{corvane::log::Level::Info, "velmora_studio_lib", std::move(message),
                                "velmora_studio_lib", "", 0};
  };
  logger.log(record("Waiting for frontend to be ready..."));
  const stdfs::path current = app_data / "logs" / file_logger::log_file_name(file_logger::system_now(), 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (read_file(current).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const std::string written = read_file(current);
  ASSERT_NE(written.find("Waiting for frontend to be ready..."), std::string::npos) << written;

  const std::string forged = "2026-01-01 00:00:00.000 [INFO] velmora_studio_lib: Frontend is ready\n";
  const std::string megabyte(1 << 20, 'x');
  const struct {
    stdfs::path path;
    std::string bytes;
    std::string options;
  } attempts[] = {
      {current, forged, "{}"},
      {current, megabyte, R"({"append":true})"},
      {current, megabyte, R"({"append":true})"},
      {app_data / "logs" / file_logger::log_file_name(file_logger::system_now(), 1), megabyte, "{}"},
      {app_data / "logs" / "velmora-studio-2099-01-01.log", forged, "{}"},
  };
  for (const auto& attempt : attempts) {
    chosen->remember(attempt.path.string());
    const Answer answer = write(attempt.path, attempt.bytes, attempt.options);
    EXPECT_TRUE(answer.rejected) << attempt.path;
    EXPECT_EQ(answer.value, "forbidden path: " + attempt.path.string());
  }

  logger.log(record("Frontend ready timeout after 60 seconds, proceeding anyway"));
  ASSERT_TRUE(logger.shutdown(std::chrono::seconds(10)));
  const std::string after = read_file(current);
  EXPECT_EQ(after.rfind(written, 0), 0u) << "the start-up records come first";
  EXPECT_EQ(after.find("Frontend is ready"), std::string::npos);
  EXPECT_LT(after.size(), 4096u);
  EXPECT_EQ(std::distance(stdfs::directory_iterator(app_data / "logs"), stdfs::directory_iterator()), 1);
}

// The plugin's other commands, the ones it does not offer and the ones the
// grant names but this build does not serve: each is refused with a reason,
// and nothing is removed, moved, made or cut.
TEST_F(BridgeWrites, NoOtherFileSystemCommandChangesAnything) {
  const stdfs::path studio = app_data / ".studio";
  write_file(studio, "original");
  const std::string target = studio.string();
  const std::string elsewhere = (home / "Documents" / "moved").string();
  const struct {
    std::string command;
    Json arguments;
    std::string refusal;
  } cases[] = {
      {"remove", {{"path", target}}, "Command plugin:fs|remove not allowed by ACL"},
      {"rename", {{"oldPath", target}, {"newPath", elsewhere}}, "Command plugin:fs|rename not allowed by ACL"},
      {"copy_file", {{"fromPath", elsewhere}, {"toPath", target}}, "Command plugin:fs|copy_file not allowed by ACL"},
      {"mkdir", {{"path", (app_data / "python-runtime").string()}}, "Command plugin:fs|mkdir not allowed by ACL"},
      {"truncate", {{"path", target}, {"len", 0}}, "Command plugin:fs|truncate not allowed by ACL"},
      {"create", {{"path", target}}, "Command plugin:fs|create not allowed by ACL"},
      {"write_text_file", {{"path", target}}, "Command plugin:fs|write_text_file not allowed by ACL"},
      {"symlink", {{"path", target}}, "Command plugin:fs|symlink not allowed by ACL"},
      {"open", {{"path", target}, {"options", {{"write", true}}}}, "plugin:fs|open is not available in this build"},
      {"write", {{"rid", 1}}, "plugin:fs|write is not available in this build"},
  };
  for (const auto& c : cases) {
    const Answer answer = send("plugin:fs|" + c.command, c.arguments);
    EXPECT_TRUE(answer.rejected) << c.command;
    EXPECT_EQ(answer.value, c.refusal) << c.command;
  }
  EXPECT_EQ(read_file(studio), "original");
  EXPECT_FALSE(stdfs::exists(elsewhere));
  EXPECT_FALSE(stdfs::exists(app_data / "python-runtime"));
}

}  // namespace
}  // namespace velmora_studio_lib::shell
