// read_file and write_file within their scopes: the scope is tested on the
// resolved path, so neither ".." nor a symbolic link leads out of it, and a
// refused write touches nothing.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/temp_dir.hpp"
#include "shell/plugins/fs/files.hpp"

namespace velmora_studio_lib::shell::plugins::fs {
namespace {

namespace stdfs = std::filesystem;
using corvane::testing::read_file;
using corvane::testing::write_file;

class FilesTest : public ::testing::Test {
 protected:
  FilesTest() {
    stdfs::create_directories(home / "Documents");
    stdfs::create_directories(outside);
    write_file(outside / "secret.txt", "secret");
    stdfs::create_directory_symlink(outside, home / "link-out");
    stdfs::create_symlink(outside / "created-through-link.txt", home / "dangling");
    stdfs::create_symlink(outside / "secret.txt", home / "secret-link.txt");
  }

  // The write scope of the main window: the user's own folders.
  common::PathScope write_scope() const {
    const nlohmann::json allow = {{{"path", "$HOME/**"}}, {{"path", "$DOCUMENT/**"}}};
    return common::PathScope::from_json(allow, nlohmann::json::array(),
                                        {{"$HOME", home}, {"$DOCUMENT", home / "Documents"}});
  }
  common::PathScope read_anywhere() const {
    return common::PathScope::from_json({{{"path", "*"}}}, nlohmann::json::array(), {});
  }

  corvane::testing::TempDir dir;
  stdfs::path home = dir.path() / "home";
  stdfs::path outside = dir.path() / "outside";
};

TEST_F(FilesTest, WritesOnlyInsideTheScope) {
  const std::string pdf("%PDF-1.7\0\xff\x00 binary", 19);
  const struct {
    const char* what;
    std::string path;
    bool written;
  } cases[] = {
      {"in the home folder", (home / "Report.pdf").string(), true},
      {"in a subfolder", (home / "Documents" / "Report.pdf").string(), true},
      {"with a harmless ..", (home / "Documents" / ".." / "Up.pdf").string(), true},
      {"outside", (outside / "x.pdf").string(), false},
      {".. out of the home folder", (home / ".." / "outside" / "x.pdf").string(), false},
      {"through a linked folder", (home / "link-out" / "x.pdf").string(), false},
      {"through a link to a file outside", (home / "secret-link.txt").string(), false},
      {"a link that would create a file outside", (home / "dangling").string(), false},
      {"a relative path", "Report.pdf", false},
      {"the home folder itself", home.string(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto result = write_file(c.path, pdf, WriteOptions{}, write_scope());
    EXPECT_EQ(result.ok(), c.written) << (result.ok() ? "" : result.error());
    if (c.written) {
      EXPECT_EQ(read_file(stdfs::weakly_canonical(c.path)), pdf);
    }
  }
  EXPECT_EQ(read_file(outside / "secret.txt"), "secret");
  EXPECT_FALSE(stdfs::exists(outside / "x.pdf"));
  EXPECT_FALSE(stdfs::exists(outside / "created-through-link.txt"));
  const auto refused = write_file((outside / "x.pdf").string(), "x", WriteOptions{}, write_scope());
  EXPECT_EQ(refused.error(), "forbidden path: " + (outside / "x.pdf").string());
}

TEST_F(FilesTest, WriteOptionsAppendOrRefuseAnExistingFile) {
  const std::string path = (home / "log.txt").string();
  ASSERT_TRUE(write_file(path, "one,", WriteOptions{}, write_scope()).ok());
  ASSERT_TRUE(write_file(path, "two", write_options_from_json({{"append", true}}), write_scope()).ok());
  EXPECT_EQ(read_file(path), "one,two");
  EXPECT_FALSE(write_file(path, "x", write_options_from_json({{"createNew", true}}), write_scope()).ok());
  EXPECT_FALSE(write_file((home / "new.txt").string(), "x", write_options_from_json({{"create", false}}), write_scope()).ok());
  EXPECT_EQ(read_file(path), "one,two");
}

TEST_F(FilesTest, ReadsWhateverItsScopeAdmits) {
  // A dropped file may lie anywhere.
  const auto dropped = fs::read_file((outside / "secret.txt").string(), read_anywhere());
  ASSERT_TRUE(dropped.ok()) << dropped.error();
  EXPECT_EQ(*dropped, "secret");
  EXPECT_FALSE(fs::read_file(outside.string(), read_anywhere()).ok());  // a folder
  EXPECT_FALSE(fs::read_file((outside / "missing").string(), read_anywhere()).ok());
  // A narrower scope judges the link's target, not its name.
  EXPECT_FALSE(fs::read_file((home / "secret-link.txt").string(), write_scope()).ok());
  EXPECT_FALSE(fs::read_file((home / "link-out" / "secret.txt").string(), write_scope()).ok());
}

}  // namespace
}  // namespace velmora_studio_lib::shell::plugins::fs
