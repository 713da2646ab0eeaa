#include "util/logging.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace corvane::log {
namespace {

TEST(Logging, CapturesRecordsWithTargetAndLocation) {
  CapturingLogger* logger = capture();
  ASSERT_NE(logger, nullptr);
  logger->clear();
  CORVANE_INFO("corvane::metadata", "port ", 9000, " taken");
  auto records = logger->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, Level::Info);
  EXPECT_EQ(records[0].target, "corvane::metadata");
  EXPECT_EQ(records[0].message, "port 9000 taken");
  EXPECT_EQ(records[0].file, "src-corvane/tests/util/logging_test.cpp");
  EXPECT_GT(records[0].line, 0u);
}

// However the compiler named the file, records name it by its place in the
// tree, whichever way this library was compiled: a build may mix files named
// under the tree's folder with ones named from the build folder (a compiler
// cache with a base folder set for some compilations only).
TEST(Logging, SourcesAreNamedByTheirPathInTheTree) {
  EXPECT_EQ(tree_path(__FILE__), "src-corvane/tests/util/logging_test.cpp");
  const std::string tree = std::filesystem::path(VELMORA_FIXTURES_DIR).parent_path().parent_path().parent_path().string();
  const std::string absolute = tree + "/desktop/src/app/commands.cpp";
  for (const std::string_view named : {std::string_view("../desktop/src/app/commands.cpp"),
                                       std::string_view("../../desktop/src/app/commands.cpp"),
                                       std::string_view("desktop/src/app/commands.cpp"), std::string_view(absolute)}) {
    EXPECT_EQ(tree_path(named), "desktop/src/app/commands.cpp") << named;
  }
  // Outside the tree there is no place in it to give.
  EXPECT_EQ(tree_path("/usr/include/c++/12/bits/basic_string.h"), "/usr/include/c++/12/bits/basic_string.h");
}

TEST(Logging, MaxLevelFiltersWithoutBuildingTheMessage) {
  CapturingLogger* logger = capture();
  logger->clear();
  set_max_level(LevelFilter::Info);
  int built = 0;
  auto expensive = [&] {
    ++built;
    return "x";
  };
  CORVANE_DEBUG("t", expensive());
  CORVANE_WARN("t", expensive());
  set_max_level(LevelFilter::Trace);
  EXPECT_EQ(built, 1);
  EXPECT_EQ(logger->records().size(), 1u);
  EXPECT_FALSE(set_logger(std::make_unique<CapturingLogger>()));
}

}  // namespace
}  // namespace corvane::log
