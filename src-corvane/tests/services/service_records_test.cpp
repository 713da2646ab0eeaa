// Service records in the metadata file, and stopping recorded processes.
#include "services/service_records.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "app/lib.hpp"
#include "metadata/metadata.hpp"
#include "support/test_support.hpp"
#include "util/logging.hpp"

namespace corvane::services {
namespace {

using namespace std::chrono_literals;
using corvane::testing::TempDir;
using metadata::Service;
using metadata::ServiceType;
using nlohmann::json;

class ServiceRecords : public ::testing::Test {
 protected:
  ServiceRecords() {
    std::filesystem::create_directories(env_dir());
    corvane::app::init_global_state(dir_.str(), dir_.str(), dir_.str(), 50051, "127.0.0.1");
  }
  ~ServiceRecords() override {
    for (auto& child : children_) {
      (void)process::signal(child, SIGKILL);
      process::wait(child, 5000ms);
    }
  }

  std::filesystem::path env_dir() const { return dir_.path() / "uploads" / "p1"; }
  std::filesystem::path metadata_path() const { return dir_.path() / ".corvane-metadata"; }

  // Stores environment "p1" with the given services (a JSON array or null).
  void store(const json& services) const {
    json env = {{"path", env_dir().string()}, {"env_type", "Project"}, {"services", services}};
    json file = {{"corvane", {{"pid", 0}, {"ssl_strategy", nullptr}}}, {"environments", {{"p1", env}}}};
    corvane::testing::write_file(metadata_path(), file.dump());
  }
  static json service(const std::string& type, std::optional<uint32_t> pid, std::optional<uint16_t> port = 9000) {
    return {{"service_type", type}, {"whl_file", "src_backend"}, {"uv_command", "server"},
            {"pid", pid ? json(*pid) : json()}, {"port", port ? json(*port) : json()}};
  }
  std::optional<std::vector<Service>> services() const {
    auto listed = get_environment_services("p1");
    EXPECT_TRUE(listed.ok());
    return listed.ok() ? *listed : std::nullopt;
  }

  // A live process of ours.
  uint32_t live_child() {
    auto child = process::spawn(process::Command("/bin/sleep").arg("30"));
    EXPECT_TRUE(child.ok());
    children_.push_back(child->pid);
    return child->pid;
  }
  // The pid of a child of ours that has ended.
  static uint32_t ended_child() {
    auto child = process::spawn(process::Command("/bin/true"));
    EXPECT_TRUE(child.ok());
    process::wait(child->pid);
    return child->pid;
  }

  TempDir dir_;
  std::vector<uint32_t> children_;
};

TEST_F(ServiceRecords, SaveServiceReplacesTheFirstOfItsTypeOrAppends) {
  store(nullptr);
  ASSERT_TRUE(save_service("p1", ServiceType::Server, "server", "src_backend", 11, 9000).ok());
  EXPECT_EQ(services(), (std::vector<Service>{{ServiceType::Server, "src_backend", "server", 11, 9000}}));
  ASSERT_TRUE(save_service("p1", ServiceType::Server, "server2", "other", 12, std::nullopt).ok());
  ASSERT_TRUE(save_service("p1", ServiceType::Preview, "", "", 13, 8050).ok());
  EXPECT_EQ(services(), (std::vector<Service>{{ServiceType::Server, "other", "server2", 12, std::nullopt},
                                              {ServiceType::Preview, "", "", 13, 8050}}));
  // An environment that is not recorded: nothing is added.
  ASSERT_TRUE(save_service("ghost", ServiceType::Server, "server", "src_backend", 14, 9001).ok());
  auto data = metadata::read_env_data();
  ASSERT_TRUE(data.ok());
  EXPECT_EQ(data->environments.count("ghost"), 0u);
}

TEST_F(ServiceRecords, ClearPreviewServiceTouchesOnlyTheFirstPreview) {
  store(json::array({service("Server", 1), service("Preview", 2, 8050), service("Preview", 3, 8051)}));
  ASSERT_TRUE(clear_preview_service("p1").ok());
  auto listed = services();
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[0].pid, 1u);
  EXPECT_EQ((*listed)[1].pid, std::nullopt);
  EXPECT_EQ((*listed)[1].port, std::nullopt);
  EXPECT_EQ((*listed)[2].pid, 3u);
}

TEST_F(ServiceRecords, GetEnvironmentServicesTellsAbsentFromEmpty) {
  store(nullptr);
  EXPECT_EQ(services(), std::nullopt);
  store(json::array());
  EXPECT_EQ(services(), std::vector<Service>{});
  auto other = get_environment_services("ghost");
  ASSERT_TRUE(other.ok());
  EXPECT_FALSE(other->has_value());
}

TEST_F(ServiceRecords, KillSignalsOnlyProcessesThisBackendOwns) {
  const uint32_t live = live_child();
  const uint32_t dead = ended_child();
  const uint32_t dead2 = ended_child();
  struct Case {
    json services;
    std::optional<std::string> error;  // none: success
    std::vector<std::optional<uint32_t>> pids_after;
  } cases[] = {
      {json::array({service("Server", live), service("None", std::nullopt)}), std::nullopt, {std::nullopt, std::nullopt}},
      {json::array({service("Server", dead)}), "Failed to send SIGTERM to process " + std::to_string(dead) + ", ESRCH",
       {dead}},
      {json::array({service("Server", dead), service("Preview", dead2)}),
       "Failed to send SIGTERM to process " + std::to_string(dead) + ", ESRCH ;Failed to send SIGTERM to process " +
           std::to_string(dead2) + ", ESRCH",
       {dead, dead2}},
      {json::array({service("Server", std::nullopt)}), "No running services with PIDs found for environment p1",
       {std::nullopt}},
  };
  for (const auto& c : cases) {
    store(c.services);
    auto result = kill_environment_services("p1");
    EXPECT_EQ(result.ok(), !c.error.has_value()) << c.services.dump();
    if (!result.ok() && c.error) {
      EXPECT_EQ(result.error(), *c.error);
    }
    auto listed = services();
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->size(), c.pids_after.size());
    for (size_t i = 0; i < listed->size(); ++i) {
      EXPECT_EQ((*listed)[i].pid, c.pids_after[i]) << c.services.dump();
      EXPECT_EQ((*listed)[i].port, c.services[i]["port"].is_null() ? std::nullopt : std::optional<uint16_t>(9000));
    }
  }
  auto status = process::wait(live, 5000ms);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->signal, SIGTERM);
}

TEST_F(ServiceRecords, ARecordedPidNowHeldByAnUnrelatedProcessIsNotSignalled) {
  const pid_t stranger = ::fork();
  ASSERT_GE(stranger, 0);
  if (stranger == 0) {
    ::pause();
    ::_exit(0);
  }
  store(json::array({service("Server", static_cast<uint32_t>(stranger))}));
  auto result = kill_environment_services("p1");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Failed to send SIGTERM to process " + std::to_string(stranger) + ", ESRCH");
  int status = 0;
  EXPECT_EQ(::waitpid(stranger, &status, WNOHANG), 0) << "the unrelated process must still run";
  ::kill(stranger, SIGKILL);
  ::waitpid(stranger, &status, 0);
}

TEST_F(ServiceRecords, KillReportsMissingEnvironmentsAndLists) {
  store(json::array());
  const std::string before = corvane::testing::read_file(metadata_path());
  auto empty = kill_environment_services("p1");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(), "No services found for environment \"p1\"");
  EXPECT_EQ(corvane::testing::read_file(metadata_path()), before) << "an empty list writes nothing";

  store(nullptr);
  EXPECT_EQ(kill_environment_services("p1").error(), "No services defined for environment \"p1\"");
  EXPECT_EQ(kill_environment_services("ghost").error(), "Environment not found: \"ghost\"");
}

TEST_F(ServiceRecords, KillReachesAServerRunningUnderItsUvProcess) {
  // The recorded pid is the server's, a child of the process we started.
  auto uv = process::spawn(process::Command("/bin/sh")
                               .add_args({"-c", "sleep 30 & echo $!; wait"})
                               .set_stdout(process::Stdio::Piped));
  ASSERT_TRUE(uv.ok());
  children_.push_back(uv->pid);
  std::string line;
  char c;
  while (::read(uv->stdout_pipe.get(), &c, 1) == 1 && c != '\n') line += c;
  const auto server = static_cast<uint32_t>(std::stoul(line));
  store(json::array({service("Server", server)}));
  ASSERT_TRUE(kill_environment_services("p1").ok());
  // The shell's wait returns once its server has ended.
  EXPECT_TRUE(process::wait(uv->pid, 5000ms).has_value());
}

}  // namespace
}  // namespace corvane::services
