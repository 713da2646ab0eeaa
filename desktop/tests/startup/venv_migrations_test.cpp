// The project migrations over temporary uploads/ trees, against an in-memory
// backend that can refuse projects.
#include "startup/venv_migrations.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "common/hostile_files.hpp"
#include "common/temp_dir.hpp"
#include "core/cells.hpp"
#include "env/pyproject_text.hpp"
#include "fs/temporary_files.hpp"
#include "startup/user_file.hpp"
#include "startup/project_dependencies.hpp"
#include "startup/tessal_migration.hpp"
#include "support/fake_shell.hpp"
#include "support/startup_fakes.hpp"
#include "util/logging.hpp"

namespace velmora_studio_lib::startup {
namespace {

namespace fs = std::filesystem;
using corvane::testing::read_file;
using corvane::testing::TempDir;
using corvane::testing::write_file;

// A minimal parsable pyproject with a [project] table and an empty dependency array, so the
// dependency migration has a list to fill: a project holding only this ends with all 19 required
// names.
const std::string kPyproject = "[project]\nname = \"p\"\ndependencies = []\n";

// Each test gets a fresh temporary folder, app handle and in-memory backend, so events, backend
// calls and files never carry over from one test to the next; only a second FakeAppHandle made
// inside a test separates the events of two runs.
class Migrations : public ::testing::Test {
 protected:
  // The log is captured before the test body runs, so log_ stays null until SetUp and every log
  // check below sees the whole run.
  void SetUp() override { log_ = corvane::log::capture(); }

  // Every project is a folder directly under uploads; a plain file there, such as stray.txt, is
  // not treated as a project.
  fs::path uploads() const { return dir_.path() / "uploads"; }
  // The folder name is the project id that appears in the log texts and as env_name in the backend
  // calls, so a project made as project("empty") is activated as "empty".
  fs::path project(const std::string& id) const { return uploads() / id; }
  testing::FakeInstallation installation() const {
    // All three folders the installation reports are the temporary folder, so uploads/ and
    // environments/ both sit under it; a test that needs a failing lookup builds its own
    // FakeInstallation instead.
    return testing::FakeInstallation(dir_.path(), dir_.path(), dir_.path());
  }

  // The payloads of the events whose name begins with `prefix`, in order.
  std::vector<std::pair<std::string, std::string>> events(std::string_view prefix) const {
    // Collects in emission order; rfind with position 0 is a starts-with test, so "migration:"
    // matches "migration:project-venvs-started" but not a name that only contains it later.
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : app_.emitted()) {
      // Payloads are read as strings; every migration event checked here carries its display text.
      if (e.event.rfind(prefix, 0) == 0) out.emplace_back(e.event, e.payload.get<std::string>());
    }
    return out;
  }

  std::vector<std::string> activated() const {
    // Names of every ActivateProject call in call order, refused ones included: with one refused
    // activation out of three, all three names still appear.
    std::vector<std::string> out;
    // Callers sort the result, since the order follows the folder listing, which is not fixed.
    for (const auto& call : backend_.calls()) {
      if (call.method == "ActivateProject") out.push_back(call.env_name);
    }
    return out;
  }

  TempDir dir_;
  testing::FakeAppHandle app_;
  testing::FakeProjectBackend backend_;
  corvane::log::CapturingLogger* log_ = nullptr;
};

TEST_F(Migrations, WithoutUploadsNothingHappens) {
  // With no uploads folder each migration returns success, not an error, and touches nothing.
  ASSERT_TRUE(migrate_project_venvs(app_, installation(), backend_));
  ASSERT_TRUE(migrate_project_dependencies(app_, installation(), backend_));
  ASSERT_TRUE(migrate_hot_reload(app_, installation()));
  ASSERT_TRUE(migrate_tessal_packages(app_, installation(), backend_));
  EXPECT_TRUE(app_.emitted().empty());
  EXPECT_TRUE(backend_.calls().empty());
  // The quoted path is the uploads folder under the installation's data folder.
  EXPECT_TRUE(log_->contains("Projects folder does not exist yet: \"" + uploads().string() + "\""));
  // The dependency migration also looks at the environments folder, so its absence is logged
  // separately.
  EXPECT_TRUE(log_->contains("Folder does not exist yet: \"" + (dir_.path() / "environments").string() + "\""));
  EXPECT_TRUE(log_->contains("No projects found for Tessal/Quillon version migration"));

  // The first folder lookup fails; the venv migration hands that error back unchanged instead of
  // treating the projects folder as missing.
  testing::FakeInstallation unknown(corvane::err(std::string("no app data")), dir_.path(), dir_.path());
  auto failed = migrate_project_venvs(app_, unknown, backend_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no app data");
}

TEST_F(Migrations, EnvironmentsOfProjectsWithoutOne) {
  // "ready" has both pyproject.toml and .venv, the only project left alone; lacking either one, as
  // in "no-pyproject", "no-venv" and "empty", gets an environment set up.
  write_file(project("ready") / "pyproject.toml", kPyproject);
  fs::create_directories(project("ready") / ".venv");
  fs::create_directories(project("no-pyproject") / ".venv");
  write_file(project("no-venv") / "pyproject.toml", kPyproject);
  fs::create_directories(project("empty"));
  write_file(uploads() / "stray.txt", "not a project");
  // The backend refuses only the first activation, so whichever project comes first fails and the
  // other two succeed: 2 succeeded, 1 failed.
  backend_.fail_first_activations = 1;

  ASSERT_TRUE(migrate_project_venvs(app_, installation(), backend_));
  auto chosen = activated();
  // Sorted because the activation order follows the folder listing.
  std::sort(chosen.begin(), chosen.end());
  EXPECT_EQ(chosen, (std::vector<std::string>{"empty", "no-pyproject", "no-venv"}));
  // The count shown is the successes so far plus one, so a failure repeats it.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"migration:project-venvs-started", "Setting up 3 project environments..."},
      {"migration:project-venv-progress", "Setting up project environment (1 of 3)..."},
      {"migration:project-venv-progress", "Setting up project environment (1 of 3)..."},
      {"migration:project-venv-progress", "Setting up project environment (2 of 3)..."},
      {"migration:project-venv-complete", "2 of 3 project environments ready"},
  };
  // Only migration events are compared, so any other events emitted along the way do not affect
  // the check.
  EXPECT_EQ(events("migration:"), expected);
  // The log line counts successes and failures separately, unlike the completion text.
  EXPECT_TRUE(log_->contains("Project venv migration complete: 2 succeeded, 1 failed"));
  // Migration events reach the web view only.
  EXPECT_FALSE(LATEST_APP_EVENT().get().has_value());
}

TEST_F(Migrations, CompletionTexts) {
  // One completion text per migration kind and pair of counts.
  struct Case {
    Migration migration;
    size_t succeeded;
    size_t failed;
    const char* text;
  };
  // The texts follow one rule: a single success alone gives the singular sentence, several
  // successes alone give the count, no successes give the failure sentence, and a mix gives
  // "successes of total", as 1 and 2 giving "1 of 3".
  const std::vector<Case> cases = {
      {Migration::Environments, 1, 0, "Project environment ready"},
      {Migration::Environments, 4, 0, "4 project environments ready"},
      {Migration::Environments, 0, 2, "Failed to set up project environments"},
      {Migration::Dependencies, 1, 0, "Project dependencies updated"},
      {Migration::Dependencies, 2, 0, "2 project dependencies updated"},
      {Migration::Dependencies, 0, 1, "Failed to update project dependencies"},
      {Migration::Dependencies, 1, 2, "1 of 3 project dependencies updated"},
      {Migration::HotReload, 1, 0, "Project configuration updated"},
      {Migration::HotReload, 3, 0, "3 project configurations updated"},
      {Migration::HotReload, 0, 1, "Failed to update project configurations"},
      {Migration::HotReload, 2, 1, "2 of 3 project configurations updated"},
  };
  // completion_text depends only on its three arguments, so no fixture state is involved.
  for (const auto& c : cases) EXPECT_EQ(completion_text(c.migration, c.succeeded, c.failed), c.text);
}

TEST_F(Migrations, PackageNamesAndMissingSpecs) {
  // The name ends at the first version operator; "pyarrow>=19.0.0,<20.0.0" gives "pyarrow".
  EXPECT_EQ(package_name("pyarrow>=19.0.0,<20.0.0"), "pyarrow");
  // Leading blanks are dropped and the name also ends at a blank, so " pandas >= 2.0" gives
  // "pandas".
  EXPECT_EQ(package_name(" pandas >= 2.0"), "pandas");
  EXPECT_EQ(package_name("tessal~=4.0.0"), "tessal");
  EXPECT_EQ(package_name("iniconfig"), "iniconfig");
  // The != operator ends the name too.
  EXPECT_EQ(package_name("x!=1"), "x");
  // 19 required packages; with pandas and numpy present, 17 specs are missing.
  EXPECT_EQ(required_package_names().size(), 19u);
  const auto missing = missing_dependency_specs(required_package_names(), {"pandas", "numpy"});
  EXPECT_EQ(missing.size(), 17u);
  // The missing specs come back sorted, which gives the order they are written in.
  EXPECT_TRUE(std::is_sorted(missing.begin(), missing.end()));
  // Nothing is missing when every required name is present.
  EXPECT_TRUE(missing_dependency_specs(required_package_names(), required_package_names()).empty());
}

TEST_F(Migrations, DependenciesAddedSortedAndSynced) {
  // A user comment and an extra entry, zeta==1, that the rewrite must keep in the array.
  write_file(project("pandas-only") / "pyproject.toml",
             "# the user's comment\n[project]\nname = \"a\"\ndependencies = [\"pandas>=2.2.3\", \"zeta==1\"]\n");
  ::chmod((project("pandas-only") / "pyproject.toml").c_str(), 0640);
  // A project listing every default spec; the trailing comma before ] is still valid TOML.
  std::string all = "[project]\nname = \"b\"\ndependencies = [";
  for (auto spec : DEFAULT_PROJECT_DEPENDENCIES) all += "\"" + std::string(spec) + "\", ";
  all += "]\n";
  // Another version constraint still counts as present.
  size_t at = all.find("pandas>=2.2.3");
  all.replace(at, 13, "pandas >= 2.0");
  write_file(project("complete") / "pyproject.toml", all);
  // [project] without a dependencies key: the migration creates the array.
  write_file(project("no-deps-key") / "pyproject.toml", "[project]\nname = \"c\"\n");
  // No [project] table: there is no list to add to, so the file stays as it is.
  const std::string no_table = "[tool.other]\nx = 1\n";
  write_file(project("no-project-table") / "pyproject.toml", no_table);
  // dependencies is a string, not an array: also left alone.
  const std::string not_array = "[project]\ndependencies = \"pandas\"\n";
  write_file(project("deps-not-array") / "pyproject.toml", not_array);
  // An unterminated table header, so parsing fails and only a log line results.
  write_file(project("unparsable") / "pyproject.toml", "[project\n");
  // A project folder without pyproject.toml is skipped with a log line.
  fs::create_directories(project("no-file"));
  // The rewrite of no-deps-key still happens; only its activation is refused, so it counts as a
  // failure and the completion text reads "1 of 2".
  backend_.failing = {"no-deps-key"};

  // One bad project does not fail the whole migration.
  ASSERT_TRUE(migrate_project_dependencies(app_, installation(), backend_));

  // Only rewritten projects are activated: "complete" and the skipped or unparsable ones get no
  // call.
  auto chosen = activated();
  std::sort(chosen.begin(), chosen.end());
  EXPECT_EQ(chosen, (std::vector<std::string>{"no-deps-key", "pandas-only"}));
  const std::string rewritten = read_file(project("pandas-only") / "pyproject.toml");
  auto declared = read_dependency_names(rewritten);
  ASSERT_TRUE(declared);
  // 19 required names plus the user's zeta; pandas is already one of the 19.
  EXPECT_EQ(declared->names.size(), 20u);
  // Byte order over the whole array, the user's extra entry included.
  const auto pos = [&](const char* spec) { return rewritten.find(std::string("\"") + spec + "\""); };
  // The whole array is sorted byte-wise, so zeta==1, the user's own, ends up last.
  EXPECT_LT(pos("flask-caching>=2.3.1"), pos("gunicorn>=23.0.0"));
  EXPECT_LT(pos("gunicorn>=23.0.0"), pos("numpy>=1.23.0"));
  EXPECT_LT(pos("numpy>=1.23.0"), pos("pandas>=2.2.3"));
  EXPECT_LT(pos("pandas>=2.2.3"), pos("zeta==1"));
  // The file is written out from its parsed form, so comments do not survive.
  EXPECT_EQ(rewritten.find("# the user's comment"), std::string::npos);
  // The rewritten file keeps the user's 0640 mode rather than a new file's default.
  struct stat info {};
  ASSERT_EQ(::stat((project("pandas-only") / "pyproject.toml").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  // Only pyproject.toml remains in the folder: the rewrite's temporary file was renamed or
  // removed.
  EXPECT_EQ(std::distance(fs::directory_iterator(project("pandas-only")), fs::directory_iterator()), 1)
      << "a temporary file was left behind";

  // A file without a list to add to is left exactly as it was.
  EXPECT_EQ(read_file(project("no-project-table") / "pyproject.toml"), no_table);
  // Neither file without a list is rewritten in any way.
  EXPECT_EQ(read_file(project("deps-not-array") / "pyproject.toml"), not_array);
  // The no-table case is logged; the string case is checked only through its unchanged text.
  EXPECT_TRUE(log_->contains("Project no-project-table has no [project] dependency list"));
  // The array is created where [project] lacks it.
  auto added = read_dependency_names(read_file(project("no-deps-key") / "pyproject.toml"));
  ASSERT_TRUE(added);
  EXPECT_EQ(added->names.size(), 19u);

  EXPECT_TRUE(log_->contains("Project complete has all required dependencies"));
  // The parser's own message follows the colon, so only the prefix is checked.
  EXPECT_TRUE(log_->contains("Failed to parse pyproject.toml for project unparsable: "));
  EXPECT_TRUE(log_->contains("Project no-file has no pyproject.toml, skipping dependency migration"));
  // The ✗ mark opens the failure line.
  EXPECT_TRUE(log_->contains("\u2717 Failed to sync dependencies for project no-deps-key: activation refused"));
  // Four events: started, one progress per updated project, and the completion.
  const auto sent = events("migration:");
  ASSERT_EQ(sent.size(), 4u);
  // The count covers only projects that needed an update, here pandas-only and no-deps-key.
  EXPECT_EQ(sent[0].second, "Updating 2 project dependencies...");
  EXPECT_EQ(sent[3].second, "1 of 2 project dependencies updated");

  // A second start finds nothing left to do for the updated project.
  backend_.failing.clear();
  // A fresh handle keeps the second run's events apart; the log still holds both runs.
  testing::FakeAppHandle again;
  ASSERT_TRUE(migrate_project_dependencies(again, installation(), backend_));
  // The rewritten file now lists every required name, so it is reported complete.
  EXPECT_TRUE(log_->contains("Project pandas-only has all required dependencies"));
}

TEST_F(Migrations, HotReloadRunBlock) {
  // The known run block sits indented under the usual main guard.
  const std::string head = "import os\n\nif __name__ == \"__main__\":\n    ";
  // Two copies of the old block: each is replaced, and the file counts once.
  write_file(project("twice") / "app.py",
             head + std::string(OLD_RUN_BLOCK) + "\n    " + std::string(OLD_RUN_BLOCK) + "\n");
  // WERKZEUG_RELOADER_TYPE used outside the known block: the file is left byte for byte and the
  // reason logged.
  const std::string own_use = "import os\nos.environ[\"WERKZEUG_RELOADER_TYPE\"] = \"watchdog\"\napp.run()\n";
  write_file(project("own-use") / "app.py", own_use);
  // Already holding the new block, so not counted as needing migration.
  write_file(project("current") / "app.py", head + std::string(NEW_RUN_BLOCK) + "\n");
  // A project without app.py is skipped without a log line or event.
  fs::create_directories(project("no-app"));

  ASSERT_TRUE(migrate_hot_reload(app_, installation()));
  EXPECT_EQ(read_file(project("twice") / "app.py"),
            head + std::string(NEW_RUN_BLOCK) + "\n    " + std::string(NEW_RUN_BLOCK) + "\n");
  EXPECT_NE(NEW_RUN_BLOCK.find("host=os.getenv(\"HOST\", \"127.0.0.1\")"), std::string_view::npos);
  EXPECT_EQ(read_file(project("own-use") / "app.py"), own_use);
  EXPECT_TRUE(log_->contains("Project own-use mentions WERKZEUG_RELOADER_TYPE outside the known run block"));
  // Only "twice" needed a change, so the singular texts with 1 of 1 are expected.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"migration:hot-reload-started", "Updating 1 project configuration..."},
      {"migration:hot-reload-progress", "Updating project configuration (1 of 1)..."},
      {"migration:hot-reload-complete", "Project configuration updated"},
  };
  EXPECT_EQ(events("migration:"), expected);

  // The second run finds nothing to change, emits no event at all, not even a start, and only
  // logs.
  testing::FakeAppHandle again;
  ASSERT_TRUE(migrate_hot_reload(again, installation()));
  EXPECT_TRUE(again.emitted().empty());
  EXPECT_TRUE(log_->contains("No projects need hot reload migration"));
}

// A project's files may be the user's own, linked into the project: the
// links stay links, and the files they point to are the ones migrated, with
// every other value as it was.
TEST_F(Migrations, LinkedProjectFilesAreMigratedWhereTheyPoint) {
  // A folder outside uploads holding the real files, reached only through links.
  const fs::path own = dir_.path() / "own";
  // The description escapes two newlines in TOML; after the rewrite its value must still be two
  // newline characters followed by Hello.
  const std::string pyproject = "[project]\nname = \"mine\"\ndescription = \"\\n\\nHello\"\n"
                                "dependencies = [\"pandas>=2.2.3\"]\n";
  write_file(own / "pyproject.toml", pyproject);
  write_file(own / "app.py", "if __name__ == \"__main__\":\n    " + std::string(OLD_RUN_BLOCK) + "\n");
  fs::create_directories(project("linked"));
  // A relative link resolves against the link's own folder: uploads/linked/../../own leads to the
  // temporary folder's own/.
  fs::create_symlink("../../own/pyproject.toml", project("linked") / "pyproject.toml");
  // An absolute link, so both kinds of link are covered.
  fs::create_symlink(own / "app.py", project("linked") / "app.py");

  ASSERT_TRUE(migrate_project_dependencies(app_, installation(), backend_));
  ASSERT_TRUE(migrate_hot_reload(app_, installation()));

  // The links are still links afterwards and read through to the rewritten files.
  for (const char* name : {"pyproject.toml", "app.py"}) {
    EXPECT_TRUE(fs::is_symlink(project("linked") / name)) << name;
    EXPECT_EQ(read_file(project("linked") / name), read_file(own / name)) << name;
  }
  EXPECT_EQ(read_file(own / "app.py"), "if __name__ == \"__main__\":\n    " + std::string(NEW_RUN_BLOCK) + "\n");
  auto declared = read_dependency_names(read_file(own / "pyproject.toml"));
  ASSERT_TRUE(declared);
  // 19 names: pandas was already listed, so the 18 others were added.
  EXPECT_EQ(declared->names.size(), 19u);
  auto document = corvane::env::parse_pyproject_text(read_file(own / "pyproject.toml"));
  ASSERT_TRUE(document);
  EXPECT_EQ((*document)["project"]["description"].value<std::string>(), "\n\nHello");
  // own/ holds exactly its two files, so no temporary file was left beside either target.
  EXPECT_EQ(std::distance(fs::directory_iterator(own), fs::directory_iterator()), 2) << "a temporary file was left";
}

// One project file nested past what the parser's stack holds is skipped
// with its reason; the start goes on with the other projects.
TEST_F(Migrations, AProjectFileNestedTooDeepIsSkipped) {
  // "[project" is level 1 and each ".a" adds a level, 200000 in all; level n starts at column
  // 2n+6, so level 257, the first past 256, is at column 520, as the expected message says.
  std::string deep = "[project." + std::string("a");
  for (int i = 1; i < 200000; ++i) deep += ".a";
  write_file(project("deep") / "pyproject.toml", deep + "]\n");
  write_file(project("plain") / "pyproject.toml", kPyproject);

  // The parse failure is logged for that project alone and the migration still succeeds.
  ASSERT_TRUE(migrate_project_dependencies(app_, installation(), backend_));
  EXPECT_TRUE(log_->contains("Failed to parse pyproject.toml for project deep: keys and values nested more than "
                             "256 levels deep at line 1, column 520"));
  // The deep project is never activated; plain is the only one.
  EXPECT_EQ(activated(), std::vector<std::string>{"plain"});
}

// One project per hostile kind in place of app.py: the start neither waits
// on a pipe nor reads an endless device; what is no readable file is skipped
// with its reason, a file the user made read-only is not rewritten (the
// overwrite's own failure and warning), and a writable file in a read-only
// folder or behind a link to a long name is migrated.
TEST_F(Migrations, EveryHostileKindInPlaceOfAppPy) {
  using corvane::testing::Hostile;
  // Each project starts with the old block, and a migrated one ends with the new block in its
  // place.
  const std::string old_app = "if __name__ == \"__main__\":\n    " + std::string(OLD_RUN_BLOCK) + "\n";
  const std::string new_app = "if __name__ == \"__main__\":\n    " + std::string(NEW_RUN_BLOCK) + "\n";
  struct Expected {
    Hostile kind;
    // Logged texts name the project by the kind's number.
    std::string logged;  // for project <kind>; empty: migrated
  };
  // Listed in enum order, matching the project folders named by each kind's number, 0 to 8.
  const std::vector<Expected> table = {
      {Hostile::Fifo, "Failed to read app.py for project 0: not a regular file: a named pipe"},
      {Hostile::LinkToDevZero, "Failed to read app.py for project 1: not a regular file: a character device"},
      {Hostile::Directory, "Failed to read app.py for project 2: Is a directory (os error 21)"},
      {Hostile::Socket, "Failed to read app.py for project 3: not a regular file: a socket"},
      {Hostile::DanglingLink, ""},  // no app.py: nothing to do, nothing said
      {Hostile::OverBound, "Failed to read app.py for project 5: File too large (os error 27)"},
      {Hostile::ReadOnlyFile, "\u2717 Failed to write app.py for project 6: Permission denied (os error 13)"},
      {Hostile::ReadOnlyFolder, ""},
      {Hostile::LongNamedLinkTarget, ""},
  };
  // Each kind gets its own project folder named by its enum number, with the old text and the
  // app.py size bound passed to the placement.
  std::vector<std::unique_ptr<corvane::testing::HostilePlacement>> placed;
  for (const auto& [kind, name] : corvane::testing::hostile_kinds()) {
    placed.push_back(std::make_unique<corvane::testing::HostilePlacement>(
        kind, project(std::to_string(static_cast<int>(kind))) / "app.py", old_app, kMaxAppPyBytes));
  }
  // A pipe or an endless device would otherwise block the migration, so the run must come back
  // within the limit.
  corvane::testing::expect_returns_within(
      [&] {
        corvane::testing::WithoutFileOverrides as_the_user;
        ASSERT_TRUE(migrate_hot_reload(app_, installation()));
      },
      "the hot reload migration");
  // Kinds without a readable file are checked only by their log line; the rest by the text their
  // target ends with.
  for (const auto& expected : table) {
    const auto& file = *placed[static_cast<int>(expected.kind)];
    if (!expected.logged.empty()) {
      EXPECT_TRUE(log_->contains(expected.logged)) << expected.logged;
    }
    if (!corvane::testing::holds_no_readable_file(expected.kind)) {
      // Empty expected text means migrated, so the target holds the new app; a logged failure
      // leaves the old app.
      EXPECT_EQ(read_file(file.target()), expected.logged.empty() ? new_app : old_app) << file.path();
    }
  }
  // The failed write leaves the user's read-only mode as it was.
  EXPECT_EQ(placed[static_cast<int>(Hostile::ReadOnlyFile)]->mode(), 0444u);
  // Three projects held something to migrate: the read-only file, which failed, and the two
  // migrated ones; read failures are not counted.
  const auto sent = events("migration:hot-reload-complete");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].second, "2 of 3 project configurations updated");
}

// A project folder the user made read-only, on a disk that is full: the new
// app.py, longer than the old, cannot be written in place. The start says so
// and leaves the old text, so that a later start with room migrates it; a
// file cut at the disk's end would hold neither block, and no start would
// ever touch it again.
TEST_F(Migrations, AFullDiskLeavesAppPyInAReadOnlyFolderForALaterStart) {
  // A private mount namespace keeps the tmpfs mount out of the rest of the system; without
  // permission for it the test is skipped.
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    GTEST_SKIP() << "no mount namespace of its own: " << std::strerror(errno);
  }
  fs::create_directories(uploads());
  // One page of room, which the old app.py fills; the new one needs two.
  ASSERT_EQ(::mount("tmpfs", uploads().c_str(), "tmpfs", 0, "size=4096,mode=0755"), 0) << std::strerror(errno);
  // Padding goes at the front until the text stays within 4000 bytes, so the old file fits the
  // 4096-byte tmpfs.
  std::string old_app = "if __name__ == \"__main__\":\n    " + std::string(OLD_RUN_BLOCK) + "\n";
  const std::string padding = "# the user's own code\n";
  while (old_app.size() + padding.size() <= 4000) old_app = padding + old_app;
  // The new text keeps everything before the old block and replaces the block, which makes it
  // longer than the single page.
  const std::string new_app = old_app.substr(0, old_app.find(OLD_RUN_BLOCK)) + std::string(NEW_RUN_BLOCK) + "\n";
  ASSERT_GT(new_app.size(), 4096u);
  // The old file takes up the only page, so there is no room to write the longer text at all.
  write_file(project("p") / "app.py", old_app);
  ::chmod(project("p").c_str(), 0555);
  {
    corvane::testing::WithoutFileOverrides as_the_user;
    // Write failures do not fail the migration; they are logged and counted.
    ASSERT_TRUE(migrate_hot_reload(app_, installation()));
  }
  EXPECT_TRUE(log_->contains("\u2717 Failed to write app.py for project p: No space left on device (os error 28)"));
  // The old text is left whole, so a later start still finds the old block.
  EXPECT_EQ(read_file(project("p") / "app.py"), old_app);

  // Remounting at 64 KiB gives the second run room for the new file.
  ASSERT_EQ(::mount("tmpfs", uploads().c_str(), "tmpfs", MS_REMOUNT, "size=65536"), 0) << std::strerror(errno);
  {
    corvane::testing::WithoutFileOverrides as_the_user;
    ASSERT_TRUE(migrate_hot_reload(app_, installation()));
  }
  // With room, the same folder and file are migrated on the next start.
  EXPECT_EQ(read_file(project("p") / "app.py"), new_app);
  // One completion event per run: the failure, then the success.
  const auto sent = events("migration:hot-reload-complete");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].second, "Failed to update project configurations");
  EXPECT_EQ(sent[1].second, "Project configuration updated");
  ::chmod(project("p").c_str(), 0755);
  // The chmod before this restores write access so the temporary folder can be removed after
  // unmounting.
  EXPECT_EQ(::umount(uploads().c_str()), 0) << std::strerror(errno);
}

// The same for pyproject.toml and the dependency migration: the update's
// failure for a read-only file, and no activation without an update.
TEST_F(Migrations, EveryHostileKindInPlaceOfPyproject) {
  using corvane::testing::Hostile;
  struct Expected {
    Hostile kind;
    std::string logged;
  };
  // A dangling link counts as no pyproject.toml; the read-only folder and long-named link target
  // are synced.
  const std::vector<Expected> table = {
      {Hostile::Fifo, "Failed to read pyproject.toml for project 0: not a regular file: a named pipe"},
      {Hostile::LinkToDevZero, "Failed to read pyproject.toml for project 1: not a regular file: a character device"},
      {Hostile::Directory, "Failed to read pyproject.toml for project 2: Is a directory (os error 21)"},
      {Hostile::Socket, "Failed to read pyproject.toml for project 3: not a regular file: a socket"},
      {Hostile::DanglingLink, "Project 4 has no pyproject.toml, skipping dependency migration"},
      {Hostile::OverBound, "Failed to read pyproject.toml for project 5: File too large (os error 27)"},
      {Hostile::ReadOnlyFile,
       "\u2717 Failed to update pyproject.toml for project 6: Permission denied (os error 13)"},
      {Hostile::ReadOnlyFolder, "\u2713 Successfully synced dependencies for project: 7"},
      {Hostile::LongNamedLinkTarget, "\u2713 Successfully synced dependencies for project: 8"},
  };
  // Each placement holds the minimal pyproject and is bounded by the pyproject size limit.
  std::vector<std::unique_ptr<corvane::testing::HostilePlacement>> placed;
  for (const auto& [kind, name] : corvane::testing::hostile_kinds()) {
    placed.push_back(std::make_unique<corvane::testing::HostilePlacement>(
        kind, project(std::to_string(static_cast<int>(kind))) / "pyproject.toml", kPyproject,
        corvane::env::kMaxPyprojectBytes));
  }
  // Guards against hanging on a pipe or reading an endless device.
  corvane::testing::expect_returns_within(
      [&] {
        corvane::testing::WithoutFileOverrides as_the_user;
        ASSERT_TRUE(migrate_project_dependencies(app_, installation(), backend_));
      },
      "the dependency migration");
  // Every kind is checked by its log line.
  for (const auto& expected : table) EXPECT_TRUE(log_->contains(expected.logged)) << expected.logged;
  // The refused update leaves the read-only file's text untouched.
  EXPECT_EQ(read_file(placed[static_cast<int>(Hostile::ReadOnlyFile)]->target()), kPyproject);
  for (Hostile migrated : {Hostile::ReadOnlyFolder, Hostile::LongNamedLinkTarget}) {
    auto declared = read_dependency_names(read_file(placed[static_cast<int>(migrated)]->target()));
    ASSERT_TRUE(declared);
    // The two writable kinds gain all 19 required names.
    EXPECT_EQ(declared->names.size(), 19u);
  }
  auto chosen = activated();
  std::sort(chosen.begin(), chosen.end());
  // Only projects whose file was updated are activated, so the read-only file's project gets none.
  EXPECT_EQ(chosen, (std::vector<std::string>{"7", "8"}));
}

// A start killed while it rewrote a project's file left its temporary file
// in the user's folder (under the name of this version or of an earlier
// one); the next start takes those away, and never a live writer's.
TEST_F(Migrations, TheNextStartRemovesWhatAKilledStartLeft) {
  // The leftovers belong to a process that has ended, so no live writer owns them.
  const pid_t dead = corvane::testing::pid_of_ended_process();
  const std::string hex = "0123456789abcdef";
  // One name in the current temporary-name format and three older forms of the file name followed
  // by pid, counter and hex.
  const std::vector<std::string> leftovers = {
      corvane::files::temporary_name(dead, 0, 0, 42),
      "app.py.tmp-" + std::to_string(dead) + "-0-" + hex,
      "pyproject.toml.tmp-" + std::to_string(dead) + "-1-" + hex,
      ".corvane-metadata.new-" + std::to_string(dead) + "-0-" + hex,
  };
  // The leftovers must be removed regardless of what they hold.
  for (const auto& name : leftovers) write_file(project("p") / name, "half a file");
  // A name made for this running process: its writer is alive, so the cleanup must keep it.
  const std::string live = fs::path(corvane::files::temporary_path_in(project("p").string())).filename();
  write_file(project("p") / live, "being written");
  // An app.py without the run block, so the run removes leftovers but migrates nothing.
  write_file(project("p") / "app.py", "print('mine')\n");

  // The cleanup runs even though no project needs migrating.
  ASSERT_TRUE(migrate_hot_reload(app_, installation()));
  for (const auto& name : leftovers) EXPECT_FALSE(fs::exists(project("p") / name)) << name;
  EXPECT_EQ(read_file(project("p") / live), "being written");
  EXPECT_EQ(read_file(project("p") / "app.py"), "print('mine')\n");
}

TEST_F(Migrations, TessalPinsRewrittenWhereTheyDiffer) {
  // The pins by package name that the rewrite applies.
  const std::map<std::string, std::string> pins = {
      {"tessal", "tessal~=4.0.0"}, {"tessal-design-kit", "tessal-design-kit==3.0.0"}};
  struct Case {
    const char* name;
    std::string listed;
    std::optional<std::vector<std::string>> sent;
  };
  // nullopt means nothing differs and nothing is sent; otherwise every non-blank line, trimmed, is
  // sent with tracked packages replaced by their pins.
  const std::vector<Case> cases = {
      {"older pin", "pandas>=2\ntessal~=3.1.0\nnumpy", std::vector<std::string>{"pandas>=2", "tessal~=4.0.0", "numpy"}},
      {"same pin with blanks", "tessal ~= 4.0.0", std::vector<std::string>{"tessal~=4.0.0"}},
      {"already pinned", "tessal~=4.0.0\ntessal-design-kit==3.0.0", std::nullopt},
      {"none tracked", "pandas\nnumpy", std::nullopt},
      {"blank lines dropped when changed", "  pandas  \n\n tessal==1\n", std::vector<std::string>{"pandas", "tessal~=4.0.0"}},
      {"blank lines alone change nothing", "pandas\n\n  tessal~=4.0.0  \n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(repinned_lines(c.listed, pins), c.sent) << c.name;
}

TEST_F(Migrations, TessalMigrationCoversProjectsAndInternalEnvironments) {
  write_file(project("old") / "pyproject.toml", kPyproject);
  write_file(project("pinned") / "pyproject.toml", kPyproject);
  write_file(project("unknown") / "pyproject.toml", kPyproject);
  fs::create_directories(project("no-pyproject"));
  // An internal environment outside uploads is covered alongside the projects.
  write_file(dir_.path() / "environments" / "application_backend" / "pyproject.toml", kPyproject);
  // The backend's listed dependencies per environment; old's tessal-embedded==2.0.0 is moved to
  // 3.0.1, which pinned already has.
  backend_.dependencies = {
      {"old", "tessal~=3.0.0\ntessal-embedded==2.0.0"},
      {"pinned", "tessal~=4.0.0\ntessal-design-kit==3.0.0\ntessal-embedded==3.0.1"},
      {"application_backend", "tessal-design-kit==2.9.0"},
  };
  // Listing dependencies for "unknown" fails, which is logged without stopping the others.
  backend_.failing = {"unknown"};

  ASSERT_TRUE(migrate_tessal_packages(app_, installation(), backend_));
  std::map<std::string, std::vector<std::string>> updates;
  for (const auto& call : backend_.calls()) {
    // Updates are keyed by environment name; only environments whose lines changed get a call.
    if (call.method == "UpdateDependenciesNoSync") updates[call.env_name] = call.lines;
  }
  const std::map<std::string, std::vector<std::string>> expected = {
      {"old", {"tessal~=4.0.0", "tessal-embedded==3.0.1"}},
      {"application_backend", {"tessal-design-kit==3.0.0"}},
  };
  // "pinned" already matches every pin, so no update is sent for it.
  EXPECT_EQ(updates, expected);
  const auto sent = events("migration:");
  // Six events: the start, four per-project progress events and the completion.
  ASSERT_EQ(sent.size(), 6u);
  EXPECT_EQ(sent[0].second, "Checking projects for Tessal version updates...");
  EXPECT_EQ(sent[4].second, "Checking project 4 of 4");
  // Two environments got new pins: old and application_backend.
  EXPECT_EQ(sent[5].second, "Updated Tessal/Quillon versions for 2 projects");
  EXPECT_TRUE(log_->contains("Failed to list dependencies for project unknown: "));
}

}  // namespace
}  // namespace velmora_studio_lib::startup
