/*
 * Tests the setup hook and its helpers: the app data directory, the device ID file, the set-once
 * global cells, the application menu, file modes and the OTLP log export pipeline. The Setup
 * fixture gives each test a fresh temporary root named after the process id and the test name. It
 * wraps setup_app_with in a starter that only records the handle and page origins it receives, so
 * no start-up task runs. Global cells such as APP_DATA_DIR, DEVICE_ID and APP_HANDLE keep their
 * first value for the whole process, which the tests that run the hook twice rely on.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "app/setup.hpp"
#include "common/hostile_files.hpp"
#include "core/cells.hpp"
#include "startup/preflight_checks.hpp"
#include "support/fake_http_server.hpp"
#include "support/fake_shell.hpp"
#include "telemetry/file_logger.hpp"
#include "telemetry/log_rotation.hpp"
#include "telemetry/otlp/logs.hpp"
#include "util/logging.hpp"

namespace velmora_studio_lib {
namespace {

namespace fs = std::filesystem;
using Kind = shell::MenuItem::Kind;

// Reads in binary so that whitespace and trailing bytes are compared exactly; a file that cannot
// be opened yields an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class Setup : public ::testing::Test {
 protected:
  // The hook with a starter that only counts, so no real start-up task runs
  // on past the test.
  corvane::Result<void, std::string> setup(shell::SetupApp& app) {
    return setup_app_with(app, [this](std::shared_ptr<shell::AppHandle> handle, std::vector<std::string> origins) {
      started_.push_back(std::move(handle));
      started_origins_.push_back(std::move(origins));
    });
  }
  std::vector<std::shared_ptr<shell::AppHandle>> started_;
  std::vector<std::vector<std::string>> started_origins_;

  void SetUp() override {
    // The process id plus the test name keeps concurrent runs and separate tests apart, and any
    // leftover from an earlier run is removed first.
    root_ = fs::temp_directory_path() / ("velmora-setup-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    // Owner permissions are restored first, because some tests make the root read-only and
    // remove_all could not delete inside it otherwise.
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(root_);
  }
  fs::path root_;
};

TEST_F(Setup, FirstStartPreparesEverythingAndStartsTheStartupTask) {
  const fs::path app_data = root_ / "share" / "com.velmora.studio";
  testing::FakeSetupApp app(app_data);
  app.set_page_origins({"app://localhost", "http://127.0.0.1:1420"});
  ASSERT_TRUE(setup(app).ok());

  EXPECT_TRUE(fs::is_directory(app_data / "logs"));
  ASSERT_NE(APP_DATA_DIR().get(), nullptr);
  // The cell holds exactly the directory the fake app resolves, under which the hook created logs.
  EXPECT_EQ(*APP_DATA_DIR().get(), app_data);
  // The file holds the bare UUID with no newline, since its text is compared to the cell value
  // exactly.
  const std::string id = read_file(app_data / ".device_id");
  EXPECT_TRUE(std::regex_match(
      id, std::regex("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")))
      << id;
  ASSERT_NE(DEVICE_ID().get(), nullptr);
  EXPECT_EQ(*DEVICE_ID().get(), id);
  ASSERT_NE(PREFLIGHT_ACKNOWLEDGED().get(), nullptr);
  // The acknowledgment flag exists but starts unset.
  EXPECT_FALSE(PREFLIGHT_ACKNOWLEDGED().get()->get());
  ASSERT_NE(APP_HANDLE().get(), nullptr);
  EXPECT_EQ(APP_HANDLE().get()->get(), app.handle().get());
  ASSERT_EQ(started_.size(), 1u);
  EXPECT_EQ(started_[0], app.handle());
  // The backend the start-up task starts trusts the window's own pages.
  EXPECT_EQ(started_origins_[0], app.page_origins());
  // The hook itself emits migration:checking once even though the start-up task never runs, and it
  // emits no migration:started.
  EXPECT_EQ(app.fake_handle()->emitted("migration:checking").size(), 1u);
  EXPECT_TRUE(app.fake_handle()->emitted("migration:started").empty());

  ASSERT_TRUE(app.menu().has_value());
  std::vector<std::string> titles;
  for (const auto& submenu : app.menu()->submenus) titles.push_back(submenu.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Velmora Studio", "Edit", "View", "Window"}));

  // Drains the installed file logger so its records are on disk before the log directory is read.
  file_logger::drain_installed();
  std::string log;
  for (const auto& entry : fs::directory_iterator(app_data / "logs")) log += read_file(entry.path());
  for (const std::string& record :
       {"Generated new device ID: " + id, "Device ID initialized: " + id,
        std::string("=== System Information ==="), std::string("Application Version: 0.0.60"),
        std::string("Old database not found at: ")}) {
    EXPECT_NE(log.find(record), std::string::npos) << record;
  }
}

TEST_F(Setup, AnAppDataDirectoryThatCannotBeMadeStopsTheStart) {
  // A regular file where a parent directory should be makes directory creation fail, and the
  // failed run must leave the cell unset.
  std::ofstream(root_ / "file") << "x";
  testing::FakeSetupApp blocked(root_ / "file" / "com.velmora.studio");
  auto result = setup(blocked);
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().starts_with("Failed to create app data directory: ")) << result.error();
  EXPECT_FALSE(APP_DATA_DIR().is_set());

  testing::FakeSetupApp unresolved(root_);
  // A failure to resolve the directory comes back unchanged as the error.
  unresolved.fail_app_data_dir("unknown path");
  auto failed = setup(unresolved);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "unknown path");
}

TEST_F(Setup, MenuFailuresAreWarningsOnly) {
  auto* log = corvane::log::capture();  // holds the facade, so the hook's logger is refused
  testing::FakeSetupApp build_failure(root_ / "a");
  build_failure.refuse_menu({shell::MenuError::Stage::Build, "bad accelerator"});
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(setup(build_failure).ok());
  const std::string stderr_text = ::testing::internal::GetCapturedStderr();
  // The capture already holds the log facade, so installing the hook's logger fails; the hook
  // reports that on stderr and still succeeds.
  EXPECT_NE(stderr_text.find("Failed to setup logging: "), std::string::npos) << stderr_text;
  EXPECT_TRUE(log->contains("Failed to create application menu"));
  // A build-stage failure logs only the general message without its reason, while the
  // install-stage failure below includes the reason.
  EXPECT_FALSE(log->contains("bad accelerator"));

  testing::FakeSetupApp install_failure(root_ / "b");
  install_failure.refuse_menu({shell::MenuError::Stage::Install, "no window"});
  ASSERT_TRUE(setup(install_failure).ok());
  EXPECT_TRUE(log->contains("Failed to set application menu: no window"));
  // Cells set by the first run stay; the second run says so.
  EXPECT_TRUE(log->contains("Failed to set device ID, continuing without it"));
  EXPECT_TRUE(log->contains("Failed to initialize preflight acknowledgment flag"));
  // The app handle cell keeps the handle from the first run, not the second.
  EXPECT_EQ(APP_HANDLE().get()->get(), build_failure.handle().get());
}

TEST(ApplicationMenu, BarItemsAndZoomAccelerators) {
  shell::Menu menu = application_menu();
  ASSERT_EQ(menu.submenus.size(), 4u);
  // Lists the item kinds of submenu i, in order.
  auto kinds = [&](size_t i) {
    std::vector<Kind> out;
    for (const auto& item : menu.submenus[i].items) out.push_back(item.kind);
    return out;
  };
  EXPECT_EQ(kinds(0),
            (std::vector<Kind>{Kind::About, Kind::Separator, Kind::Services, Kind::Separator, Kind::Hide,
                               Kind::HideOthers, Kind::ShowAll, Kind::Separator, Kind::Quit}));
  EXPECT_EQ(kinds(1), (std::vector<Kind>{Kind::Undo, Kind::Redo, Kind::Separator, Kind::Cut, Kind::Copy,
                                         Kind::Paste, Kind::SelectAll}));
  EXPECT_EQ(kinds(3),
            (std::vector<Kind>{Kind::Minimize, Kind::Maximize, Kind::Separator, Kind::CloseWindow}));
  const auto& view = menu.submenus[2].items;
  // Three zoom items, a separator and full screen; the ids are the ones the menu handler turns
  // into zoom events.
  ASSERT_EQ(view.size(), 5u);
  struct Zoom {
    std::string id, title, accelerator;
  };
  const std::vector<Zoom> zoom = {{"zoom_in", "Zoom In", "CmdOrCtrl+="},
                                  {"zoom_out", "Zoom Out", "CmdOrCtrl+Minus"},
                                  {"zoom_reset", "Actual Size", "CmdOrCtrl+0"}};
  for (size_t i = 0; i < zoom.size(); ++i) {
    EXPECT_EQ(view[i].kind, Kind::Custom);
    EXPECT_EQ(view[i].id, zoom[i].id);
    EXPECT_EQ(view[i].title, zoom[i].title);
    EXPECT_EQ(view[i].accelerator, zoom[i].accelerator);
  }
  EXPECT_EQ(view[3].kind, Kind::Separator);
  EXPECT_EQ(view[4].kind, Kind::Fullscreen);
  for (const auto& submenu : menu.submenus) {
    for (const auto& item : submenu.items) EXPECT_TRUE(item.enabled);
  }
}

TEST_F(Setup, DeviceIdIsReadTrimmedOrCreated) {
  auto* log = corvane::log::capture();
  struct Case {
    std::optional<std::string> stored;
    std::optional<std::string> expected;  // none: a new ID
  };
  // stored is the text written to .device_id first (none means no file). A readable value is
  // trimmed, non-ASCII blanks included, while an empty, all-blank or non-UTF-8 file gets a fresh
  // 36-character ID.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt},
      {"  0b7d7e1c-6d2f-4c39-9a57-7b0f8e2f0d11 \n", "0b7d7e1c-6d2f-4c39-9a57-7b0f8e2f0d11"},
      {"\xc2\xa0id-from-elsewhere\xe2\x80\xa8", "id-from-elsewhere"},  // Unicode blanks
      {" \n\t", std::nullopt},
      {"\xff\xfe", std::nullopt},  // not UTF-8
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    // Each case gets its own numbered directory, so no file carries over between cases.
    const fs::path dir = root_ / std::to_string(i);
    fs::create_directories(dir);
    if (cases[i].stored) std::ofstream(dir / ".device_id") << *cases[i].stored;
    auto id = get_or_create_device_id(dir);
    ASSERT_TRUE(id.ok()) << i;
    if (cases[i].expected) {
      EXPECT_EQ(*id, *cases[i].expected) << i;
      // A loaded ID is never rewritten: the file still holds the untrimmed text.
      EXPECT_EQ(read_file(dir / ".device_id"), *cases[i].stored) << i;
    } else {
      EXPECT_EQ(id->size(), 36u) << i;
      EXPECT_EQ(read_file(dir / ".device_id"), *id) << i;
    }
  }
  EXPECT_TRUE(log->contains("Loaded existing device ID from file"));
  EXPECT_TRUE(log->contains("Generated new device ID: "));
}

TEST_F(Setup, AnUnwritableDirectoryGivesNoDeviceId) {
  // Read and execute only: the directory can be listed, but no file can be created in it.
  fs::permissions(root_, fs::perms::owner_read | fs::perms::owner_exec);
  corvane::testing::WithoutFileOverrides as_the_user;
  auto id = get_or_create_device_id(root_);
  ASSERT_FALSE(id.ok());
  EXPECT_TRUE(id.error().starts_with("Failed to write device ID to file: Permission denied")) << id.error();
}

TEST_F(Setup, ADeviceIdThatCannotBeStoredIsNotUsed) {
  // A directory where the file should be: reading and replacing both fail,
  // also for root.
  fs::create_directories(root_ / ".device_id" / "inside");
  // The subdirectory keeps the directory non-empty, so it cannot simply be removed either.
  auto id = get_or_create_device_id(root_);
  ASSERT_FALSE(id.ok());
  EXPECT_TRUE(id.error().starts_with("Failed to write device ID to file: ")) << id.error();
}

// Whatever stands in place of ".device_id", the hook neither waits on it (a
// named pipe would hold the main thread, and the window's page would never
// load) nor reads past the bound: what is no readable ID gets a new one in
// its place, and what the user set up is read as it is.
TEST_F(Setup, EveryHostileKindInPlaceOfTheDeviceId) {
  corvane::log::capture();
  const std::string stored = "0b7d7e1c-6d2f-4c39-9a57-7b0f8e2f0d11";
  // Each kind is placed at the device ID path with the stored ID and the bound kMaxDeviceIdBytes;
  // expect_returns_within fails that kind, by name, if the call does not return in time.
  for (const auto& [kind, name] : corvane::testing::hostile_kinds()) {
    const fs::path dir = root_ / std::to_string(static_cast<int>(kind));
    corvane::testing::HostilePlacement placed(kind, dir / kDeviceIdFile, stored, kMaxDeviceIdBytes);
    corvane::Result<std::string, std::string> id = std::string();
    corvane::testing::expect_returns_within(
        [&] {
          corvane::testing::WithoutFileOverrides as_the_user;
          id = get_or_create_device_id(dir);
        },
        name);
    // Kinds that still hold a readable file must give back the stored ID unchanged.
    if (!corvane::testing::holds_no_readable_file(kind)) {
      ASSERT_TRUE(id.ok()) << name << ": " << id.error();
      EXPECT_EQ(*id, stored) << name;
      continue;
    }
    // A directory can be neither read nor replaced, so the call fails with the OS error text.
    if (kind == corvane::testing::Hostile::Directory) {
      ASSERT_FALSE(id.ok()) << name;
      EXPECT_EQ(id.error(), "Failed to write device ID to file: Is a directory (os error 21)");
      continue;
    }
    ASSERT_TRUE(id.ok()) << name << ": " << id.error();
    EXPECT_EQ(id->size(), 36u) << name;
    EXPECT_NE(*id, stored) << name;
    // symlink_status does not follow links, so this proves the new ID now sits in a regular file
    // of its own, holding exactly that ID.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / kDeviceIdFile))) << name;
    EXPECT_EQ(read_file(dir / kDeviceIdFile), *id) << name;
  }
}

// Whatever the umask, what the desktop side makes in the app data directory
// is its user's alone, and the wider modes an older version left are taken
// back at start; the Python runtime's and the projects' files keep theirs.
TEST_F(Setup, TheAppDataIsItsUsersAloneWhateverTheUmask) {
  const std::string today_log = file_logger::log_file_name(file_logger::system_now(), 0);
  // Modes are compared on the permission, set-id and sticky bits (07777); older_only rows exist
  // only after an older install has been laid down.
  const struct {
    std::string path;
    unsigned mode;
    bool older_only;
  } expected[] = {
      {"", 0700, false},
      {"logs", 0700, false},
      {"logs/" + today_log, 0600, false},
      {".device_id", 0600, false},
      {".studio", 0600, false},
      {"logs/velmora-studio-2026-01-01.log", 0600, true},
      {"webview", 0700, true},
      {"installed_update.json", 0600, true},
      // The web view's, the runtime's and the projects' own.
      {"webview/localstorage", 0755, true},
      {"python-runtime/python/bin/python3", 0755, true},
      {"uploads/p1/app.py", 0644, true},
  };
  for (const bool older : {false, true}) {
    SCOPED_TRACE(older ? "over an older install" : "on a first start");
    const fs::path app_data = root_ / (older ? "older" : "first") / "com.velmora.studio";
    if (older) {
      for (const char* file : {"logs/velmora-studio-2026-01-01.log", ".studio", "installed_update.json",
                               "webview/localstorage/app_0.localstorage", "python-runtime/python/bin/python3",
                               "uploads/p1/app.py"}) {
        fs::create_directories((app_data / file).parent_path());
        std::ofstream(app_data / file) << "x";
      }
      std::ofstream(app_data / ".device_id") << "0b7d7e1c-6d2f-4c39-9a57-7b0f8e2f0d11";
      // Widens everything to 0755 for directories and 0644 for files, the wider modes the test's
      // comment attributes to an older install.
      for (const auto& entry : fs::recursive_directory_iterator(app_data)) {
        fs::permissions(entry.path(), fs::perms(entry.is_directory() ? 0755 : 0644));
      }
      fs::permissions(app_data, fs::perms(0755));
      fs::permissions(app_data / "python-runtime/python/bin/python3", fs::perms(0755));
      // A log file that is also a file outside, under a second name.
      std::ofstream(root_ / "outside.txt") << "not the app's";
      fs::permissions(root_ / "outside.txt", fs::perms(0644));
      // Because the link shares its inode with outside.txt, any chmod of this log would also
      // change outside.txt, which must keep 0644.
      fs::create_hard_link(root_ / "outside.txt", app_data / "logs/velmora-studio-2026-01-02.log");
    }
    // With a zero umask nothing is masked off, so the checked modes are exactly what the code
    // sets.
    const mode_t umask_before = ::umask(0);
    testing::FakeSetupApp app(app_data);
    ASSERT_TRUE(setup(app).ok());
    // The other writers of the desktop side: the log and the studio state.
    {
      file_logger::WriterSettings writer;
      writer.log_dir = app_data / "logs";
      file_logger::FileLogger::Options options;
      options.writer = writer;
      file_logger::FileLogger logger(std::move(options));
      logger.log(corvane::log::Record{corvane::log::Level::Info, "velmora_studio_lib", "started", "", "", 0});
      // Waiting up to five seconds for shutdown makes sure today's log file exists before the
      // modes are checked.
      ASSERT_TRUE(logger.shutdown(std::chrono::seconds(5)));
    }
    // The studio state is written after setup, so .studio shows the mode this writer gives its
    // file.
    ASSERT_TRUE(startup::write_studio_state(app_data).ok());
    ::umask(umask_before);
    for (const auto& entry : expected) {
      if (entry.older_only && !older) continue;
      struct stat info {};
      ASSERT_EQ(::stat((app_data / entry.path).c_str(), &info), 0) << entry.path;
      EXPECT_EQ(info.st_mode & 07777, entry.mode) << entry.path;
    }
    if (older) {
      // The hard-linked log is not narrowed, so the file outside keeps its mode.
      EXPECT_EQ(fs::status(root_ / "outside.txt").permissions(), fs::perms(0644));
    }
  }
}

// The token goes as a bearer authorization; a build without one sends no
// authorization at all.
TEST(OtlpPipeline, ExportsToTheCollectorWithTheTokenOrNone) {
  struct Case {
    std::string token;
    std::optional<std::string> authorization;
  };
  for (const Case& c : {Case{"secret-token", "Bearer secret-token"}, Case{"", std::nullopt}}) {
    SCOPED_TRACE(c.token);
    testing::FakeHttpServer collector(200);
    // The environment lookup finds nothing, so no OTEL variable can change the endpoint or the
    // headers.
    auto no_env = [](const char*) -> std::optional<std::string> { return std::nullopt; };
    auto provider = build_otlp_pipeline({collector.url("/base/"), c.token}, no_env);
    ASSERT_TRUE(provider.ok()) << provider.error();
    otlp::LogRecord record;
    record.body = "hello";
    (*provider)->logger(kOtlpLoggerName)->emit(record);
    // Flushing pushes the batched record out, so a request reaches the collector within ten
    // seconds.
    ASSERT_TRUE((*provider)->force_flush(std::chrono::seconds(10)));
    ASSERT_TRUE(collector.wait_for_requests(1));
    auto received = collector.received().front();
    // The base path's trailing slash is joined to v1/logs without doubling: /base/ becomes
    // /base/v1/logs.
    EXPECT_EQ(received.path, "/base/v1/logs");
    if (c.authorization) {
      EXPECT_EQ(received.headers["authorization"], *c.authorization);
    } else {
      EXPECT_EQ(received.headers.count("authorization"), 0u);
    }
    (*provider)->shutdown(std::chrono::seconds(5));
  }
}

TEST(OtlpPipeline, RefusesCompressionAndAMissingCollector) {
  auto env = [](const char* name) -> std::optional<std::string> {
    // Compression set through the environment is refused even though a collector URL is given.
    if (std::string(name) == "OTEL_EXPORTER_OTLP_COMPRESSION") return "gzip";
    if (std::string(name) == "OTEL_EXPORTER_OTLP_ENDPOINT") return "http://elsewhere";
    return std::nullopt;
  };
  EXPECT_FALSE(build_otlp_pipeline({"https://collector.test", "t"}, env).ok());
  // This call uses the default environment lookup, and with no URL it fails with a fixed message.
  auto none = build_otlp_pipeline({"", ""});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "no collector URL is configured");
}

}  // namespace
}  // namespace velmora_studio_lib
