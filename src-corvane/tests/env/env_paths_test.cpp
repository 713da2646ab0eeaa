/*
 * Tests the lookups from an environment name to its recorded folder, type and pyproject.toml path,
 * and the reading and writing of that file as a TOML table. A fixture points global state at a
 * temporary folder and records two environments, one whose path ends in a slash. Every lookup goes
 * through the metadata store, so an unknown name or broken metadata surfaces as a status with a
 * fixed message; read_pyproject and write_pyproject resolve the same path first and put their own
 * prefixes before its errors, and a write follows a link to the user's file and leaves no
 * temporary file.
 */
#include "env/env_paths.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "app/lib.hpp"
#include "metadata/store.hpp"
#include "support/test_support.hpp"

namespace corvane::env {
namespace {

namespace fs = std::filesystem;
using corvane::testing::read_file;
using corvane::testing::TempDir;
using corvane::testing::write_file;
using metadata::EnvDetails;
using metadata::EnvType;

class EnvPathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Global state points at the temporary folder, so the metadata file written next lands inside
    // it.
    corvane::app::init_global_state(dir_.str(), "", "", 0, "127.0.0.1");
    metadata::EnvData data;
    data.environments["application_backend"] = EnvDetails{env_dir().string(), EnvType::Internal, std::nullopt};
    // slash stores the same folder with a trailing slash; its pyproject path must equal the one
    // without, with no doubled separator.
    data.environments["slash"] = EnvDetails{env_dir().string() + "/", EnvType::Project, std::nullopt};
    ASSERT_TRUE(metadata::write_env_data(data).ok());
  }

  fs::path env_dir() const { return dir_.path() / "env"; }
  fs::path pyproject() const { return env_dir() / "pyproject.toml"; }

  TempDir dir_;
};

TEST_F(EnvPathsTest, LooksUpRecordedEnvironments) {
  // Each lookup gives a result holding an optional: a known name gives the stored value, an
  // unknown one an empty optional rather than an error.
  EXPECT_EQ(get_env_path("application_backend")->value(), env_dir().string());
  EXPECT_FALSE(get_env_path("nope")->has_value());
  EXPECT_EQ(get_env_type("application_backend")->value(), EnvType::Internal);
  EXPECT_FALSE(get_env_type("nope")->has_value());
  EXPECT_EQ(*get_pyproject_path("slash"), pyproject().string());

  ::testing::internal::CaptureStderr();
  auto missing = get_pyproject_path("nope");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "getting pyproject path for: nope\n");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().to_string(), "Environment 'nope' not found in metadata");

  // read_pyproject turns the lookup failure into NotFound and puts its own prefix before the
  // lookup's message.
  auto status = read_pyproject("nope");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), Status::not_found("Failed to get pyproject.toml path: Environment 'nope' not found in metadata"));
}

TEST_F(EnvPathsTest, FailedMetadataReadIsPassedOn) {
  // Metadata that does not parse makes both lookups fail, with InvalidData, instead of reporting
  // the name as missing.
  write_file(dir_.path() / ".corvane-metadata", "{");
  auto path = get_env_path("application_backend");
  ASSERT_FALSE(path.ok());
  EXPECT_EQ(path.error().kind(), IoErrorKind::InvalidData);
  EXPECT_FALSE(get_env_type("application_backend").ok());
}

TEST_F(EnvPathsTest, ReadFailuresMapToStatuses) {
  fs::create_directories(env_dir());
  // One table header of 200,000 parts: valid TOML that the parser would
  // descend into once per part, until the stack ran out.
  std::string deep = "[a";
  for (int i = 1; i < 200000; ++i) deep += ".a";
  deep += "]\n";
  const struct {
    std::optional<std::string> content;  // none: no file
    StatusCode code;
    const char* message_start;
  } cases[] = {
      {std::nullopt, StatusCode::NotFound, "pyproject.toml not found in environment 'application_backend'"},
      {"[project\nname = 1", StatusCode::Internal, "Failed to parse pyproject.toml: "},
      {"name = \"\xff\"", StatusCode::Internal, "Failed to read pyproject.toml: "},
      {deep, StatusCode::Internal,
       "Failed to parse pyproject.toml: keys and values nested more than 256 levels deep at line 1, column 514"},
  };
  // The file is removed before each case, so the case without content tests a missing file.
  for (const auto& c : cases) {
    fs::remove(pyproject());
    if (c.content) write_file(pyproject(), *c.content);
    auto table = read_pyproject("application_backend");
    ASSERT_FALSE(table.ok());
    EXPECT_EQ(table.error().code(), c.code);
    EXPECT_EQ(table.error().message().rfind(c.message_start, 0), 0u) << table.error().message();
  }
  fs::remove(pyproject());
  // A folder where the file belongs fails at the read step, not the parse step.
  fs::create_directory(pyproject());
  auto directory = read_pyproject("application_backend");
  ASSERT_FALSE(directory.ok());
  EXPECT_EQ(directory.error().message().rfind("Failed to read pyproject.toml: ", 0), 0u);
}

// The write serialises the table: comments are lost and keys come out sorted, so dependencies
// precede name and a precedes z; reading back gives an equal table and leaves no .tmp file beside
// it.
TEST_F(EnvPathsTest, RoundTripSortsKeysAndDropsComments) {
  fs::create_directories(env_dir());
  write_file(pyproject(),
             "# top comment\n[project]\nname = \"app\"  # the name\ndependencies = [\"a>=1\", \"b\"]\n"
             "[tool.uv]\nz = 1\na = true\n");
  auto table = read_pyproject("application_backend");
  ASSERT_TRUE(table.ok()) << table.error().message();
  ASSERT_TRUE(write_pyproject("application_backend", *table).ok());
  const std::string text = read_file(pyproject());
  EXPECT_EQ(text.find('#'), std::string::npos) << text;
  EXPECT_LT(text.find("dependencies"), text.find("name"));
  EXPECT_LT(text.find("a = true"), text.find("z = 1"));
  auto again = read_pyproject("application_backend");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *table);
  EXPECT_FALSE(fs::exists(env_dir() / "pyproject.toml.tmp"));
}

// Values that a rewrite used to change: a string that begins with a line
// feed lost it each time.
TEST_F(EnvPathsTest, RewritesKeepEveryValue) {
  fs::create_directories(env_dir());
  write_file(pyproject(),
             "[project]\nname = \"app\"\ndescription = \"\\n\\nHello\"\nreadme = \"\"\"\n\nline\\r\\n\"\"\"\n"
             "[tool.x]\nf = 0.1\nt = 07:32:00.999999999\n");
  auto original = read_pyproject("application_backend");
  ASSERT_TRUE(original.ok()) << original.error().message();
  // Two rewrites in a row: a value one rewrite altered would drift further after the second.
  for (int rewrite = 0; rewrite < 2; ++rewrite) {
    auto table = read_pyproject("application_backend");
    ASSERT_TRUE(table.ok());
    ASSERT_TRUE(write_pyproject("application_backend", *table).ok());
  }
  auto rewritten = read_pyproject("application_backend");
  ASSERT_TRUE(rewritten.ok()) << rewritten.error().message();
  EXPECT_EQ(rewritten->at_path("project.description").value<std::string>(), "\n\nHello");
  EXPECT_EQ(rewritten->at_path("project.readme").value<std::string>(), "\nline\r\n");
  EXPECT_EQ(*rewritten, *original);
}

// A pyproject.toml that is the user's own file, linked into the environment:
// the link stays, and the user's file is the one updated.
TEST_F(EnvPathsTest, WriteGoesWhereTheLinkPoints) {
  fs::create_directories(env_dir());
  const fs::path own = dir_.path() / "mine" / "pyproject.toml";
  write_file(own, "[project]\nname = \"mine\"\n");
  // The link is relative, so it resolves from the environment folder to the user's file.
  fs::create_symlink("../mine/pyproject.toml", pyproject());
  toml::table table{{"project", toml::table{{"name", "changed"}}}};
  ASSERT_TRUE(write_pyproject("application_backend", table).ok());
  EXPECT_TRUE(fs::is_symlink(pyproject()));
  EXPECT_EQ(read_pyproject("application_backend").value(), table);
  // The user's file and the link read the same, so the write went through the link instead of
  // replacing it.
  EXPECT_EQ(read_file(own), read_file(pyproject()));
}

TEST_F(EnvPathsTest, WriteCreatesTheFileOrReportsTheStep) {
  fs::create_directories(env_dir());
  toml::table table{{"project", toml::table{{"name", "x"}}}};
  ASSERT_TRUE(write_pyproject("application_backend", table).ok());
  EXPECT_EQ(read_pyproject("application_backend").value(), table);

  // Write errors are plain strings compared as text; a lookup failure carries the same prefix as
  // read_pyproject's.
  auto unknown = write_pyproject("nope", table);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "Failed to get pyproject.toml path: Environment 'nope' not found in metadata");

  // With the environment folder gone, the write fails at the write step with the system's reason.
  fs::remove_all(env_dir());
  auto no_dir = write_pyproject("application_backend", table);
  ASSERT_FALSE(no_dir.ok());
  EXPECT_EQ(no_dir.error().rfind("Failed to write pyproject.toml: No such file or directory", 0), 0u) << no_dir.error();
}

}  // namespace
}  // namespace corvane::env
