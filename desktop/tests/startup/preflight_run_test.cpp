// The system checks as a start-up step: the order of the reported steps, the
// failure summary and the pause for the user's acknowledgement.
#include "startup/preflight_run.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <future>

#include "app/commands.hpp"
#include "app/events/app_events.hpp"
#include "app/lib.hpp"
#include "common/loopback.hpp"
#include "common/temp_dir.hpp"
#include "core/cells.hpp"
#include "metadata/store.hpp"
#include "support/fake_http_server.hpp"
#include "support/fake_shell.hpp"
#include "support/startup_fakes.hpp"
#include "util/logging.hpp"

namespace velmora_studio_lib::startup {
namespace {

namespace fs = std::filesystem;
using corvane::testing::TempDir;
using namespace std::chrono_literals;

// SetUp points the backend at a temporary root and installs a fake uv that answers --version. It
// writes a Debian 12 os-release and points both the package-index and file-host checks at servers
// answering 200. It also drops the free-space requirement to 0 GiB, so every check passes unless a
// test breaks one.
class PreflightRun : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = corvane::log::capture();
    testing::point_backend_at(root_.path(), data(), sidecar());
    uv_.set_rules(nlohmann::json::array({{{"match", {"--version"}}, {"stdout", "uv 0.9.2\n"}}}));
    corvane::testing::write_file(root_.path() / "os-release", "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n");
    // The acknowledgement is a global cell, so it is reset here; otherwise an earlier test's
    // acknowledgement would end this test's pause at once.
    PREFLIGHT_ACKNOWLEDGED().set(false);

    settings_.checks.package_index_url = index_.url("");
    settings_.checks.file_host_url = files_.url("");
    settings_.checks.recommended_free_gib = 0;
    settings_.checks.os_release = root_.path() / "os-release";
    // A short poll keeps the waiting tests fast; one test raises it to 1s to widen a window.
    settings_.acknowledgement_poll = 5ms;
  }

  fs::path data() const { return root_.path() / "data"; }
  fs::path sidecar() const { return root_.path() / "sidecar"; }

  // Resources are the root itself, so the fallback sidecar directory would be <root>/sidecars.
  testing::FakeInstallation installation() const {
    return testing::FakeInstallation(data(), root_.path(), sidecar());
  }

  // Every emitted event must be a step-complete event; the payloads are returned in emission
  // order.
  std::vector<std::string> steps() const {
    std::vector<std::string> out;
    for (const auto& e : app_.emitted()) {
      EXPECT_EQ(e.event, kStepCompleteEvent);
      out.push_back(e.payload.get<std::string>());
    }
    return out;
  }

  // What the page is told of the pause: null, or the checks' step texts.
  static shell::Json pause_answer() {
    auto invoke = testing::make_invoke("get_preflight_pause");
    EXPECT_TRUE(invoke_handler(invoke.invoke));
    // When no answer arrives, a null Json is returned, which a caller cannot tell apart from "no
    // pause".
    auto answer = invoke.responder->wait();
    EXPECT_TRUE(answer.has_value() && !answer->rejected);
    return answer ? answer->value : shell::Json();
  }

  TempDir root_;
  // Members initialize in declaration order, so root_ exists before uv_ takes a path inside it.
  testing::FakeUv uv_{root_.path() / "sidecar"};
  testing::FakeHttpServer index_{200};
  testing::FakeHttpServer files_{200};
  PreflightSettings settings_;
  testing::FakeAppHandle app_;
  corvane::log::CapturingLogger* log_ = nullptr;
};

// The expected steps show the check order: network, disk, OS, Python, uv, then OpenSSL, each as a
// "Checking" step followed by its result.
TEST_F(PreflightRun, AllChecksPassWithoutAPause) {
  ASSERT_TRUE(run_preflight_checks(app_, installation(), settings_));
  const std::vector<std::string> expected = {
      "Running system checks",         "Checking network connectivity", "Network connectivity check passed",
      "Checking disk space",           "Disk space check passed",       "Checking OS compatibility",
      "OS compatibility check passed", "Checking Python binary",        "Python binary check passed",
      "Checking UV binary",            "UV binary check passed",        "Checking OpenSSL support",
      "OpenSSL support check passed",  "System checks complete",
  };
  EXPECT_EQ(steps(), expected);
  // Analytics only: neither the web view nor the latest event sees it.
  EXPECT_TRUE(log_->contains("Event `preflight:complete` with payload `System checks complete`"));
  EXPECT_EQ(LATEST_APP_EVENT().get()->second, "System checks complete");
  EXPECT_TRUE(log_->contains("Checking operating system: \u2713 Debian GNU/Linux 12"));
  EXPECT_FALSE(log_->contains("Waiting for user to acknowledge preflight failures..."));
}

// Failures are summed up in check order; start-up waits until the front end
// acknowledges them.
TEST_F(PreflightRun, FailuresWaitForTheAcknowledgement) {
  // Marking the front end ready makes failures wait. A 503 file host and a missing uv give two
  // failures in two different checks.
  FRONTEND_READY().set(true);
  testing::FakeHttpServer failing_files(503);
  settings_.checks.file_host_url = failing_files.url("");
  fs::remove(sidecar() / "uv");

  // Run on its own thread, because it blocks until the acknowledgement arrives.
  auto run = std::async(std::launch::async, [&] { return run_preflight_checks(app_, installation(), settings_); });
  const auto until = std::chrono::steady_clock::now() + 20s;
  // Polls the emitted steps, for at most 20s, until the last one is the failure notice that opens
  // the pause.
  while (app_.emitted().empty() || app_.emitted().back().payload != "Preflight checks failed") {
    ASSERT_LT(std::chrono::steady_clock::now(), until);
    std::this_thread::sleep_for(5ms);
  }
  // Still running 100ms after the notice shows the run is waiting rather than finished.
  ASSERT_EQ(run.wait_for(100ms), std::future_status::timeout) << "did not wait for the acknowledgement";
  // A page loaded meanwhile reads the checks of the pause again.
  const shell::Json kept = pause_answer();
  auto ack = testing::make_invoke("acknowledge_preflight_failures");
  ASSERT_TRUE(invoke_handler(ack.invoke));
  ASSERT_TRUE(run.get());
  EXPECT_EQ(pause_answer(), nullptr) << "the pause has ended";

  // The network check reports a pass and then a failure for the file host. In the summary each
  // failed check is keyed (pythonhosted_connectivity, uv_binary), joined with ", " in check order.
  // The summary then follows the step label, so "System checks failed: " appears twice.
  const std::string host_failure = "127.0.0.1 returned status: 503 Service Unavailable";
  const std::string summary = "System checks failed: pythonhosted_connectivity: " + host_failure +
                              ", uv_binary: UV binary not found. The application will continue, but you may "
                              "experience issues.";
  const std::vector<std::string> expected = {
      "Running system checks",
      "Checking network connectivity",
      "Network connectivity check passed",
      "Network connectivity check failed: " + host_failure,
      "Checking disk space",
      "Disk space check passed",
      "Checking OS compatibility",
      "OS compatibility check passed",
      "Checking Python binary",
      "Python binary check passed",
      "Checking UV binary",
      "UV binary check failed: UV binary not found",
      "Checking OpenSSL support",
      "OpenSSL support check passed",
      "System checks failed: " + summary,
      "Preflight checks failed",
  };
  EXPECT_EQ(steps(), expected);
  // The pause answer given during the wait is the full list of steps emitted up to the failure
  // notice.
  EXPECT_EQ(kept, shell::Json(expected));
  EXPECT_TRUE(log_->contains("User acknowledged preflight failures, continuing"));
  EXPECT_TRUE(log_->contains("Event `preflight:complete` with payload `System checks complete`"));
}

// Nobody can acknowledge when the front end never announced itself: the
// failures are reported and start-up goes on.
// A page loaded just after "Continue Anyway" (the user reloads at once) is
// told the pause has ended, though the start-up has yet to see the
// acknowledgement: it must not ask the user a second time.
TEST_F(PreflightRun, APageLoadedRightAfterTheAcknowledgementFindsNoPause) {
  FRONTEND_READY().set(true);
  fs::remove(sidecar() / "uv");
  // With a 1s poll, the run is still asleep when the acknowledgement lands, which opens the window
  // this test needs.
  settings_.acknowledgement_poll = 1s;

  auto run = std::async(std::launch::async, [&] { return run_preflight_checks(app_, installation(), settings_); });
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (app_.emitted().empty() || app_.emitted().back().payload != "Preflight checks failed") {
    ASSERT_LT(std::chrono::steady_clock::now(), until);
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_NE(pause_answer(), nullptr);
  auto ack = testing::make_invoke("acknowledge_preflight_failures");
  ASSERT_TRUE(invoke_handler(ack.invoke));
  // Waiting for the reply ensures the next pause query is made after the acknowledgement handler
  // has finished.
  ASSERT_TRUE(ack.responder->wait().has_value());
  EXPECT_EQ(pause_answer(), nullptr);
  ASSERT_TRUE(run.get());
  EXPECT_EQ(pause_answer(), nullptr);
}

TEST_F(PreflightRun, FailuresWithoutAFrontEndDoNotWait) {
  // This test needs the front-end cell unset at its start, so the failures cannot wait.
  ASSERT_FALSE(FRONTEND_READY().is_set());
  fs::remove(sidecar() / "uv");
  ASSERT_TRUE(run_preflight_checks(app_, installation(), settings_));
  EXPECT_EQ(steps().back(), "Preflight checks failed");
  EXPECT_EQ(pause_answer(), nullptr);
  EXPECT_TRUE(log_->contains("continuing without waiting for an acknowledgement of the preflight failures"));
  EXPECT_FALSE(log_->contains("User acknowledged preflight failures, continuing"));
}

TEST_F(PreflightRun, UnknownDirectories) {
  // The sidecar directory falls back to <resources>/sidecars.
  testing::FakeInstallation fallback(data(), root_.path(), corvane::err(std::string("no sidecar")));
  // Moving the programs to <resources>/sidecars, and pointing the backend there too, lets the
  // checks pass through the fallback path alone.
  fs::rename(sidecar(), root_.path() / "sidecars");
  testing::point_backend_at(root_.path(), data(), root_.path() / "sidecars");
  ASSERT_TRUE(run_preflight_checks(app_, fallback, settings_));
  EXPECT_TRUE(log_->contains("Fallback sidecar directory: \"" + (root_.path() / "sidecars").string() + "\""));
  EXPECT_EQ(steps().back(), "System checks complete");

  // Unlike a failed check, an unresolved app data or resource directory stops the run with an
  // error. With resources unknown, the sidecar fallback has nothing to build on either.
  testing::FakeInstallation no_data(corvane::err(std::string("gone")), root_.path(), sidecar());
  auto stopped = run_preflight_checks(app_, no_data, settings_);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "Failed to resolve app data directory");
  testing::FakeInstallation no_resources(data(), corvane::err(std::string("gone")),
                                         corvane::err(std::string("no sidecar")));
  stopped = run_preflight_checks(app_, no_resources, settings_);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "Failed to resolve resource directory");
}

}  // namespace
}  // namespace velmora_studio_lib::startup
