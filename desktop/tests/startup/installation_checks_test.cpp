// The installation checks that stop start-up: a translocated application and
// missing companion programs.
#include "startup/installation_checks.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "common/temp_dir.hpp"
#include "core/cells.hpp"
#include "support/fake_shell.hpp"
#include "support/startup_fakes.hpp"
#include "util/logging.hpp"
#include "uv/python_version.hpp"

namespace velmora_studio_lib::startup {
namespace {

namespace fs = std::filesystem;
using corvane::testing::TempDir;
using corvane::testing::write_file;
using testing::FakeInstallation;

TEST(InstallationChecks, TranslocatedResourceDirectoryBlocksStartup) {
  auto* log = corvane::log::capture();
  struct Case {
    // Either a path or an error made with corvane::err; it is tested for truth, dereferenced with
    // -> and asked for error() like an expected value.
    FakeInstallation::Answer resources;
    bool blocks;
  };
  // Only the first path, where AppTranslocation is a directory with more below it, blocks. The
  // name as part of a longer name, the name as the last component, and a failed resource lookup do
  // not block.
  const std::vector<Case> cases = {
      {fs::path("/private/var/folders/x/AppTranslocation/ABC/d/Velmora Studio.app/Contents/Resources"), true},
      {fs::path("/opt/velmora-studio/AppTranslocation-notes"), false},
      {fs::path("/opt/AppTranslocation"), false},
      {fs::path("/opt/velmora-studio"), false},
      {corvane::err(std::string("no resource directory")), false},
  };
  for (const auto& c : cases) {
    // The trace shows the path, or the error text when the lookup fails.
    SCOPED_TRACE(c.resources ? c.resources->string() : c.resources.error());
    testing::FakeAppHandle app;
    log->clear();
    // Arguments are the app data directory, the resource directory and the sidecar directory, in
    // that order; only the resource answer matters here.
    FakeInstallation installation(fs::path("/data"), c.resources, fs::path("/bin"));
    EXPECT_EQ(check_app_translocation(app, installation), c.blocks);
    if (!c.blocks) {
      EXPECT_TRUE(app.emitted().empty());
      continue;
    }
    // A blocking case emits exactly one event carrying the fixed message, while the logged event
    // line shows an empty payload between the backticks.
    ASSERT_EQ(app.emitted().size(), 1u);
    EXPECT_EQ(app.emitted()[0].event, kTranslocationEvent);
    EXPECT_EQ(app.emitted()[0].payload, kTranslocationMessage);
    EXPECT_TRUE(log->contains("Detected AppTranslocation: " + c.resources->string()));
    EXPECT_TRUE(log->contains("Event `app_translocation_detected` with payload ``"));
  }
}

// The runtime archive and the service's wheel count where the backend takes
// them; either missing stops the start as a missing program does, and only
// what is missing is named. A runtime an earlier start unpacked at the
// pinned version is reused without its archive, which is then not needed.
TEST(InstallationChecks, CompanionsAreLookedForWhereTheBackendTakesThem) {
  const std::string archive = "python-x86_64-unknown-linux-gnu.tar.gz";
  const std::string wheel = "src_backend-0.1.0-py3-none-any.whl";
  // Leaves a runtime as an earlier start would: python3 under <data>/python-runtime/python/bin,
  // and a version file whose trailing newline must not stop it from matching the pinned version.
  auto unpacked = [](const fs::path& data, const std::string& version) {
    write_file(data / "python-runtime" / "python" / "bin" / "python3", "#!/bin/sh\n");
    write_file(data / "python-runtime" / ".python_version", version + "\n");
  };
  struct Case {
    const char* name;
    std::function<void(const fs::path& res, const fs::path& data)> prepare;
    std::vector<std::string> missing;
    // When false, the app data lookup answers with an error, so no unpacked runtime can be found
    // and the archive is needed again.
    bool app_data_known = true;
  };
  // Taken together, the cases show the wheel counts only inside resources/ and under the exact
  // src_backend- prefix, with any version. The archive counts beside the program or inside
  // resources/, but only under this platform's name.
  const std::vector<Case> cases = {
      {"the runtime unpacked by an earlier start, its archive gone since",
       [&](const fs::path& res, const fs::path& data) {
         write_file(res / "resources" / wheel, "");
         unpacked(data, std::string(corvane::uv::PINNED_PYTHON_VERSION));
       },
       {}},
      {"an earlier runtime of another version is unpacked again, from the archive",
       [&](const fs::path& res, const fs::path& data) {
         write_file(res / "resources" / wheel, "");
         unpacked(data, "3.12.0");
       },
       {archive}},
      {"a version file without its python3",
       [&](const fs::path& res, const fs::path& data) {
         write_file(res / "resources" / wheel, "");
         // The version file matches and has no newline, yet the archive is still reported, because
         // without python3 the unpacked runtime does not count.
         write_file(data / "python-runtime" / ".python_version", std::string(corvane::uv::PINNED_PYTHON_VERSION));
       },
       {archive}},
      {"an unknown app data directory",
       [&](const fs::path& res, const fs::path&) { write_file(res / "resources" / wheel, ""); },
       {archive},
       false},
      {"archive beside the program, wheel in resources/",
       [&](const fs::path& res, const fs::path&) {
         write_file(res / archive, "");
         write_file(res / "resources" / "src_backend-0.1.0-py3-none-any.whl", "");
       },
       {}},
      {"archive in resources/",
       [&](const fs::path& res, const fs::path&) {
         write_file(res / "resources" / archive, "");
         write_file(res / "resources" / "src_backend-2.0-py3-none-any.whl", "");
       },
       {}},
      {"another package's wheel, a wheel beside the program",
       [&](const fs::path& res, const fs::path&) {
         write_file(res / archive, "");
         write_file(res / "resources" / "src_backend_tools-0.1.0-py3-none-any.whl", "");
         write_file(res / "src_backend-0.1.0-py3-none-any.whl", "");
       },
       {"src_backend-*.whl"}},
      {"the macOS runtime does not stand for this one",
       [&](const fs::path& res, const fs::path&) {
         write_file(res / "python-x86_64-apple-darwin.tar.gz", "");
         write_file(res / "resources" / "src_backend-0.1.0-py3-none-any.whl", "");
       },
       {archive}},
      {"nothing", [](const fs::path&, const fs::path&) {}, {archive, "src_backend-*.whl"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir bin;
    TempDir res;
    TempDir data;
    write_file(bin.path() / "corvane", "");
    write_file(bin.path() / "uv", "");
    c.prepare(res.path(), data.path());
    FakeInstallation installation(
        c.app_data_known ? FakeInstallation::Answer(data.path()) : corvane::err(std::string("not set up")),
        res.path(), bin.path());
    std::vector<std::string> names;
    // missing_companions reports the archive before the wheel, as the "nothing" case expects.
    for (const auto& companion : missing_companions(installation)) names.push_back(companion.name);
    EXPECT_EQ(names, c.missing);
    testing::FakeAppHandle app;
    // check_sidecars blocks exactly when at least one companion is missing.
    EXPECT_EQ(check_sidecars(app, installation), !c.missing.empty());
    if (c.missing.empty()) {
      EXPECT_TRUE(app.emitted().empty());
      continue;
    }
    ASSERT_EQ(app.emitted().size(), 1u);
    EXPECT_EQ(app.emitted()[0].event, kInstallationIncompleteEvent);
    const std::string payload = app.emitted()[0].payload.get<std::string>();
    // Each missing name must begin its own line, followed by its role in parentheses.
    for (const auto& name : c.missing) EXPECT_NE(payload.find("\n- " + name + " ("), std::string::npos) << payload;
    size_t lines = 0;
    // Counts every "\n- " line; the count must equal the missing names, so nothing present is ever
    // listed.
    for (auto at = payload.find("\n- "); at != std::string::npos; at = payload.find("\n- ", at + 1)) ++lines;
    EXPECT_EQ(lines, c.missing.size()) << payload;
    EXPECT_EQ(payload.find("- uv ("), std::string::npos) << payload;
  }
}

TEST(InstallationChecks, MissingCompanionProgramsBlockStartup) {
  auto* log = corvane::log::capture();
  const std::string archive = "python-x86_64-unknown-linux-gnu.tar.gz";
  const std::pair<std::string, std::string> archive_line = {archive + " (the Python runtime archive)", archive};
  const std::pair<std::string, std::string> wheel_line = {"src_backend-*.whl (the application service's wheel)",
                                                          "resources/src_backend-*.whl"};
  struct Case {
    const char* name;
    std::function<void(const fs::path& dir)> prepare;
    bool resources_supplied;
    bool sidecar_dir_known;
    bool blocks;
    std::string logged;
    std::vector<std::pair<std::string, std::string>> listed = {};  // "<name> (<role>)", file in the directory
  };
  auto file = [](const fs::path& path) { write_file(path, "#!/bin/sh\n"); };
  // In the logged flags, true marks a program as missing: with only uv gone the line reads "-
  // corvane: false, uv: true". A directory named uv counts as present, while a symlink to nothing
  // counts as missing.
  const std::vector<Case> cases = {
      {"both present, realpath missing",
       [&](const fs::path& dir) {
         file(dir / "corvane");
         file(dir / "uv");
       },
       true, true, false, "Sidecars found at "},
      {"uv missing", [&](const fs::path& dir) { file(dir / "corvane"); }, true, true, true,
       "- corvane: false, uv: true", {{"uv (the Python package manager)", "uv"}}},
      {"uv missing, and the resources too", [&](const fs::path& dir) { file(dir / "corvane"); }, false, true, true,
       "- corvane: false, uv: true", {{"uv (the Python package manager)", "uv"}, archive_line, wheel_line}},
      {"corvane missing", [&](const fs::path& dir) { file(dir / "uv"); }, true, true, true,
       "- corvane: true, uv: false", {{"corvane (the environment manager)", "corvane"}}},
      {"both missing", [](const fs::path&) {}, true, true, true, "- corvane: true, uv: true",
       {{"corvane (the environment manager)", "corvane"}, {"uv (the Python package manager)", "uv"}}},
      {"uv is a directory",
       [&](const fs::path& dir) {
         file(dir / "corvane");
         fs::create_directories(dir / "uv");
       },
       true, true, false, "Sidecars found at "},
      {"a dangling link counts as missing",
       [&](const fs::path& dir) {
         file(dir / "corvane");
         fs::create_symlink(dir / "gone", dir / "uv");
       },
       true, true, true, "- corvane: false, uv: true", {{"uv (the Python package manager)", "uv"}}},
      {"programs present, the resources missing",
       [&](const fs::path& dir) {
         file(dir / "corvane");
         file(dir / "uv");
       },
       false, true, true, "Sidecars found at ", {archive_line, wheel_line}},
      {"sidecar directory unknown", [](const fs::path&) {}, true, false, true,
       "Failed to get sidecar directory: Failed to create sidecar command: no executable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.prepare(dir.path());
    if (c.resources_supplied) {
      write_file(dir.path() / archive, "");
      write_file(dir.path() / "resources" / "src_backend-0.1.0-py3-none-any.whl", "");
    }
    testing::FakeAppHandle app;
    log->clear();
    // App data, resources and sidecars all resolve to the same directory, so programs and
    // resources are checked side by side. When the sidecar lookup fails, its error text must reach
    // both the log and the payload.
    FakeInstallation installation(
        dir.path(), dir.path(),
        c.sidecar_dir_known ? FakeInstallation::Answer(dir.path())
                            : corvane::err(std::string("Failed to create sidecar command: no executable")));
    EXPECT_EQ(check_sidecars(app, installation), c.blocks);
    EXPECT_TRUE(log->contains(c.logged)) << c.logged;
    if (!c.blocks) {
      EXPECT_TRUE(app.emitted().empty());
      continue;
    }
    // Only a missing program gets the line of the programs' state.
    EXPECT_EQ(log->contains("Sidecars missing at " + dir.str()), c.logged.starts_with("- corvane"));
    ASSERT_EQ(app.emitted().size(), 1u);
    EXPECT_EQ(app.emitted()[0].event, kInstallationIncompleteEvent);
    const std::string payload = app.emitted()[0].payload.get<std::string>();
    // rfind with position 0 is a starts_with test: the payload must open with the fixed first
    // sentence.
    EXPECT_EQ(payload.rfind(std::string(kInstallationIncompleteFirstSentence), 0), 0u) << payload;
    for (const auto& [label, file] : c.listed) {
      // Every listed file is shown by its full path inside the test directory, after its label.
      EXPECT_NE(payload.find("\n- " + label + ": " + (dir.path() / file).string()), std::string::npos) << label;
    }
    // Nothing present is named.
    size_t lines = 0;
    for (auto at = payload.find("\n- "); at != std::string::npos; at = payload.find("\n- ", at + 1)) ++lines;
    EXPECT_EQ(lines, c.listed.size()) << payload;
    // The sidecar lookup's error appears in the payload only when that directory is unknown.
    EXPECT_EQ(payload.find("cannot be determined: Failed to create sidecar command") != std::string::npos,
              !c.sidecar_dir_known);
    // Last, where a build from source learns what it lacks.
    EXPECT_TRUE(payload.ends_with("\n" + std::string(kBuildFromSourcePointer))) << payload;
    EXPECT_TRUE(log->contains("Event `sidecars_missing_detected` with payload ``"));
    // The latest app event records the installation-incomplete event by name.
    EXPECT_EQ(LATEST_APP_EVENT().get()->first, kInstallationIncompleteEvent);
  }
}

}  // namespace
}  // namespace velmora_studio_lib::startup
