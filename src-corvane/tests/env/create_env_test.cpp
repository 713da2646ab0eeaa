// Environment creation: template, uv steps, the record, resuming.
#include "env/create_env.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <toml++/toml.h>

#include "common/hostile_files.hpp"
#include "fs/temporary_files.hpp"
#include "metadata/store.hpp"
#include "support/faulty_fs.hpp"
#include "support/sandbox.hpp"
#include "support/stopped_writer.hpp"
#include "support/test_support.hpp"
#include "util/global_state.hpp"
#include "util/logging.hpp"
#include "process/process.hpp"

namespace corvane::env {
namespace {

namespace fs = std::filesystem;
using corvane::testing::read_file;
using corvane::testing::Sandbox;
using corvane::testing::write_file;
using metadata::EnvType;
using metadata::Service;
using metadata::ServiceType;
using nlohmann::json;

// The whole text is compared, so any change to a pin, the order of the dependencies, indentation
// or blank lines fails here; the folder's backslashes come out as forward slashes in find-links.
TEST(PyprojectTemplate, IsByteExact) {
  const std::string expected =
      "[project]\n"
      "name = \"velmora-studio-project\"\n"
      "version = \"0.1.0\"\n"
      "description = \"Velmora Studio generated project\"\n"
      "requires-python = \">=3.13.11\"\n"
      "dependencies = [\n"
      "    \"tessal-design-kit==3.0.0\",\n"
      "    \"tessal-embedded==3.0.1\",\n"
      "    \"velmora>=6.5.0\",\n"
      "    \"tessal~=4.0.0\",\n"
      "    \"tessal-ag-grid>=32.3.1\",\n"
      "    \"gunicorn>=23.0.0\",\n"
      "    \"waitress==3.0.2\",\n"
      "    \"pandas>=2.2.3\",\n"
      "    \"numpy>=1.23.0\",\n"
      "    \"pyarrow>=19.0.0,<20.0.0\",\n"
      "    \"openpyxl>=3.0.0\",\n"
      "    \"statsmodels>=0.14.0\",\n"
      "    \"flask-caching>=2.3.1\",\n"
      "    \"opentelemetry-api>=1.20.0\",\n"
      "    \"opentelemetry-sdk>=1.20.0\",\n"
      "    \"opentelemetry-exporter-otlp-proto-http>=1.20.0\",\n"
      "    \"pytz>=2025.2\",\n"
      "    \"tzcron>=1.0.0\",\n"
      "    \"setuptools>=82.0.0\"\n"
      "]\n"
      "\n"
      "[tool.uv]\n"
      "find-links = [\"C:/app/res/resources\"]\n";
  EXPECT_EQ(pyproject_template("C:\\app\\res/resources"), expected);
  // Only the ending is checked for this folder: the tool.uv section is still written, but its
  // find-links entry is an empty string.
  EXPECT_TRUE(pyproject_template("\xff/resources").ends_with("\n[tool.uv]\nfind-links = [\"\"]\n"));
}

// Each folder goes through the template and back through toml++, so spaces, double quotes, tabs
// and line feeds must be escaped into a TOML string that decodes to the same text; only
// backslashes change, into forward slashes.
TEST(PyprojectTemplate, FindLinksParsesBackToTheFolder) {
  struct Case {
    std::string folder;
    std::string expected;
  };
  const Case cases[] = {
      {"/Applications/My App.app/Contents/Resources/resources", "/Applications/My App.app/Contents/Resources/resources"},
      {"C:\\app\\res\\resources", "C:/app/res/resources"},
      {"/Apps/The \"Best\" App/resources", "/Apps/The \"Best\" App/resources"},
      {"/Apps/tab\there\nline/resources", "/Apps/tab\there\nline/resources"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    toml::table document;
    // A template that does not parse fails this case with the parser's description instead of
    // throwing out of the loop.
    try {
      document = toml::parse(pyproject_template(c.folder));
    } catch (const toml::parse_error& e) {
      FAIL() << e.description();
    }
    // A missing level along the chain gives an empty view, so as_array yields null and the
    // assertion below fails cleanly; exactly one entry is expected.
    const auto* links = document["tool"]["uv"]["find-links"].as_array();
    ASSERT_TRUE(links && links->size() == 1);
    EXPECT_EQ(links->get(0)->value_or(std::string()), c.expected);
  }
}

// HOME is pointed at the parent of the sandbox's app data folder, and the metadata starts with no
// environments, so any record a test reads back was written by the code under test.
class CreateEnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = log::capture();
    setenv("HOME", sandbox_.app_data().parent_path().c_str(), 1);
    write_file(data() / ".corvane-metadata", R"({"corvane":{"pid":0,"ssl_strategy":"UvDefaultTls"},"environments":{}})");
  }

  fs::path data() const { return sandbox_.app_data(); }

  std::vector<std::string> subcommands() const {
    std::vector<std::string> out;
    // Keeps only the first argument of each recorded uv call, the subcommand, in call order.
    for (const auto& call : sandbox_.uv().calls()) out.push_back(call["argv"][0]);
    return out;
  }

  // Gives nullopt both for an absent name and for an unreadable store; the EXPECT_TRUE makes the
  // second case fail the test rather than pass as unrecorded.
  std::optional<metadata::EnvDetails> recorded(const std::string& name) {
    auto stored = metadata::read_env_data();
    EXPECT_TRUE(stored.ok());
    if (!stored.ok() || !stored->environments.count(name)) return std::nullopt;
    return stored->environments.at(name);
  }

  Sandbox sandbox_;
  log::CapturingLogger* log_ = nullptr;
};

TEST_F(CreateEnvTest, NewEnvironmentsByKind) {
  struct Case {
    const char* name;
    EnvType type;
    const char* parent;
    Service service;
  };
  // Each kind has its parent folder and one default service: Internal goes under environments with
  // a Server on src_backend, Project under uploads with Preview, DataView under environments with
  // None.
  const Case cases[] = {
      {"application_backend", EnvType::Internal, "environments",
       {ServiceType::Server, std::string("src_backend"), "server", std::nullopt, std::nullopt}},
      {"p-1", EnvType::Project, "uploads", {ServiceType::Preview, std::nullopt, "", std::nullopt, std::nullopt}},
      {"view", EnvType::DataView, "environments", {ServiceType::None, std::nullopt, "", std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The call log is removed before each case, so subcommands() and calls()[1] describe this
    // creation alone.
    fs::remove(sandbox_.uv().sidecar_dir() / "uv_calls.jsonl");
    auto created = create_env(c.name, c.type);
    ASSERT_TRUE(created.ok()) << created.error().to_string();
    const std::string dir = (data() / c.parent / c.name).string();
    const metadata::EnvDetails expected{dir, c.type, std::vector<Service>{c.service}};
    EXPECT_EQ(created->env_details, expected);
    EXPECT_EQ(recorded(c.name), expected);
    EXPECT_EQ(subcommands(), (std::vector<std::string>{"venv", "sync"}));
    EXPECT_EQ(sandbox_.uv().calls()[1]["argv"].back(), dir);
    EXPECT_EQ(read_file(fs::path(dir) / "pyproject.toml"),
              pyproject_template((sandbox_.resources() / "resources").string()));
  }
}

// The app data directory may be the folder the user stands in (no -d),
// which keeps its mode, open to others: the folders the environments and the
// projects' uploads go into are made the user's alone, whatever the umask.
// One that is there already is left as it is.
TEST_F(CreateEnvTest, TheFoldersOfEnvironmentsAreMadeTheUsersAlone) {
  // lstat does not follow a link; the mask keeps permissions with setuid, setgid and sticky, and a
  // path that cannot be read gives 0.
  const auto mode_of = [](const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
  };
  // App data becomes group-writable and setgid, and the umask lets group write through; on Linux a
  // new folder under a setgid one inherits that bit, so the exact 0700 below also shows it was
  // cleared.
  ASSERT_EQ(::chmod(data().c_str(), 02775), 0);
  const mode_t umask_before = ::umask(002);
  ASSERT_TRUE(create_env("application_backend", EnvType::Internal).ok());
  ASSERT_TRUE(create_env("p-1", EnvType::Project).ok());
  ::umask(umask_before);
  EXPECT_EQ(mode_of(data() / "environments"), 0700u);
  EXPECT_EQ(mode_of(data() / "uploads"), 0700u);
  // Only the folders beneath are tightened; app data keeps the mode set above.
  EXPECT_EQ(mode_of(data()), 02775u);

  // Made again by hand with 0750, uploads exists before the next creation, which must leave its
  // mode alone.
  fs::remove_all(data() / "uploads");
  fs::create_directories(data() / "uploads");
  ASSERT_EQ(::chmod((data() / "uploads").c_str(), 0750), 0);
  ASSERT_TRUE(create_env("p-2", EnvType::Project).ok());
  EXPECT_EQ(mode_of(data() / "uploads"), 0750u);
}

TEST_F(CreateEnvTest, ResumesWhatExists) {
  const fs::path dir = data() / "environments" / "e";
  // .venv without pyproject.toml: no venv run, the file is written before sync.
  fs::create_directories(dir / ".venv");
  // With .venv already there the venv step is skipped, so one sync call is all uv receives.
  ASSERT_TRUE(create_env("e", EnvType::Internal).ok());
  EXPECT_EQ(subcommands(), std::vector<std::string>{"sync"});
  EXPECT_TRUE(fs::exists(dir / "pyproject.toml"));

  // An edited pyproject.toml is left as it is.
  write_file(dir / "pyproject.toml", "[project]\nname = \"mine\"\n");
  // This creation finds a pyproject.toml that differs from the template and keeps it.
  ASSERT_TRUE(create_env("e", EnvType::Internal).ok());
  EXPECT_EQ(read_file(dir / "pyproject.toml"), "[project]\nname = \"mine\"\n");
}

// A template write that fails or is killed half-way leaves no cut file that
// later creations would take for the user's own and synchronise as it is:
// the next creation writes the whole template, and removes what a killed
// one left in the folder.
TEST_F(CreateEnvTest, TheTemplateIsWrittenWholeOrNotAtAll) {
  const fs::path dir = data() / "environments" / "e";
  const fs::path file = dir / "pyproject.toml";
  const std::string whole = pyproject_template((sandbox_.resources() / "resources").string());
  fs::create_directories(dir);
  const auto entries = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  };

  // Every write here fails with ENOSPC; the error carries the system message and its number in
  // parentheses, and the empty folder shows a failed write leaves no temporary file.
  corvane::testing::FaultyFs full(corvane::testing::FaultyFs::Op::Write, ENOSPC);
  auto failed = create_pyproject_toml(dir.string(), full);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), Status::internal("Failed to create pyproject.toml at " + file.string() +
                                             ": No space left on device (os error 28)"));
  EXPECT_EQ(entries(), std::vector<std::string>{});

  // The creation runs inside StoppedWriter, whose kill() leaves it stopped mid-write: the target
  // never appears, and one entry named with the temporary prefix stays behind.
  corvane::testing::StoppedWriter killed([&](const files::FileSystem& stopping) {
    (void)create_pyproject_toml(dir.string(), stopping);
  });
  killed.kill();
  EXPECT_FALSE(fs::exists(file));
  ASSERT_EQ(entries().size(), 1u);
  EXPECT_EQ(entries()[0].rfind(files::kTemporaryPrefix, 0), 0u) << entries()[0];

  log_->clear();
  ASSERT_TRUE(create_env("e", EnvType::Internal).ok());
  EXPECT_EQ(read_file(file), whole);
  EXPECT_TRUE(log_->contains("Creating pyproject.toml at: " + file.string()));
  // The leftover temporary file is gone after the full creation: only .venv and the template
  // remain.
  EXPECT_EQ(entries(), (std::vector<std::string>{".venv", "pyproject.toml"}));

  // Two creations at once: one template, whole.
  fs::remove(file);
  // Both concurrent writes must succeed with a whole file, and two entries show neither left a
  // temporary file.
  std::thread a([&] { EXPECT_TRUE(create_pyproject_toml(dir.string()).ok()); });
  std::thread b([&] { EXPECT_TRUE(create_pyproject_toml(dir.string()).ok()); });
  a.join();
  b.join();
  EXPECT_EQ(read_file(file), whole);
  EXPECT_EQ(entries().size(), 2u);
}

// Whatever stands in place of pyproject.toml, the creation neither waits on
// it nor hands uv something it would wait on or read without end; a file
// the user set up stays as it is, and a link to nothing gets the template
// where it points.
TEST_F(CreateEnvTest, EveryHostileKindInPlaceOfThePyproject) {
  using corvane::testing::Hostile;
  struct Expected {
    Hostile kind;
    const char* error;  // empty: done
  };
  // Rows are looked up with the Hostile value as index, so their order must follow the enum; the
  // ASSERT_EQ below stops the test at a misplaced row.
  const Expected table[] = {
      {Hostile::Fifo, "not a regular file: a named pipe"},
      {Hostile::LinkToDevZero, "not a regular file: a character device"},
      {Hostile::Directory, "Is a directory (os error 21)"},
      {Hostile::Socket, "not a regular file: a socket"},
      {Hostile::DanglingLink, ""},
      {Hostile::OverBound, ""},
      {Hostile::ReadOnlyFile, ""},
      {Hostile::ReadOnlyFolder, ""},
      {Hostile::LongNamedLinkTarget, ""},
  };
  const std::string whole = pyproject_template((sandbox_.resources() / "resources").string());
  for (const auto& [kind, name] : corvane::testing::hostile_kinds()) {
    const Expected& expected = table[static_cast<int>(kind)];
    ASSERT_EQ(expected.kind, kind);
    // Each kind gets its own folder named by its number, so the placements never meet.
    const fs::path dir = data() / "environments" / std::to_string(static_cast<int>(kind));
    corvane::testing::HostilePlacement placed(kind, dir / "pyproject.toml", "[project]\nname = \"mine\"\n", 10);
    // Only a regular file is read back: a test's own read would wait on a pipe.
    const std::string before =
        corvane::testing::holds_no_readable_file(kind) ? std::string() : read_file(placed.target());
    Result<void, Status> created = {};
    // The creation runs with a time limit, so a wait on a pipe or device fails this kind by name
    // instead of hanging the run.
    corvane::testing::expect_returns_within(
        [&] {
          corvane::testing::WithoutFileOverrides as_the_user;
          created = create_pyproject_toml(dir.string());
        },
        name);
    // A non-empty message in the row means the creation must fail, with that message after the
    // fixed prefix and path.
    if (*expected.error) {
      ASSERT_FALSE(created.ok()) << name;
      EXPECT_EQ(created.error(), Status::internal("Failed to create pyproject.toml at " + (dir / "pyproject.toml").string() +
                                                  ": " + expected.error));
      continue;
    }
    ASSERT_TRUE(created.ok()) << name << ": " << created.error().to_string();
    // Kinds holding nothing readable are not compared; a dangling link must now lead to the whole
    // template, and every other readable kind to what it held before.
    if (kind == Hostile::DanglingLink || !corvane::testing::holds_no_readable_file(kind)) {
      EXPECT_EQ(read_file(placed.target()), kind == Hostile::DanglingLink ? whole : before) << name;
    }
  }
  // A creation stops there, before any uv run.
  fs::remove_all(data() / "environments" / "0" / ".venv");
  auto refused = create_env("0", EnvType::DataView);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(sandbox_.uv().calls().empty());
}

TEST_F(CreateEnvTest, RefusesNamesThatAreNotOneDirectory) {
  // Empty, dot, dot-dot, nested and absolute names each fail to name one folder under the parent:
  // InvalidArgument, no uv call, no environments folder.
  for (const char* name : {"", ".", "..", "a/b", "/etc"}) {
    auto created = create_env(name, EnvType::Internal);
    ASSERT_FALSE(created.ok()) << name;
    EXPECT_EQ(created.error().code(), StatusCode::InvalidArgument);
  }
  EXPECT_TRUE(sandbox_.uv().calls().empty());
  EXPECT_FALSE(fs::exists(data() / "environments"));
}

TEST_F(CreateEnvTest, AFailedUvRunIsReportedWithItsOutputAndNotRecorded) {
  // The rule makes uv's venv exit 1 with this output; the error quotes stdout and stderr as they
  // came, trailing line feeds included, and nothing is recorded.
  sandbox_.uv().set_rules(json::array({{{"match", {"venv"}}, {"exit", 1}, {"stdout", "out\n"}, {"stderr", "boom\n"}}}));
  auto created = create_env("e", EnvType::Internal);
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.error(), Status::internal("failed to create new environment 'e'. stdout: out\n stderr: boom\n"));
  EXPECT_EQ(recorded("e"), std::nullopt);

  // Now venv passes and sync fails; an empty stdout leaves two spaces before stderr in the
  // message.
  sandbox_.uv().set_rules(json::array({{{"match", {"sync"}}, {"exit", 1}, {"stderr", "conflict"}}}));
  created = create_env("e", EnvType::Internal);
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.error().message(), "Failed to install dependencies for environment 'e'. stdout:  stderr: conflict");
  EXPECT_EQ(recorded("e"), std::nullopt);
}

// An environment the metadata file does not record has no services to
// start: its creation fails with the metadata file's own reason, not with
// whatever the next step would make of the missing record.
TEST_F(CreateEnvTest, AnEnvironmentThatCannotBeRecordedIsAFailure) {
  // Metadata that does not parse makes the record step fail: the fixed prefix is followed by a
  // non-empty reason from the store, and the same text is logged.
  write_file(data() / ".corvane-metadata", "not a record");
  auto created = create_env("e", EnvType::Internal);
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.error().code(), StatusCode::Internal);
  const std::string prefix = "Failed to record environment \"e\" in the metadata file: ";
  EXPECT_EQ(created.error().message().rfind(prefix, 0), 0u) << created.error().message();
  EXPECT_GT(created.error().message().size(), prefix.size());
  EXPECT_TRUE(log_->contains(created.error().message()));
  EXPECT_TRUE(fs::exists(data() / "environments" / "e" / ".venv")) << "the directory stays for the next creation";
}

TEST_F(CreateEnvTest, RecreatingKeepsTheProcessesOfRunningServices) {
  // A real sleeping process supplies a pid that stays alive through the second creation.
  auto sleeper = process::spawn(process::Command("/bin/sleep").arg("30"));
  ASSERT_TRUE(sleeper.ok());
  const uint32_t live = sleeper->pid;
  ASSERT_TRUE(create_env("p", EnvType::Project).ok());
  auto stored = metadata::read_env_data();
  ASSERT_TRUE(stored.ok());
  auto& details = stored->environments.at("p");
  (*details.services)[0].pid = live;
  (*details.services)[0].port = 8123;
  ASSERT_TRUE(metadata::write_env_data(*stored).ok());

  // Recreating while that pid is alive carries both values into the new record.
  ASSERT_TRUE(create_env("p", EnvType::Project).ok());
  const auto after = recorded("p");
  ASSERT_TRUE(after && after->services);
  EXPECT_EQ((*after->services)[0].pid, live);
  EXPECT_EQ((*after->services)[0].port, 8123);

  // Once the process is gone, re-recording drops its pid.
  ASSERT_TRUE(process::signal(live, SIGKILL).ok());
  ASSERT_TRUE(process::wait(live, std::chrono::seconds(5)));
  ASSERT_TRUE(create_env("p", EnvType::Project).ok());
  EXPECT_EQ((*recorded("p")->services)[0].pid, std::nullopt);
}

}  // namespace
}  // namespace corvane::env
