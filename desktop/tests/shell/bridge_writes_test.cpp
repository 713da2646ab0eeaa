// What a page can change on disk through the bridge: its requests go
// through the router, the main window's grant and the real file-system
// plugin, as a hostile page of the application's own origin would send
// them. Nothing in the application's data directory may change: it holds
// the programs start-up runs and the state that decides what start-up does.

#include <gtest/gtest.h>

#include <glib.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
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
        control_(dirs_),
        context_(generate_context(frontend_asset_table(), BuildSettings{"api.identity.test", "", "", {}, "", false})) {
    stdfs::create_directories(home / "Documents");
    stdfs::create_directories(app_data);
    start_run();
  }

  // The program's start: the plugin afresh, knowing of no earlier choice,
  // with the data directory at `data` (by default the usual one).
  void start_run(std::size_t max_save_bytes = plugins::fs::kMaxSaveBytes, const stdfs::path& data = {}) {
    chosen = std::make_shared<plugins::common::ChosenPaths>();
    router_.reset();
    plugins_.clear();
    BaseDirectories dirs = dirs_;
    if (!data.empty()) dirs.app_data = data.string();
    host_ = std::make_unique<testing::FakePluginHost>(dirs);
    auto plugin = plugins::fs::init(chosen, max_save_bytes);
    host_->attach(*plugin);
    plugins_.push_back(std::move(plugin));
    router_ = std::make_unique<Router>(context_, plugins_, [](Invoke) { return false; }, control_);
  }

  // Sends the request; its answer comes through the responder.
  std::shared_ptr<testing::RecordingResponder> dispatch(const std::string& command, Json arguments,
                                                        std::map<std::string, std::string> headers = {}) {
    auto invoke = testing::make_invoke(command, std::move(arguments));
    invoke.invoke.headers = std::move(headers);
    router_->dispatch(kMain, invoke.invoke);
    return invoke.responder;
  }

  static Answer answer_of(testing::RecordingResponder& responder, const std::string& command) {
    auto answer = responder.wait(std::chrono::seconds(10));
    EXPECT_TRUE(answer.has_value()) << command << " got no answer";
    return answer.value_or(Answer{false, "no answer"});
  }

  Answer send(const std::string& command, Json arguments, std::map<std::string, std::string> headers = {}) {
    return answer_of(*dispatch(command, std::move(arguments), std::move(headers)), command);
  }

  // write_file as the front end's shell module sends it.
  std::shared_ptr<testing::RecordingResponder> dispatch_write(const stdfs::path& path, const std::string& bytes,
                                                              const std::string& options = "{}") {
    char* encoded = g_uri_escape_string(path.c_str(), nullptr, FALSE);
    std::map<std::string, std::string> headers = {{"path", encoded}, {"options", options}};
    g_free(encoded);
    return dispatch("plugin:fs|write_file", Json::binary({bytes.begin(), bytes.end()}), std::move(headers));
  }
  Answer write(const stdfs::path& path, const std::string& bytes, const std::string& options = "{}") {
    return answer_of(*dispatch_write(path, bytes, options), "write_file");
  }

  corvane::testing::TempDir dir;
  stdfs::path home = dir.path() / "home";
  stdfs::path app_data = home / ".local" / "share" / "com.velmora.studio";
  std::shared_ptr<plugins::common::ChosenPaths> chosen;

 private:
  BaseDirectories dirs_;
  std::unique_ptr<testing::FakePluginHost> host_;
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
      if (suggested_by_dialog) chosen->remember(target.string(), {"pdf"});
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

  // A chosen file beside the directory, whose name only begins like it's
  // (the directory moved out of the hidden folders of home, where nothing
  // is saved anyway).
  const stdfs::path moved = dir.path() / "data" / "com.velmora.studio";
  stdfs::create_directories(moved);
  start_run(plugins::fs::kMaxSaveBytes, moved);
  for (const auto& [target, written] : {std::pair{moved / "x.pdf", false}, std::pair{stdfs::path(moved.string() + "-report.pdf"), true}}) {
    chosen->remember(target.string(), {"pdf"});
    const Answer answer = write(target, "%PDF");
    EXPECT_EQ(answer.rejected, !written) << target << " " << answer.value;
    EXPECT_EQ(stdfs::exists(target), written) << target;
  }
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
    chosen->remember(attempt.path.string(), {"pdf"});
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

// What a choice in the save dialog gives the page: one save of that file,
// of a bounded size, in this run; not a licence to come back to it, to
// grow it, or to follow a link put in its place.
TEST_F(BridgeWrites, AChosenPathTakesOneSaveOfBoundedSize) {
  const stdfs::path report = home / "Documents" / "Report.pdf";
  const stdfs::path bashrc = home / ".bashrc";
  const stdfs::path other = home / "Documents" / "Other.pdf";
  const std::string forbidden = "forbidden path: " + report.string();
  constexpr std::size_t kBound = 1024;
  const std::string pdf = "%PDF-1.7 report";
  struct Write {
    std::string bytes;
    std::string options;
    std::string refusal;  // empty: written
  };
  const struct {
    const char* what;
    int chosen;  // times the user picked the report
    std::function<void()> between;  // after the choice, before the writes
    std::vector<Write> writes;
    std::string after;  // the report's bytes after the writes ("" when there is none)
  } cases[] = {
      {"one choice, one save", 1, nullptr,
       {{pdf, "{}", ""}, {pdf, "{}", forbidden}, {std::string(512, 'x'), R"({"append":true})", forbidden}}, pdf},
      {"two choices, two saves", 2, nullptr,
       {{pdf, "{}", ""}, {"more", R"({"append":true})", ""}, {pdf, "{}", forbidden}}, pdf + "more"},
      {"no choice, no save", 0, nullptr, {{pdf, "{}", forbidden}}, ""},
      {"a save past the bound is refused before it takes the choice", 1, nullptr,
       {{std::string(kBound + 1, 'x'), "{}", plugins::fs::too_large_to_save(kBound + 1, kBound)},
        {std::string(kBound, 'y'), "{}", ""}},
       std::string(kBound, 'y')},
      {"a link put in its place, to a start-up file", 1,
       [&] { stdfs::create_symlink(bashrc, report); },
       {{"touch ~/pwned\n", "{}", forbidden}}, ""},
      {"a link put in its place, to a file of the user's", 1,
       [&] { stdfs::create_symlink(other, report); },
       {{pdf, "{}", forbidden}}, ""},
      {"the next start", 1, [&] { start_run(kBound); }, {{pdf, "{}", forbidden}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start_run(kBound);
    std::error_code ec;
    stdfs::remove(report, ec);
    write_file(bashrc, "# bashrc\n");
    write_file(other, "other");
    for (int i = 0; i < c.chosen; ++i) chosen->remember(report.string(), {"pdf"});
    if (c.between) c.between();
    for (const auto& w : c.writes) {
      const Answer answer = write(report, w.bytes, w.options);
      EXPECT_EQ(answer.rejected, !w.refusal.empty()) << answer.value;
      if (!w.refusal.empty()) {
        EXPECT_EQ(answer.value, w.refusal);
      }
    }
    if (!stdfs::is_symlink(report)) {
      EXPECT_EQ(read_file(report), c.after);
    }
    EXPECT_EQ(read_file(bashrc), "# bashrc\n");
    EXPECT_EQ(read_file(other), "other");
  }
}

// A save that fails midway (the disk filling up) leaves the old file as it
// was and uses the choice up; two saves sent at once get one file, whole.
TEST_F(BridgeWrites, AFailedOrRacingSaveLeavesOneWholeFile) {
  const stdfs::path report = home / "Documents" / "Report.pdf";
  write_file(report, "%PDF-1.4 old report");
  chosen->remember(report.string(), {"pdf"});
  {
    // Writes past 4 KiB fail with EFBIG (the signal is ignored), as on a full disk.
    const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit before{};
    ::getrlimit(RLIMIT_FSIZE, &before);
    struct rlimit small = before;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const Answer failed = write(report, std::string(64 * 1024, 'x'));
    ::setrlimit(RLIMIT_FSIZE, &before);
    ::signal(SIGXFSZ, old_handler);
    EXPECT_TRUE(failed.rejected);
    EXPECT_EQ(failed.value.get<std::string>().rfind("cannot write " + report.string() + ": ", 0), 0u) << failed.value;
  }
  EXPECT_EQ(read_file(report), "%PDF-1.4 old report");
  EXPECT_EQ(write(report, "retried").value, "forbidden path: " + report.string());
  for (const auto& entry : stdfs::directory_iterator(report.parent_path())) {
    EXPECT_EQ(entry.path().filename().string().find(".corvane-tmp-"), std::string::npos) << entry.path();
  }

  chosen->remember(report.string(), {"pdf"});
  std::vector<std::string> contents;
  std::vector<std::shared_ptr<testing::RecordingResponder>> writers;
  for (int i = 0; i < 8; ++i) {
    contents.push_back(std::string(256 * 1024, static_cast<char>('a' + i)));
    writers.push_back(dispatch_write(report, contents.back()));
  }
  int written = 0;
  for (auto& writer : writers) written += answer_of(*writer, "write_file").rejected ? 0 : 1;
  EXPECT_EQ(written, 1);
  EXPECT_EQ(std::count(contents.begin(), contents.end(), read_file(report)), 1);
}

}  // namespace
}  // namespace velmora_studio_lib::shell
