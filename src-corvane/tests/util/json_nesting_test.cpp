// What a message may show of a JSON value: bounded, and made without
// recursion, so that no value can exhaust the stack of the one showing it.
#include "util/json_nesting.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace corvane::json_nesting {
namespace {

using nlohmann::json;

TEST(JsonExcerpt, ShowsTheCompactTextUpToTheBound) {
  const struct {
    json value;
    size_t bound;
    std::string shown;
  } cases[] = {
      {json(7), 60, "7"},
      {json("a\"b"), 60, "\"a\\\"b\""},
      {json::array(), 60, "[]"},
      {json::object(), 60, "{}"},
      {json::parse(R"({"b":[1,{"c":null}],"a":true})"), 60, R"({"a":true,"b":[1,{"c":null}]})"},
      {json::parse(R"([1,2,3,4,5,6,7,8,9])"), 10, "[1,2,3,..."},
      {json(std::string(100, 'x')), 12, "\"xxxxxxxx..."},
      {json::parse(R"([[],[[]],{}])"), 12, "[[],[[]],{}]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(excerpt(c.value, c.bound), c.shown) << c.value.dump();
    if (c.shown.size() < c.bound) {
      EXPECT_EQ(excerpt(c.value, c.bound), c.value.dump());
    }
  }
}

// A million levels, shown on a worker thread: the library's own serializer
// would descend once per level, far past any thread's stack.
TEST(JsonExcerpt, AnyDepthOnASmallStack) {
  json deep = json::array();
  for (int i = 0; i < 1000000; ++i) {
    json outer = json::array();
    outer.push_back(std::move(deep));
    deep = std::move(outer);
  }
  std::string shown;
  std::thread worker([&] { shown = excerpt(deep, 60); });
  worker.join();
  EXPECT_EQ(shown, std::string(57, '[') + "...");
}

}  // namespace
}  // namespace corvane::json_nesting
