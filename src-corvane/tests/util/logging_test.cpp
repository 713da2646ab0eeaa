#include "util/logging.hpp"

#include <gtest/gtest.h>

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
// tree.
TEST(Logging, SourcesAreNamedByTheirPathInTheTree) {
  EXPECT_EQ(tree_path(__FILE__), "src-corvane/tests/util/logging_test.cpp");
  for (const std::string_view named :
       {"../desktop/src/app/commands.cpp", "../../desktop/src/app/commands.cpp", "desktop/src/app/commands.cpp"}) {
    EXPECT_EQ(tree_path(named), "desktop/src/app/commands.cpp") << named;
  }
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
