// A second launch while the application runs: its arguments and working
// directory reach the running instance, a deep link among them becomes the
// new-URL event, and the launch itself ends with status 0. A launch the
// running instance does not take ends with status 1, never as a second
// instance, and raw clients cost the running instance no more than a few
// threads.

#include <gtest/gtest.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include <cstdlib>
#include <filesystem>

#include "common/temp_dir.hpp"
#include "core/async_runtime.hpp"
#include "shell/context.hpp"
#include "shell/plugins/deep_link/deep_links.hpp"
#include "shell/plugins/plugins.hpp"
#include "shell/plugins/single_instance/single_instance.hpp"
#include "support/fake_shell.hpp"

extern char** environ;

namespace velmora_studio_lib::shell::plugins::single_instance {
namespace {

using deep_link::DeepLinks;

// Runs the probe from `cwd` and returns its exit status (its standard error
// into `err` when given).
int launch_probe(const std::string& runtime_dir, const std::string& app_id, const std::string& cwd,
                 const std::vector<std::string>& args, const std::string& err = "") {
  std::vector<std::string> owned = {SINGLE_INSTANCE_PROBE, runtime_dir, app_id};
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : owned) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  if (!err.empty()) posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int failed = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What the running instance saw, in order.
class Recorder {
 public:
  void launched(const Launch& launch) {
    std::lock_guard lock(mutex_);
    launches_.push_back(launch);
    changed_.notify_all();
  }
  void emitted(const std::vector<std::string>& urls) {
    std::lock_guard lock(mutex_);
    events_.push_back(urls);
    changed_.notify_all();
  }
  std::vector<Launch> wait_for_launches(size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return launches_.size() >= count; });
    return launches_;
  }
  std::vector<std::vector<std::string>> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Launch> launches_;
  std::vector<std::vector<std::string>> events_;
};

class SingleInstanceTest : public ::testing::Test {
 protected:
  Options options() const {
    Options o;
    o.runtime_dir = runtime.path();
    o.app_id = "com.velmora.studio.test";
    o.reach_limit = std::chrono::seconds(2);
    return o;
  }

  corvane::testing::TempDir runtime;
  corvane::testing::TempDir cwd;
  Recorder recorder;
};

TEST_F(SingleInstanceTest, LaterLaunchesHandTheirArgumentsToTheRunningInstance) {
  DeepLinks links({"app", "velmora-studio"}, {"/opt/velmora-studio/velmora-studio"},
                  [&](const std::vector<std::string>& urls) { recorder.emitted(urls); });
  auto first = acquire(options(), Launch{{"velmora-studio"}, "/"}, [&](const Launch& launch) {
    recorder.launched(launch);
    links.handle_launch(launch.args);
  });
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Guard>>(*first));
  EXPECT_EQ(links.current(), std::nullopt);

  const struct {
    std::vector<std::string> args;
    std::vector<std::string> urls;  // the event's payload; none when empty
  } launches[] = {
      {{"velmora-studio://auth/callback?code=c0de&state=s"}, {"velmora-studio://auth/callback?code=c0de&state=s"}},
      {{"--verbose", "a file with spaces.csv"}, {}},
      {{"caf\xe9.csv"}, {}},  // a Latin-1 file name: not UTF-8, still forwarded
      {{"VELMORA-STUDIO://open", "app://localhost/index.html", "https://example.test/"},
       {"VELMORA-STUDIO://open", "app://localhost/index.html"}},
  };
  std::vector<std::vector<std::string>> expected_events;
  for (size_t i = 0; i < std::size(launches); ++i) {
    const auto& launch = launches[i];
    SCOPED_TRACE(launch.args.front());
    ASSERT_EQ(launch_probe(runtime.str(), options().app_id, cwd.str(), launch.args), 0);
    const auto seen = recorder.wait_for_launches(i + 1);
    ASSERT_EQ(seen.size(), i + 1);
    EXPECT_EQ(seen[i].cwd, cwd.str());
    if (launch.args.front() == "caf\xe9.csv") {
      EXPECT_EQ(seen[i].args.back(), "caf\xef\xbf\xbd.csv");
    } else {
      EXPECT_EQ(std::vector<std::string>(seen[i].args.begin() + 1, seen[i].args.end()), launch.args);
    }
    if (!launch.urls.empty()) expected_events.push_back(launch.urls);
    EXPECT_EQ(recorder.events(), expected_events);
  }
  EXPECT_EQ(links.current(), expected_events.back());
}

size_t thread_count() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

int connect_raw(const std::filesystem::path& socket_path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socket_path.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// What the running instance answers a raw client that sends `message`.
std::string answer_to(const std::filesystem::path& socket_path, const std::string& message) {
  const int fd = connect_raw(socket_path);
  if (fd < 0) return "no connection";
  for (size_t sent = 0; sent < message.size();) {
    const ssize_t n = ::send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  std::string answer;
  char buffer[256];
  ssize_t n;
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  return answer;
}

TEST_F(SingleInstanceTest, ALaunchTheRunningInstanceDoesNotTakeEndsWithAnError) {
  auto first = acquire(options(), Launch{}, [&](const Launch& launch) { recorder.launched(launch); });
  ASSERT_TRUE(first.ok()) << first.error();
  const std::filesystem::path socket_path = runtime.path() / (options().app_id + ".sock");

  // Arguments beyond the hand-over limit (each below the system's limit of
  // one argument): refused by the launch itself.
  const std::string err = (cwd.path() / "stderr.txt").string();
  const std::vector<std::string> huge(9, std::string(120 * 1024, 'x'));
  EXPECT_EQ(launch_probe(runtime.str(), options().app_id, cwd.str(), huge, err), 1);
  EXPECT_EQ(corvane::testing::read_file(err),
            "the launch arguments are larger than the 1 MiB the running instance takes\n");

  // The same from a raw client, and a malformed message: the running
  // instance answers why and takes nothing.
  const std::string oversized = R"({"args":[")" + std::string(kMessageLimit, 'x') + R"("],"cwd":"/"})";
  EXPECT_EQ(answer_to(socket_path, oversized),
            "refused: the launch arguments are larger than the 1 MiB the running instance takes");
  EXPECT_EQ(answer_to(socket_path, "[1, 2"), "refused: a malformed launch message");
  EXPECT_EQ(answer_to(socket_path, R"({"args":["ok"],"cwd":"/"})"), "ok");
  EXPECT_EQ(recorder.wait_for_launches(1).size(), 1u);

  // Idle raw clients by the hundred wait without a thread each; once they
  // are gone launches go through as before.
  const size_t before = thread_count();
  std::vector<int> idle;
  for (int i = 0; i < 300; ++i) idle.push_back(connect_raw(socket_path));
  EXPECT_LE(thread_count(), before + kMaxConnections);
  for (int fd : idle) ::close(fd);
  bool taken = false;
  for (int i = 0; i < 100 && !taken; ++i) {
    taken = answer_to(socket_path, R"({"args":["again"],"cwd":"/"})") == "ok";
    if (!taken) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(taken);
  EXPECT_EQ(launch_probe(runtime.str(), options().app_id, cwd.str(), {"after"}), 0);
}

// A process of the same user that holds connections open, silent or in
// the middle of a message, cannot keep a launch (and its deep link) out:
// the launch takes the place of the connection held longest.
TEST_F(SingleInstanceTest, HeldConnectionsCannotKeepALaunchOut) {
  auto first = acquire(options(), Launch{}, [&](const Launch& launch) { recorder.launched(launch); });
  ASSERT_TRUE(first.ok()) << first.error();
  const std::filesystem::path socket_path = runtime.path() / (options().app_id + ".sock");
  const struct {
    const char* kind;
    std::string sends;
    size_t count;
  } holders[] = {
      {"silent", "", kMaxConnections},
      {"silent", "", 5 * kMaxConnections},
      {"unfinished", R"({"args":["held)", kMaxConnections},
      {"unfinished", R"({"args":["held)", 5 * kMaxConnections},
  };
  for (size_t i = 0; i < std::size(holders); ++i) {
    const auto& holder = holders[i];
    SCOPED_TRACE(std::to_string(holder.count) + " " + holder.kind + " connections");
    std::vector<int> held;
    for (size_t n = 0; n < holder.count; ++n) {
      held.push_back(connect_raw(socket_path));
      ASSERT_GE(held.back(), 0);
      if (!holder.sends.empty()) {
        ASSERT_GT(::send(held.back(), holder.sends.data(), holder.sends.size(), MSG_NOSIGNAL), 0);
      }
    }
    const std::string err = (cwd.path() / "stderr.txt").string();
    const std::string link = "velmora-studio://auth/callback?code=c" + std::to_string(i);
    EXPECT_EQ(launch_probe(runtime.str(), options().app_id, cwd.str(), {link}, err), 0)
        << corvane::testing::read_file(err);
    const auto seen = recorder.wait_for_launches(i + 1);
    ASSERT_EQ(seen.size(), i + 1);
    EXPECT_EQ(seen[i].args.back(), link);
    for (const int fd : held) ::close(fd);
  }
}

TEST_F(SingleInstanceTest, TheLockDecidesNotALeftoverSocket) {
  // A socket file that a crashed instance left behind: nobody listens on it.
  const std::string stale = (runtime.path() / (options().app_id + ".sock")).string();
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, stale.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);

  {
    auto first = acquire(options(), Launch{}, [&](const Launch& launch) { recorder.launched(launch); });
    ASSERT_TRUE(first.ok()) << first.error();
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Guard>>(*first));
    EXPECT_EQ(launch_probe(runtime.str(), options().app_id, cwd.str(), {"second"}), 0);
    EXPECT_EQ(recorder.wait_for_launches(1).size(), 1u);
  }
  // With the first instance gone the next launch runs as the instance.
  EXPECT_EQ(launch_probe(runtime.str(), options().app_id, cwd.str(), {"third"}), 3);
}

// The application's own plugins: a launch that arrives before the window
// exists waits for it; then the application's callback gets every launch and
// the page the deep links among them; get_current answers the latest.
TEST_F(SingleInstanceTest, ThePluginsHandLaterLaunchesToTheAppAndTheirLinksToThePage) {
  corvane::testing::TempDir data;
  ::setenv("XDG_RUNTIME_DIR", runtime.str().c_str(), 1);
  ::setenv("XDG_DATA_HOME", (data.path() / "share").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (data.path() / "config").c_str(), 1);
  const Context context = generate_context(frontend_asset_table(), BuildSettings{"api.identity.test", "", "", {}, "", false});

  std::mutex mutex;
  std::vector<Launch> seen;
  auto guard = plugins::single_instance::init(
      [&](AppHandle&, const std::vector<std::string>& args, const std::string& cwd) {
        std::lock_guard lock(mutex);
        seen.push_back(Launch{args, cwd});
      });
  auto links = plugins::deep_link::init();
  ASSERT_TRUE(guard->initialize(context).ok());
  ASSERT_TRUE(links->initialize(context).ok());

  const std::string early = "velmora-studio://open?project=7";
  ASSERT_EQ(launch_probe(runtime.str(), context.config.identifier, cwd.str(), {early}), 0);
  testing::FakePluginHost host;
  host.attach(*links);
  host.attach(*guard);
  ASSERT_EQ(launch_probe(runtime.str(), context.config.identifier, cwd.str(),
                         {"report.csv", "app://localhost/projects", "https://example.test/"}),
            0);

  const auto events = [&] { return host.fake_handle()->emitted("deep-link://new-url"); };
  for (int i = 0; i < 200 && events().size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_EQ(events().size(), 2u);
  EXPECT_EQ(events()[0].payload, Json::array({early}));
  EXPECT_EQ(events()[1].payload, Json::array({"app://localhost/projects"}));
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].args, (std::vector<std::string>{SINGLE_INSTANCE_PROBE, early}));
    EXPECT_EQ(seen[1].cwd, cwd.str());
  }
  auto current = testing::call_plugin(*links, "get_current", Json::object());
  ASSERT_TRUE(current.has_value());
  EXPECT_EQ(current->value, Json::array({"app://localhost/projects"}));

  // The desktop learnt at start which program takes both schemes.
  ASSERT_TRUE(async_runtime::shared().wait_idle(std::chrono::seconds(10)));
  const std::string entry = corvane::testing::read_file(data.path() / "share" / "applications" /
                                                        "velmora-studio-handler.desktop");
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/app;x-scheme-handler/velmora-studio;"), std::string::npos) << entry;
}

}  // namespace
}  // namespace velmora_studio_lib::shell::plugins::single_instance
