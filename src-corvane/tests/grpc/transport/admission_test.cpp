// Which connection makes room for a newcomer at the cap.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "grpc/transport/admission.hpp"

namespace corvane::grpc_server::transport {
namespace {

struct Held {
  const char* name;
  bool greeted;
  bool busy;
  // Ticks of quiet, fewer for longer quiet.
  long quiet_since;
};

TEST(Admission, TheConnectionThatDidLeastForLongestMakesRoomAndOneWithACallNever) {
  const struct {
    const char* name;
    std::vector<Held> held;
    // The one told to go; "" when the newcomer is refused, "-" when room is free.
    std::string evicted;
  } cases[] = {
      {"below the cap", {{"a", true, true, 0}}, "-"},
      {"the oldest that never greeted goes first",
       {{"idle", true, false, 1}, {"silent", false, false, 5}, {"silent later", false, false, 2}}, "silent"},
      {"then the one quiet for longest",
       {{"busy", true, true, 0}, {"quiet", true, false, 9}, {"quiet longest", true, false, 3}}, "quiet longest"},
      {"with a call under way everywhere, none", {{"a", true, true, 0}, {"b", true, true, 0}, {"c", true, true, 0}},
       ""},
  };
  for (const auto& c : cases) {
    Admission admission(3);
    std::vector<std::string> told;
    std::vector<std::shared_ptr<Admission::Entry>> entries;
    for (const auto& held : c.held) {
      auto entry = admission.admit([&told, name = std::string(held.name)] { told.push_back(name); });
      ASSERT_NE(entry, nullptr) << c.name;
      entry->greeted = held.greeted;
      entry->busy = held.busy;
      entry->quiet_since = held.quiet_since;
      entries.push_back(entry);
    }
    const auto newcomer = admission.admit([] {});
    if (c.evicted.empty()) {
      EXPECT_EQ(newcomer, nullptr) << c.name;
      EXPECT_TRUE(told.empty()) << c.name;
    } else if (c.evicted == "-") {
      EXPECT_NE(newcomer, nullptr) << c.name;
      EXPECT_TRUE(told.empty()) << c.name;
    } else {
      EXPECT_NE(newcomer, nullptr) << c.name;
      EXPECT_EQ(told, std::vector<std::string>{c.evicted}) << c.name;
    }
  }
}

TEST(Admission, EvictionsNotYetDoneAreBoundedAndAClosedPlaceIsFreeAgain) {
  Admission admission(1);
  auto first = admission.admit([] {});
  first->greeted = true;
  // Each newcomer evicts the one before, which has not closed yet.
  std::vector<std::shared_ptr<Admission::Entry>> newcomers;
  for (size_t i = 0; i < MAX_PENDING_EVICTIONS; ++i) {
    auto entry = admission.admit([] {});
    ASSERT_NE(entry, nullptr) << i;
    entry->greeted = true;
    newcomers.push_back(entry);
  }
  EXPECT_EQ(admission.admit([] {}), nullptr);
  admission.release(first);
  EXPECT_NE(admission.admit([] {}), nullptr);
  EXPECT_EQ(admission.held(), MAX_PENDING_EVICTIONS + 1);
}

}  // namespace
}  // namespace corvane::grpc_server::transport
