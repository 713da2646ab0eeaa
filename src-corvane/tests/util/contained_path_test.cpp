// Containment of script paths: canonical form, component-wise prefix test and
// the check that a canonical path still names itself.
#include "util/contained_path.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_support.hpp"

namespace corvane::util::contained_path {
namespace {

namespace fs = std::filesystem;
using corvane::testing::TempDir;
using corvane::testing::write_file;

TEST(ContainedPath, IsWithinComparesWholeComponents) {
  struct Case {
    const char* path;
    const char* root;
    bool within;
  };
  const Case cases[] = {
      {"/x/data", "/x/data", true},        {"/x/data/s.py", "/x/data", true},
      {"/x/data/a/b/s.py", "/x/data", true}, {"/x/data2/s.py", "/x/data", false},
      {"/x/dat", "/x/data", false},        {"/x", "/x/data", false},
      {"/anything/at/all", "/", true},     {"/x/data/s.py", "/x/data/", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_within(c.path, c.root), c.within) << c.path << " in " << c.root;
  }
}

TEST(ContainedPath, CanonicalResolvesLinksAndDotsAndNeedsTheFile) {
  TempDir dir;
  const fs::path real = fs::canonical(dir.path());
  write_file(real / "inside" / "s.py", "print(1)\n");
  fs::create_directory_symlink(real / "inside", real / "link");

  auto via_link = canonical((real / "link" / "s.py").string());
  ASSERT_TRUE(via_link.ok()) << via_link.error();
  EXPECT_EQ(*via_link, (real / "inside" / "s.py").string());

  auto via_dots = canonical((real / "inside" / ".." / "inside" / "." / "s.py").string());
  ASSERT_TRUE(via_dots.ok());
  EXPECT_EQ(*via_dots, (real / "inside" / "s.py").string());

  auto missing = canonical((real / "nope.py").string());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory");
}

TEST(ContainedPath, ConfirmUnchangedRefusesALinkSwappedInAfterTheCheck) {
  TempDir dir;
  const fs::path real = fs::canonical(dir.path());
  write_file(real / "app" / "job" / "s.py", "print(1)\n");
  write_file(real / "elsewhere" / "s.py", "print(2)\n");
  const std::string checked = (real / "app" / "job" / "s.py").string();
  EXPECT_TRUE(confirm_unchanged(checked).ok());

  // The directory on the checked path is replaced by a link leading outside.
  fs::rename(real / "app" / "job", real / "app" / "job.old");
  fs::create_directory_symlink(real / "elsewhere", real / "app" / "job");
  auto swapped_dir = confirm_unchanged(checked);
  ASSERT_FALSE(swapped_dir.ok());
  EXPECT_EQ(swapped_dir.error(), "the path now leads to " + (real / "elsewhere" / "s.py").string());

  // The file itself is replaced by a link.
  fs::remove(real / "app" / "job");
  fs::rename(real / "app" / "job.old", real / "app" / "job");
  fs::remove(checked);
  fs::create_symlink(real / "elsewhere" / "s.py", checked);
  auto swapped_file = confirm_unchanged(checked);
  ASSERT_FALSE(swapped_file.ok());
  EXPECT_EQ(swapped_file.error(), "the path now ends in a symbolic link");

  fs::remove(checked);
  EXPECT_FALSE(confirm_unchanged(checked).ok());
}

}  // namespace
}  // namespace corvane::util::contained_path
