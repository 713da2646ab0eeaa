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

namespace velmora_studio_lib::startup {
namespace {

namespace fs = std::filesystem;
using corvane::testing::TempDir;
using corvane::testing::write_file;
using testing::FakeInstallation;

TEST(InstallationChecks, TranslocatedResourceDirectoryBlocksStartup) {
  auto* log = corvane::log::capture();
  struct Case {
    FakeInstallation::Answer resources;
    bool blocks;
  };
  const std::vector<Case> cases = {
      {fs::path("/private/var/folders/x/AppTranslocation/ABC/d/Velmora Studio.app/Contents/Resources"), true},
      {fs::path("/opt/velmora-studio/AppTranslocation-notes"), false},
      {fs::path("/opt/AppTranslocation"), false},
      {fs::path("/opt/velmora-studio"), false},
      {corvane::err(std::string("no resource directory")), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.resources ? c.resources->string() : c.resources.error());
    testing::FakeAppHandle app;
    log->clear();
    FakeInstallation installation(fs::path("/data"), c.resources, fs::path("/bin"));
    EXPECT_EQ(check_app_translocation(app, installation), c.blocks);
    if (!c.blocks) {
      EXPECT_TRUE(app.emitted().empty());
      continue;
    }
    ASSERT_EQ(app.emitted().size(), 1u);
    EXPECT_EQ(app.emitted()[0].event, kTranslocationEvent);
    EXPECT_EQ(app.emitted()[0].payload, kTranslocationMessage);
    EXPECT_TRUE(log->contains("Detected AppTranslocation: " + c.resources->string()));
    EXPECT_TRUE(log->contains("Event `app_translocation_detected` with payload ``"));
  }
}

TEST(InstallationChecks, MissingCompanionProgramsBlockStartup) {
  auto* log = corvane::log::capture();
  struct Case {
    const char* name;
    std::function<void(const fs::path& dir)> prepare;
    bool sidecar_dir_known;
    bool blocks;
    std::string logged;
  };
  auto file = [](const fs::path& path) { write_file(path, "#!/bin/sh\n"); };
  const std::vector<Case> cases = {
      {"both present, realpath missing",
       [&](const fs::path& dir) {
         file(dir / "corvane");
         file(dir / "uv");
       },
       true, false, "Sidecars found at "},
      {"uv missing", [&](const fs::path& dir) { file(dir / "corvane"); }, true, true,
       "- corvane: false, uv: true"},
      {"corvane missing", [&](const fs::path& dir) { file(dir / "uv"); }, true, true, "- corvane: true, uv: false"},
      {"both missing", [](const fs::path&) {}, true, true, "- corvane: true, uv: true"},
      {"uv is a directory",
       [&](const fs::path& dir) {
         file(dir / "corvane");
         fs::create_directories(dir / "uv");
       },
       true, false, "Sidecars found at "},
      {"a dangling link counts as missing",
       [&](const fs::path& dir) {
         file(dir / "corvane");
         fs::create_symlink(dir / "gone", dir / "uv");
       },
       true, true, "- corvane: false, uv: true"},
      {"sidecar directory unknown", [](const fs::path&) {}, false, true,
       "Failed to get sidecar directory: Failed to create sidecar command: no executable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.prepare(dir.path());
    testing::FakeAppHandle app;
    log->clear();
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
    EXPECT_EQ(log->contains("Sidecars missing at " + dir.str()), c.sidecar_dir_known);
    ASSERT_EQ(app.emitted().size(), 1u);
    EXPECT_EQ(app.emitted()[0].event, kInstallationIncompleteEvent);
    EXPECT_EQ(app.emitted()[0].payload, kInstallationIncompleteMessage);
    EXPECT_TRUE(log->contains("Event `sidecars_missing_detected` with payload ``"));
    EXPECT_EQ(LATEST_APP_EVENT().get()->first, kInstallationIncompleteEvent);
  }
}

}  // namespace
}  // namespace velmora_studio_lib::startup
