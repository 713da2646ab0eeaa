// Listing and replacing an environment's requirements, with and without sync.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "common/hostile_files.hpp"
#include "handlers/list_dependencies.hpp"
#include "handlers/update_dependencies.hpp"
#include "env/pyproject_text.hpp"
#include "metadata/store.hpp"
#include "support/sandbox.hpp"
#include "support/test_support.hpp"
#include "util/logging.hpp"

namespace corvane::handlers {
namespace {

namespace fs = std::filesystem;
using corvane::testing::read_file;
using corvane::testing::Sandbox;
using corvane::testing::write_file;
using nlohmann::json;

class DependenciesTest : public ::testing::Test {
 protected:
  // HOME is pointed at the parent of the sandbox's app data before the record is written. The
  // record holds one Project environment, p, at data/uploads/p.
  void SetUp() override {
    log::capture();
    setenv("HOME", sandbox_.app_data().parent_path().c_str(), 1);
    metadata::EnvData record;
    record.corvane.ssl_strategy = metadata::SslStrategy::UvDefaultTls;
    record.environments["p"] = metadata::EnvDetails{env_dir().string(), metadata::EnvType::Project, std::nullopt};
    ASSERT_TRUE(metadata::write_env_data(record).ok());
  }

  fs::path data() const { return sandbox_.app_data(); }
  fs::path env_dir() const { return data() / "uploads" / "p"; }
  void pyproject(const std::string& text) { write_file(env_dir() / "pyproject.toml", text); }

  // Returns the listed dependencies as one string, or the handler's error.
  StatusOr<std::string> list(const std::string& env = "p") {
    corvane::ListDependenciesArg arg;
    arg.set_env_name(env);
    auto answer = list_dependencies::list_dependencies(arg);
    if (!answer.ok()) return err(answer.error());
    return answer->dependencies();
  }

  static corvane::UpdateDependenciesArg update(const std::string& deps, const std::string& env = "p") {
    corvane::UpdateDependenciesArg arg;
    arg.set_env_name(env);
    arg.set_dependencies(deps);
    return arg;
  }

  Sandbox sandbox_;
};

TEST_F(DependenciesTest, ListsTheStringRequirements) {
  // Only string entries are listed, joined by newlines, so the 3 is dropped. A dependencies value
  // that is not an array, an empty array, or a missing [project] table each lists as an empty
  // string, not an error.
  const std::pair<const char*, const char*> cases[] = {
      {"[project]\ndependencies = [\"pandas>=2\", 3, \"numpy\"]\n", "pandas>=2\nnumpy"},
      {"[project]\ndependencies = \"pandas\"\n", ""},
      {"[tool.uv]\nx = 1\n", ""},
      {"[project]\ndependencies = []\n", ""},
  };
  for (const auto& [file, expected] : cases) {
    pyproject(file);
    auto listed = list();
    ASSERT_TRUE(listed.ok()) << file;
    EXPECT_EQ(*listed, expected) << file;
  }
}

TEST_F(DependenciesTest, UnreadableProjectFilesAreInternal) {
  fs::create_directories(env_dir());
  auto missing = list();
  ASSERT_FALSE(missing.ok());
  // The inner NotFound status is embedded in its printed form inside the Internal message. An
  // update of an unknown environment, ghost, answers the same prefix.
  EXPECT_EQ(missing.error(),
            Status::internal("Failed to read pyproject.toml: Status { code: NotFound, message: "
                             "\"pyproject.toml not found in environment 'p'\", source: None }"));
  auto unknown = update_dependencies::update_dependencies_no_sync(update("x", "ghost"));
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().message().rfind("Failed to read pyproject.toml: Status { code: NotFound", 0), 0u);

  // Valid TOML, but one dotted key of 50,000 parts: refused, not a crash.
  std::string deep = "[project]\nx";
  // The key x.x.x… puts part k at column 2k−1, so the parser's refusal at column 511 falls on the
  // 256th part.
  for (int i = 1; i < 50000; ++i) deep += ".x";
  pyproject(deep + " = 1\n");
  auto too_deep = list();
  ASSERT_FALSE(too_deep.ok());
  EXPECT_EQ(too_deep.error(),
            Status::internal("Failed to read pyproject.toml: Status { code: Internal, message: \"Failed to parse "
                             "pyproject.toml: keys and values nested more than 256 levels deep at line 2, column "
                             "511\", source: None }"));
}

// Whatever stands in place of pyproject.toml, the handlers answer at once: a
// named pipe would hold the request's thread for good and a link to
// /dev/zero would be read until memory ran out. A file the user made
// read-only is not rewritten.
TEST_F(DependenciesTest, EveryHostileKindInPlaceOfThePyproject) {
  using corvane::testing::Hostile;
  // Rows are indexed by the Hostile enum's value. The ASSERT inside the loop checks that this
  // order matches hostile_kinds().
  struct Expected {
    Hostile kind;
    const char* read_error;  // empty: read, and the update is written
  };
  const Expected table[] = {
      {Hostile::Fifo, "not a regular file: a named pipe"},
      {Hostile::LinkToDevZero, "not a regular file: a character device"},
      {Hostile::Directory, "Is a directory (os error 21)"},
      {Hostile::Socket, "not a regular file: a socket"},
      {Hostile::DanglingLink, "pyproject.toml not found in environment 'p'"},
      {Hostile::OverBound, "File too large (os error 27)"},
      {Hostile::ReadOnlyFile, ""},
      {Hostile::ReadOnlyFolder, ""},
      {Hostile::LongNamedLinkTarget, ""},
  };
  const std::string text = "[project]\ndependencies = [\"old\"]\n";
  for (const auto& [kind, name] : corvane::testing::hostile_kinds()) {
    const Expected& expected = table[static_cast<int>(kind)];
    ASSERT_EQ(expected.kind, kind);
    fs::remove_all(env_dir());
    // Each round starts from a removed folder and puts only the hostile kind at the pyproject
    // path, holding the old text and the pyproject byte bound.
    corvane::testing::HostilePlacement placed(kind, env_dir() / "pyproject.toml", text, env::kMaxPyprojectBytes);
    // The mode before the update is compared at the end, so a successful update must not change
    // the file's permissions.
    const mode_t mode_before = placed.mode();
    // Both results start out as successes so the lambda can assign them. The lambda must return
    // within the helper's time, or the case fails under its name.
    StatusOr<std::string> listed = std::string();
    StatusOr<corvane::UpdateDependenciesResponse> updated = corvane::UpdateDependenciesResponse();
    corvane::testing::expect_returns_within(
        [&] {
          corvane::testing::WithoutFileOverrides as_the_user;
          listed = list();
          updated = update_dependencies::update_dependencies_no_sync(update("new"));
        },
        name);
    // A kind with a read error makes both list and update fail as Internal, with that reason
    // inside the message.
    if (*expected.read_error) {
      ASSERT_FALSE(listed.ok()) << name;
      ASSERT_FALSE(updated.ok()) << name;
      for (const Status* failed : {&listed.error(), &updated.error()}) {
        EXPECT_EQ(failed->code(), StatusCode::Internal) << name;
        EXPECT_NE(failed->message().find(expected.read_error), std::string::npos) << name << ": " << failed->message();
      }
      continue;
    }
    ASSERT_TRUE(listed.ok()) << name << ": " << listed.error().message();
    EXPECT_EQ(*listed, "old") << name;
    // A read-only file is listed, but the update is refused with EACCES and the file keeps its old
    // text.
    if (kind == Hostile::ReadOnlyFile) {
      ASSERT_FALSE(updated.ok()) << name;
      EXPECT_EQ(updated.error(), Status::internal("Failed to update pyproject.toml: Failed to write pyproject.toml: "
                                                  "Permission denied (os error 13)"));
      EXPECT_EQ(read_file(placed.target()), text) << name;
      continue;
    }
    // All remaining kinds, the read-only folder included, are read and rewritten, with "new"
    // listed afterwards.
    ASSERT_TRUE(updated.ok()) << name << ": " << updated.error().message();
    EXPECT_EQ(list().value(), "new") << name;
    EXPECT_EQ(placed.mode(), mode_before) << name;
  }
}

TEST_F(DependenciesTest, UpdateWritesTrimmedLinesInOrder) {
  pyproject("[project]\nname = \"x\"\ndependencies = \"old\"\n");
  // Each line is trimmed of spaces and \r and blank lines are dropped, while the order and the
  // duplicate numpy are kept. The old string value "old" is replaced by an array, and no uv call
  // is made without sync.
  auto updated = update_dependencies::update_dependencies_no_sync(update("  pandas>=2.2 \r\n\n\nnumpy\r\nnumpy\n \n"));
  ASSERT_TRUE(updated.ok());
  EXPECT_FALSE(updated->has_error());
  EXPECT_EQ(*list(), "pandas>=2.2\nnumpy\nnumpy");
  EXPECT_TRUE(sandbox_.uv().calls().empty());

  // An empty update leaves an empty list, not an error.
  ASSERT_TRUE(update_dependencies::update_dependencies_no_sync(update("")).ok());
  EXPECT_EQ(*list(), "");
}

TEST_F(DependenciesTest, UpdateNeedsAProjectTable) {
  pyproject("[tool.uv]\nx = 1\n");
  auto updated = update_dependencies::update_dependencies_no_sync(update("pandas"));
  ASSERT_FALSE(updated.ok());
  EXPECT_EQ(updated.error(),
            Status::internal("Failed to find [project] section in pyproject.toml for environment 'p'"));
  // A refused update leaves the file byte for byte as it was.
  EXPECT_EQ(read_file(env_dir() / "pyproject.toml"), "[tool.uv]\nx = 1\n");
}

TEST_F(DependenciesTest, UpdateSyncsAndReportsAFailedSyncInTheAnswer) {
  pyproject("[project]\ndependencies = []\n");
  auto synced = update_dependencies::update_dependencies(update("pandas"));
  ASSERT_TRUE(synced.ok());
  EXPECT_FALSE(synced->has_error());
  ASSERT_EQ(sandbox_.uv().calls().size(), 1u);
  // The sync runs uv once, on the environment folder, with the bundled resources folder given as
  // --find-links.
  const auto argv = sandbox_.uv().calls()[0]["argv"];
  const std::vector<std::string> tail(argv.end() - 4, argv.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"--directory", env_dir().string(), "--find-links",
                                            (sandbox_.resources() / "resources").string()}));

  // A failing sync still answers ok. Its exit code and stderr are carried in the answer's error
  // field, and the rewritten file is not rolled back.
  sandbox_.uv().set_rules(json::array({{{"match", {"sync"}}, {"exit", 1}, {"stderr", "No solution found"}}}));
  auto failed = update_dependencies::update_dependencies(update("pandas\nnot-a-package"));
  ASSERT_TRUE(failed.ok());
  EXPECT_EQ(failed->error(),
            "Failed to sync environment 'p', exit code: Some(1), stderr: No solution found");
  EXPECT_EQ(*list(), "pandas\nnot-a-package");  // the file stays changed
}

}  // namespace
}  // namespace corvane::handlers
