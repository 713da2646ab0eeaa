// Service records in the metadata file, and stopping recorded processes.
#include "services/service_records.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include "app/lib.hpp"
#include "env/create_env.hpp"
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

// Each test gets a fresh temporary directory that holds both the metadata file and environment
// "p1". Children started through live_child, or pushed into children_, are killed and reaped by
// the destructor even when a test fails.
class ServiceRecords : public ::testing::Test {
 protected:
  // The environment directory is created first, and global state is then pointed at the temporary
  // directory, so metadata reads and writes stay inside it.
  ServiceRecords() {
    std::filesystem::create_directories(env_dir());
    corvane::app::init_global_state(dir_.str(), dir_.str(), dir_.str(), 50051, "127.0.0.1");
  }
  // signal's result is ignored because a child may already be gone, for example after a test that
  // sent it SIGTERM and waited for it.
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
    // Each call rewrites the whole file with a single environment "p1", replacing whatever an
    // earlier store or writer left behind.
    json env = {{"path", env_dir().string()}, {"env_type", "Project"}, {"services", services}};
    json file = {{"corvane", {{"pid", 0}, {"ssl_strategy", nullptr}}}, {"environments", {{"p1", env}}}};
    corvane::testing::write_file(metadata_path(), file.dump());
  }
  static json service(const std::string& type, std::optional<uint32_t> pid, std::optional<uint16_t> port = 9000) {
    // A nullopt pid or port becomes JSON null, so passing std::nullopt as the port gives a record
    // with no port, while leaving it out gives 9000.
    return {{"service_type", type}, {"whl_file", "src_backend"}, {"uv_command", "server"},
            {"pid", pid ? json(*pid) : json()}, {"port", port ? json(*port) : json()}};
  }
  std::optional<std::vector<Service>> services() const {
    auto listed = get_environment_services("p1");
    EXPECT_TRUE(listed.ok());
    // Yields nullopt both when the read failed, which is also recorded as a test failure, and when
    // the environment's services field is null.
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
    // The child is waited for, so its pid is reaped and no longer names any process of ours;
    // signals sent to it fail with ESRCH.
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
  // save_service takes the uv command before the wheel name, while Service lists the wheel first,
  // hence the swapped order in the expected value.
  ASSERT_TRUE(save_service("p1", ServiceType::Server, "server", "src_backend", 11, 9000).ok());
  EXPECT_EQ(services(), (std::vector<Service>{{ServiceType::Server, "src_backend", "server", 11, 9000}}));
  // A second Server replaces the first Server record in place, port included, so its port becomes
  // nullopt; the Preview that follows is appended after it.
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
  // Only the first Preview (pid 2) loses its pid and port; its record stays, and the second
  // Preview (pid 3) is untouched.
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

// A null services field reads as nullopt, an empty array as an empty list, and an unknown
// environment as success with no value rather than as an error.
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
  // The file is rewritten for each case. The live Server gets SIGTERM and its pid is cleared,
  // while the None record with no pid is skipped. Each dead pid fails with ESRCH and keeps its
  // pid; several failures are joined with " ;". A list whose records have no pids is an error.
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
      // Ports are never touched by the kill: 9000 stays 9000 and null stays null.
      EXPECT_EQ((*listed)[i].port, c.services[i]["port"].is_null() ? std::nullopt : std::optional<uint16_t>(9000));
    }
  }
  // Only the first case held the live child, so ending by SIGTERM shows that case really signalled
  // it.
  auto status = process::wait(live, 5000ms);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->signal, SIGTERM);
}

TEST_F(ServiceRecords, ARecordedPidNowHeldByAnUnrelatedProcessIsNotSignalled) {
  const pid_t stranger = ::fork();
  ASSERT_GE(stranger, 0);
  // The forked child sleeps in pause until the SIGKILL below; _exit keeps it from running the
  // parent's exit handlers if pause ever returns.
  if (stranger == 0) {
    ::pause();
    ::_exit(0);
  }
  store(json::array({service("Server", static_cast<uint32_t>(stranger))}));
  auto result = kill_environment_services("p1");
  ASSERT_FALSE(result.ok());
  // The process exists, yet the error is the same ESRCH text as for a gone pid, so a pid the
  // backend did not start is reported like a dead one.
  EXPECT_EQ(result.error(), "Failed to send SIGTERM to process " + std::to_string(stranger) + ", ESRCH");
  int status = 0;
  // A result of 0 under WNOHANG means the child has not ended; SIGTERM's default action would have
  // ended it.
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
  // A failed kill on an empty list must leave the file byte-for-byte unchanged.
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
  // Tracked so the destructor kills the shell if an assertion below returns early.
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

// The file system of one writer, on which every other writer gets in just
// after this one has first looked at the metadata file (closed a descriptor
// of it): the moment at which a copy loaded earlier would go stale.
class OthersWriteAfterTheFirstLook : public files::FileSystem {
 public:
  OthersWriteAfterTheFirstLook(std::string path, std::function<void()> others)
      : path_(std::move(path)), others_(std::move(others)) {}

  // Only descriptors opened on the metadata path are watched; others pass straight through.
  int open(const std::string& path, int flags, mode_t mode) const override {
    const int fd = FileSystem::open(path, flags, mode);
    if (fd >= 0 && path == path_) watched_.insert(fd);
    return fd;
  }
  int close(int fd) const override {
    const int closed = FileSystem::close(fd);
    // On the first close of a watched descriptor, the other writers run once, and done_ keeps them
    // from running again. Their own calls use default options rather than this file system, so
    // they never re-enter the hook.
    if (watched_.erase(fd) > 0 && !done_) {
      done_ = true;
      others_();
    }
    return closed;
  }

 private:
  std::string path_;
  std::function<void()> others_;
  // mutable because the overrides are const but must record state.
  mutable std::set<int> watched_;
  mutable bool done_ = false;
};

// Each writer changes "p1" while, in the middle of its work, another request
// saves a pid for "p2" and a third removes "p3": both survive the writer.
TEST_F(ServiceRecords, WritersKeepWhatOthersStoredMeanwhile) {
  const uint32_t live = live_child();
  json env1 = {{"path", env_dir().string()}, {"env_type", "Project"},
               {"services", json::array({service("Preview", live, 8050)})}};
  json env2 = {{"path", dir_.str()}, {"env_type", "Internal"}, {"services", json::array({service("Server", 11)})}};
  json env3 = {{"path", dir_.str()}, {"env_type", "DataView"}, {"services", nullptr}};
  const json file = {{"corvane", {{"pid", 0}, {"ssl_strategy", nullptr}}},
                     {"environments", {{"p1", env1}, {"p2", env2}, {"p3", env3}}}};

  struct Case {
    const char* writer;
    std::function<bool(const metadata::StoreOptions&)> run;
    std::optional<uint32_t> p1_pid_after;
  } cases[] = {
      {"save_service",
       [](const metadata::StoreOptions& o) {
         // Replaces p1's only service, a Preview, so its pid becomes 77.
         return save_service("p1", ServiceType::Preview, "", "", 77, 8051, o).ok();
       },
       77},
      {"clear_preview_service", [](const metadata::StoreOptions& o) { return clear_preview_service("p1", o).ok(); },
       std::nullopt},
      {"kill_environment_services",
       [](const metadata::StoreOptions& o) { return kill_environment_services("p1", o).ok(); }, std::nullopt},
      {"save_env_details",
       [this](const metadata::StoreOptions& o) {
         // Records p1 anew with a single Preview whose pid is 78.
         metadata::EnvDetails details{env_dir().string(), metadata::EnvType::Project,
                                      std::vector<Service>{{ServiceType::Preview, std::nullopt, "", 78, 8052}}};
         return env::save_env_details("p1", details, o).ok();
       },
       78},
  };
  for (const auto& c : cases) {
    // Reset before each writer, so every case starts from the same three environments with the
    // live pid in p1.
    corvane::testing::write_file(metadata_path(), file.dump());
    OthersWriteAfterTheFirstLook fs(metadata_path().string(), [] {
      ASSERT_TRUE(save_service("p2", ServiceType::Server, "server", "src_backend", 4242, 9100).ok());
      ASSERT_TRUE(metadata::remove_env_data("p3").ok());
    });
    metadata::StoreOptions options;
    options.fs = &fs;
    ASSERT_TRUE(c.run(options)) << c.writer;

    auto stored = metadata::read_env_data();
    ASSERT_TRUE(stored.ok()) << c.writer;
    ASSERT_EQ(stored->environments.count("p2"), 1u) << c.writer;
    EXPECT_EQ(stored->environments.at("p2").services->at(0).pid, 4242u) << c.writer << ": the other pid was lost";
    EXPECT_EQ(stored->environments.count("p3"), 0u) << c.writer << ": the removed environment came back";
    // services is dereferenced without a check, which relies on p1 and p2 each keeping a non-empty
    // list.
    EXPECT_EQ(stored->environments.at("p1").services->at(0).pid, c.p1_pid_after) << c.writer;
  }
}

// Requests at once, on threads of one backend: one saves a service's pid
// over and over, another records its environment anew over and over, each
// finding every time what it stored last, while a third removes environments
// one by one, which stay removed.
TEST_F(ServiceRecords, ConcurrentWritersLoseNoChange) {
  constexpr uint32_t kRounds = 40;
  constexpr int kKept = 500;
  const auto environment = [this](const char* type, json services) {
    return json{{"path", dir_.str()}, {"env_type", type}, {"services", std::move(services)}};
  };
  json environments = json::object();
  environments["saved"] = environment("Internal", json::array({service("Server", 0)}));
  environments["recreated"] = environment("DataView", nullptr);
  // One environment per round for the remover, doomed0 to doomed39.
  for (uint32_t i = 0; i < kRounds; ++i) environments["doomed" + std::to_string(i)] = environment("DataView", nullptr);
  // A record of some size, as a long-used installation has: each load takes
  // a while, which is when a copy loaded outside the lock goes stale.
  for (int i = 0; i < kKept; ++i) environments["kept" + std::to_string(i)] = environment("Project", nullptr);
  corvane::testing::write_file(
      metadata_path(), json{{"corvane", {{"pid", 0}, {"ssl_strategy", nullptr}}}, {"environments", environments}}.dump());

  // nullopt covers a failed read, a null list and an empty list alike.
  const auto first_service = [](const std::string& name) -> std::optional<Service> {
    auto listed = get_environment_services(name);
    if (!listed.ok() || !*listed || (*listed)->empty()) return std::nullopt;
    return (**listed)[0];
  };
  // Counts every missed expectation across the three threads, so it is atomic.
  std::atomic<int> lost{0};
  std::thread saver([&] {
    for (uint32_t i = 1; i <= kRounds; ++i) {
      auto last = first_service("saved");
      // Before round i the saver expects its own last pid, i-1, to be there; the file starts with
      // pid 0.
      if (!last || last->pid != i - 1) ++lost;
      if (!save_service("saved", ServiceType::Server, "server", "src_backend", i, 9000).ok()) ++lost;
    }
  });
  std::thread creator([&] {
    for (uint32_t i = 1; i <= kRounds; ++i) {
      auto last = first_service("recreated");
      // Round 1 skips the check because "recreated" starts with null services; later rounds expect
      // the uv_command written in the round before.
      if (i > 1 && (!last || last->uv_command != std::to_string(i - 1))) ++lost;
      // The service has type None, no wheel, uv_command "i" and no pid or port, so uv_command
      // alone carries the round number.
      metadata::EnvDetails details{dir_.str(), metadata::EnvType::DataView,
                                   std::vector<Service>{{ServiceType::None, std::nullopt, std::to_string(i),
                                                         std::nullopt, std::nullopt}}};
      if (!env::save_env_details("recreated", details).ok()) ++lost;
    }
  });
  std::thread remover([&] {
    for (uint32_t i = 0; i < kRounds; ++i) {
      if (!metadata::remove_env_data("doomed" + std::to_string(i)).ok()) ++lost;
    }
  });
  saver.join();
  creator.join();
  remover.join();

  EXPECT_EQ(lost, 0);
  auto stored = metadata::read_env_data();
  ASSERT_TRUE(stored.ok());
  for (uint32_t i = 0; i < kRounds; ++i) EXPECT_EQ(stored->environments.count("doomed" + std::to_string(i)), 0u) << i;
  // 2 + 500 = 502: "saved", "recreated" and every "kept" environment, with all forty doomed ones
  // gone.
  EXPECT_EQ(stored->environments.size(), 2u + kKept);
  // Both threads ran forty rounds, so the last values written are pid 40 and uv_command "40".
  EXPECT_EQ(first_service("saved")->pid, kRounds);
  EXPECT_EQ(first_service("recreated")->uv_command, std::to_string(kRounds));
}

}  // namespace
}  // namespace corvane::services
