// The shipped program from exec to a running application service: under a
// virtual X server, with an installation in a temporary tree (the built
// backend, the fake uv, the service fake), it reaches `backend:initialized`,
// the service it reports answers, the page reaches that service too, and
// closing the window ends every process the program started.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "window/running_app.hpp"
#include "window/studio_install.hpp"
// After the test headers: X11's macros (None, Bool, Status) would break them.
#include "window/x11_screen.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using velmora_studio_lib::testing::RunningApp;
using velmora_studio_lib::testing::wait_until;

// Generous: the machine may be shared with parallel builds and tests.
struct Limits {
  std::chrono::milliseconds window = 90s;
  std::chrono::milliseconds initialized = 180s;
  std::chrono::milliseconds hand_over = 60s;
  std::chrono::milliseconds exit = 30s;
  std::chrono::milliseconds leftovers = 15s;
};

struct HttpAnswer {
  int status = 0;
  std::string body;
};

// One GET over a fresh connection (HTTP/1.0: the server closes it).
std::optional<HttpAnswer> http_get(const std::string& host, uint16_t port, const std::string& path) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1 ||
      connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return std::nullopt;
  }
  const std::string request = "GET " + path + " HTTP/1.0\r\nHost: " + host + "\r\n\r\n";
  (void)send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(fd);
  const auto space = text.find(' ');
  const auto body = text.find("\r\n\r\n");
  if (space == std::string::npos || body == std::string::npos) return std::nullopt;
  return HttpAnswer{std::atoi(text.c_str() + space + 1), text.substr(body + 4)};
}

// The payloads of the step events in the log, in their order.
std::vector<std::string> logged_steps(const std::string& log) {
  std::vector<std::string> steps;
  const std::string marker = "Event `backend:step-complete` with payload `";
  for (auto at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) {
    const auto begin = at + marker.size();
    steps.push_back(log.substr(begin, log.find('`', begin) - begin));
  }
  return steps;
}

bool in_order(const std::vector<std::string>& actual, const std::vector<std::string>& expected) {
  size_t next = 0;
  for (const auto& item : actual) {
    if (next < expected.size() && item == expected[next]) ++next;
  }
  return next == expected.size();
}

TEST(StudioStart, ReachesTheApplicationServiceAndTheExitEndsEveryProcess) {
  velmora_studio_lib::testing::X11Screen display;
  ASSERT_NE(display.get(), nullptr) << "no X display (the test runs under xvfb-run)";
  const Limits limits;
  const fs::path artifacts = VELMORA_WINDOW_ARTIFACTS;
  fs::create_directories(artifacts);
  const fs::path root = fs::temp_directory_path() / ("velmora-startup-" + std::to_string(getpid()));

  {
    RunningApp app(root);
    velmora_studio_lib::testing::install_studio(app, velmora_studio_lib::testing::built_sources());
    app.start(VELMORA_STUDIO_BINARY);

    std::optional<Window> window;
    ASSERT_TRUE(wait_until(limits.window, [&] { return (window = display.window_of(app.pid())).has_value(); }))
        << "no window appeared\n" << app.output();

    std::optional<std::string> payload;
    ASSERT_TRUE(wait_until(limits.initialized, [&] {
      payload = velmora_studio_lib::testing::logged_event_payload(app.log(), "backend:initialized");
      return payload.has_value();
    }, 100ms)) << "no backend:initialized\n" << app.output() << app.log();

    const Json info = Json::parse(*payload, nullptr, false);
    ASSERT_TRUE(info.contains("services") && info["services"].size() == 1u) << *payload;
    const Json& service = info["services"][0];
    EXPECT_EQ(service["host"], "127.0.0.1");
    auto health = http_get(service["host"].get<std::string>(), service["port"].get<uint16_t>(), "/health");
    ASSERT_TRUE(health.has_value()) << "the reported service does not answer: " << *payload;
    EXPECT_EQ(health->status, 200);
    const Json answer = Json::parse(health->body, nullptr, false);
    const pid_t service_pid = answer.value("pid", 0);
    ASSERT_GT(service_pid, 0) << health->body;
    // What the program handed to the service through the backend.
    const Json& environment = answer["environment"];
    EXPECT_EQ(environment["VELMORA_STUDIO_VERSION"], std::string(velmora_studio_lib::APP_VERSION));
    EXPECT_EQ(environment["DEVICE_ID"],
              velmora_studio_lib::testing::read_text_file(app.app_data() / ".device_id"));
    EXPECT_EQ(environment["SESSION_ID"].get<std::string>().size(), 36u);
    EXPECT_EQ(environment["CORVANE_GRPC_HOST"], "127.0.0.1");
    EXPECT_EQ(environment["APP_DATA_PATH"], app.app_data().string());

    const std::string log = app.log();
    EXPECT_TRUE(in_order(logged_steps(log), {"Subsequent startup", "Checking for updates", "Ensuring Python runtime",
                                             "Python runtime ready", "Starting backend"}))
        << log;
    EXPECT_NE(log.find("Skipping preflight checks - same version already checked"), std::string::npos);

    // The start-up screen hands over: the page finds the service and asks it.
    EXPECT_TRUE(wait_until(
        limits.hand_over,
        [&] {
          auto again = http_get(service["host"].get<std::string>(), service["port"].get<uint16_t>(), "/health");
          if (!again) return false;
          const Json origins = Json::parse(again->body, nullptr, false).value("origins", Json::array());
          return std::find(origins.begin(), origins.end(), "app://localhost") != origins.end();
        },
        250ms))
        << "the page never reached the service";

    EXPECT_TRUE(display.screenshot_when_painted(*window, artifacts / "startup-handed-over.png"));
    display.close_window(*window);
    velmora_studio_lib::testing::expect_group_exit(app, limits.exit, limits.leftovers);
    // Also when it had left the program's session.
    EXPECT_TRUE(wait_until(limits.leftovers, [&] { return !velmora_studio_lib::testing::is_live(service_pid); }))
        << "the application service " << service_pid << " outlived the program";
    if (velmora_studio_lib::testing::is_live(service_pid)) kill(service_pid, SIGKILL);
  }
}

// A broken installation stops or fails where the window says so, with the
// reason; nothing after a failure claims success; the exit still ends every
// process.
TEST(StudioStart, TellsWhatIsMissingOrWhatFailed) {
  velmora_studio_lib::testing::X11Screen display;
  ASSERT_NE(display.get(), nullptr) << "no X display (the test runs under xvfb-run)";
  const Limits limits;
  const fs::path artifacts = VELMORA_WINDOW_ARTIFACTS;
  fs::create_directories(artifacts);
  struct Case {
    const char* name;
    std::function<void(const RunningApp&)> break_it;
    const char* event;                      // the app event that reports it, if one does
    std::vector<std::string> payload_has;   // texts in its payload, {bin} for the install directory
    std::vector<std::string> steps;         // logged steps in this order
    std::vector<std::string> steps_absent;  // logged steps that must not come
  };
  const std::vector<Case> cases = {
      {"no-uv",
       [](const RunningApp& app) { fs::remove(app.install_dir() / "uv"); },
       "backend:installation-incomplete",
       {"Velmora Studio installation is incomplete or corrupted. This companion is missing:\n"
        "- uv (the Python package manager): {bin}/uv"},
       {"Subsequent startup"},
       {"Checking for updates"}},
      {"no-resources",
       // uv is there, but neither the runtime archive nor the service's
       // wheel: the start stops at once and names the two.
       [](const RunningApp& app) {
         fs::remove(app.install_dir() / std::string(corvane::handlers::ensure_python::PYTHON_TARBALL));
         fs::remove_all(app.install_dir() / "resources");
       },
       "backend:installation-incomplete",
       {"Velmora Studio installation is incomplete or corrupted. These companions are missing:\n"
        "- python-x86_64-unknown-linux-gnu.tar.gz (the Python runtime archive): "
        "{bin}/python-x86_64-unknown-linux-gnu.tar.gz\n"
        "- src_backend-*.whl (the application service's wheel): {bin}/resources/src_backend-*.whl\n"},
       {"Subsequent startup"},
       {"Checking for updates"}},
      {"failing-uv",
       [](const RunningApp& app) {
         // uv refuses every call, and the runtime archive is damaged.
         velmora_studio_lib::testing::write_text(app.install_dir() / "uv",
                                                 "#!/bin/sh\necho 'error: uv is broken' >&2\nexit 2\n");
         fs::permissions(app.install_dir() / "uv", fs::perms(0755));
         velmora_studio_lib::testing::write_text(
             app.install_dir() / std::string(corvane::handlers::ensure_python::PYTHON_TARBALL), "not a tar file");
       },
       "backend:initialization-failed",
       {"Error initializing backend: failed to create new environment 'application_backend'\n\n"
        "failed to create new environment 'application_backend'. stdout:",
        "error: uv is broken"},
       {"Subsequent startup", "Ensuring Python runtime", "Python install failed: Failed to extract tarball: ",
        "Starting backend"},
       {"Python runtime ready", "Backend ready"}},
      {"fresh-checks-failing",
       // A first start: the system checks run, and those that reach outside
       // fail (at the test's dead proxy); the start-up waits for the user.
       [](const RunningApp& app) { fs::remove(app.app_data() / ".studio"); },
       "",
       {},
       {"Fresh install", "Running system checks", "Network connectivity check failed: ", "Preflight checks failed"},
       {"Starting backend"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = fs::temp_directory_path() / ("velmora-startup-" + std::string(c.name) + "-" +
                                                       std::to_string(getpid()));
    RunningApp app(root);
    velmora_studio_lib::testing::install_studio(app, velmora_studio_lib::testing::built_sources());
    c.break_it(app);
    app.start(VELMORA_STUDIO_BINARY);

    std::optional<Window> window;
    ASSERT_TRUE(wait_until(limits.window, [&] { return (window = display.window_of(app.pid())).has_value(); }))
        << "no window appeared\n" << app.output();
    std::optional<std::string> payload = "";
    if (*c.event) {
      ASSERT_TRUE(wait_until(limits.initialized, [&] {
        payload = velmora_studio_lib::testing::logged_event_payload(app.log(), c.event);
        return payload.has_value();
      }, 100ms)) << "no " << c.event << "\n" << app.output() << app.log();
    } else {
      // The last expected step is the end of what this case shows.
      ASSERT_TRUE(wait_until(limits.initialized, [&] {
        const auto steps = logged_steps(app.log());
        return std::any_of(steps.begin(), steps.end(),
                           [&](const std::string& s) { return s.rfind(c.steps.back(), 0) == 0; });
      }, 100ms)) << "no " << c.steps.back() << "\n" << app.log();
    }
    for (std::string text : c.payload_has) {
      for (auto at = text.find("{bin}"); at != std::string::npos; at = text.find("{bin}")) {
        text.replace(at, 5, app.install_dir().string());
      }
      EXPECT_NE(payload->find(text), std::string::npos) << text << "\nin: " << *payload;
    }
    const auto steps = logged_steps(app.log());
    std::vector<std::string> keys;  // each step up to its detail, and whole
    for (const auto& step : steps) {
      for (const auto& expected : c.steps) {
        if (step.rfind(expected, 0) == 0) keys.push_back(expected);
      }
    }
    EXPECT_TRUE(in_order(keys, c.steps)) << ::testing::PrintToString(steps);
    for (const auto& absent : c.steps_absent) {
      EXPECT_TRUE(std::none_of(steps.begin(), steps.end(), [&](const std::string& s) { return s == absent; }))
          << absent << " in " << ::testing::PrintToString(steps);
    }

    EXPECT_TRUE(display.screenshot_when_painted(*window, artifacts / ("startup-" + std::string(c.name) + ".png")));
    display.close_window(*window);
    velmora_studio_lib::testing::expect_group_exit(app, limits.exit, limits.leftovers);
  }
}

// Started with standard output and error closed (as a launcher may leave
// them), the program's own output never lands in a file it opens later: the
// lock of its single instance, its log, a file of the user's.
TEST(StudioStart, ClosedStandardStreamsTakeNoFileOfTheProgram) {
  velmora_studio_lib::testing::X11Screen display;
  ASSERT_NE(display.get(), nullptr) << "no X display (the test runs under xvfb-run)";
  const Limits limits;
  const fs::path root = fs::temp_directory_path() / ("velmora-startup-closed-" + std::to_string(getpid()));
  RunningApp app(root);
  velmora_studio_lib::testing::install_studio(app, velmora_studio_lib::testing::built_sources());
  app.start(VELMORA_STUDIO_BINARY, /*closed_streams=*/true);

  std::optional<Window> window;
  ASSERT_TRUE(wait_until(limits.window, [&] { return (window = display.window_of(app.pid())).has_value(); }))
      << "no window appeared";
  // The backend has started and printed its lines by then.
  ASSERT_TRUE(wait_until(limits.initialized, [&] {
    return velmora_studio_lib::testing::logged_event_payload(app.log(), "backend:initialized").has_value();
  }, 100ms)) << app.log();

  for (int fd = 0; fd <= 2; ++fd) {
    std::error_code ec;
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(app.pid()) + "/fd/" + std::to_string(fd), ec), "/dev/null")
        << "descriptor " << fd;
  }
  for (const auto& entry : fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied)) {
    if (!entry.is_regular_file() || entry.path().extension() == ".log" ||
        entry.path().string().starts_with(app.install_dir().string())) {
      continue;
    }
    EXPECT_EQ(velmora_studio_lib::testing::read_text_file(entry.path()).find("[GRPC SERVER]"), std::string::npos)
        << entry.path();
  }
  display.close_window(*window);
  velmora_studio_lib::testing::expect_group_exit(app, limits.exit, limits.leftovers);
}

}  // namespace
