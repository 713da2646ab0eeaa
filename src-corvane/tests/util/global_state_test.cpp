#include "util/global_state.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "app/lib.hpp"

namespace corvane::util::global_state {
namespace {

TEST(GlobalState, EmptyBeforeStartUpThenReplacedWhole) {
  EXPECT_EQ(get_app_data_path(), "");
  EXPECT_EQ(get_grpc_port(), 0);
  EXPECT_EQ(get_uv_path(), "uv");

  app::init_global_state("/data", "/opt/tools", "/res", 50051, "127.0.0.1");
  EXPECT_EQ(get_uv_path(), "/opt/tools/uv");
  std::string earlier = get_app_data_path();
  app::init_global_state("/data2", "/opt/tools/", "/res2", 1, "h");
  EXPECT_EQ(earlier, "/data");
  EXPECT_EQ(get_app_data_path(), "/data2");
  EXPECT_EQ(get_resources_path(), "/res2");
  EXPECT_EQ(get_grpc_port(), 1);
  EXPECT_EQ(get_grpc_host(), "h");
  EXPECT_EQ(get_uv_path(), "/opt/tools/uv");
}

TEST(GlobalState, PythonPathVisibleOnOtherThreads) {
  set_python_binary_path("/py/bin/python3");
  std::string seen;
  std::thread([&] { seen = get_python_binary_path(); }).join();
  EXPECT_EQ(seen, "/py/bin/python3");
}

}  // namespace
}  // namespace corvane::util::global_state
