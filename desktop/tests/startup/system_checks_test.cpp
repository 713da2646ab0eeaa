// The system checks, each over the outcomes that matter: loopback fakes for
// the package index, scripts standing in for the Python runtime, the test
// suite's fake uv.
#include "startup/system_checks.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "app/lib.hpp"
#include "common/loopback.hpp"
#include "common/temp_dir.hpp"
#include "metadata/store.hpp"
#include "support/fake_http_server.hpp"
#include "support/startup_fakes.hpp"
#include "util/logging.hpp"

namespace velmora_studio_lib::startup {
namespace {

namespace fs = std::filesystem;
using testing::unused_port;
using corvane::testing::TempDir;
using corvane::testing::write_file;
using namespace std::chrono_literals;

// Compares all three fields. A `details` of nullopt must match exactly, so a passing check must
// carry no advice.
void expect_result(const PreflightCheckResult& result, CheckStatus status, const std::string& message,
                   const std::optional<std::string>& details) {
  EXPECT_EQ(result.status, status);
  EXPECT_EQ(result.message, message);
  EXPECT_EQ(result.details, details);
}

// Each case serves one status after a delay, or leaves an unused port with nothing on it. Both
// checks use the same URL. A failure gets the network advice and a pass gets no details. For a
// code with no reason phrase, the message shows `<unknown status code>`.
TEST(SystemChecks, NetworkChecksJudgeTheStatusOfAHeadRequest) {
  auto* log = corvane::log::capture();
  const std::optional<std::string> advice = "Check your network connection.";
  struct Case {
    const char* name;
    int status;  // 0: nothing listens
    std::chrono::milliseconds delay;
    CheckStatus outcome;
    std::string pypi_message;
    std::string host_message_tail;  // after the file host's name
  };
  const std::vector<Case> cases = {
      {"200", 200, 0ms, CheckStatus::Passed, "PyPI is accessible", " is accessible"},
      {"204", 204, 0ms, CheckStatus::Passed, "PyPI is accessible", " is accessible"},
      {"503", 503, 0ms, CheckStatus::Failed, "PyPI returned status: 503 Service Unavailable",
       " returned status: 503 Service Unavailable"},
      {"a code without a phrase", 599, 0ms, CheckStatus::Failed, "PyPI returned status: 599 <unknown status code>",
       " returned status: 599 <unknown status code>"},
      {"nothing listening", 0, 0ms, CheckStatus::Failed, "Unable to reach PyPI", ""},
      {"slower than the time-out", 200, 2000ms, CheckStatus::Failed, "Unable to reach PyPI", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<testing::FakeHttpServer> server;
    // Stays pointed at an unused port only in the nothing-listening case.
    std::string url = "http://127.0.0.1:" + std::to_string(unused_port());
    if (c.status != 0) {
      server.emplace(c.status, "", c.delay);
      url = server->url("");
    }
    CheckSettings settings;
    settings.package_index_url = url;
    settings.file_host_url = url;
    // Only the slow server is meant to meet the time-out; the others answer
    // at once, and get a limit a loaded machine cannot reach.
    settings.request_timeout = c.delay > 0ms ? 300ms : 10000ms;
    const std::string host = host_of(url);
    ASSERT_EQ(host, "127.0.0.1");

    log->clear();
    auto pypi = check_pypi_connectivity(settings);
    EXPECT_EQ(pypi.id, "pypi_connectivity");
    expect_result(pypi, c.outcome, c.pypi_message,
                  c.outcome == CheckStatus::Passed ? std::nullopt : advice);
    auto hosted = check_pythonhosted_connectivity(settings);
    EXPECT_EQ(hosted.id, "pythonhosted_connectivity");
    const std::string host_message = c.host_message_tail.empty() ? "Unable to reach " + host
                                                                 : host + c.host_message_tail;
    expect_result(hosted, c.outcome, host_message, c.outcome == CheckStatus::Passed ? std::nullopt : advice);
    EXPECT_TRUE(log->contains("Starting " + host + " connectivity check"));
    if (server) {
      // Each check makes one request, so two are awaited, and the first must be a HEAD.
      ASSERT_TRUE(server->wait_for_requests(2));
      EXPECT_EQ(server->received()[0].method, "HEAD");
    }
  }
}

// The host is kept without scheme, user info, port or path. For IPv6 the brackets stay, as in
// `[::1]`.
TEST(SystemChecks, HostOfAUrl) {
  EXPECT_EQ(host_of("https://files.pythonhosted.org"), "files.pythonhosted.org");
  EXPECT_EQ(host_of("https://files.pythonhosted.org:443/simple"), "files.pythonhosted.org");
  EXPECT_EQ(host_of("http://user@[::1]:8080/"), "[::1]");
}

// The first part tests the pure judgement against 20 GB. 19.99 GiB shows as "20.0 GB" yet fails,
// because the test is on the exact amount. 512 MiB shows as 0.5. An unknown amount fails with no
// details. The second part checks a real directory against 0, where an existing path passes and a
// missing one fails.
TEST(SystemChecks, DiskSpaceAgainstTheRecommendedFreeSpace) {
  corvane::log::capture();
  const uint64_t gib = 1ull << 30;
  const std::optional<std::string> advice = "At least 20 GB of free space is recommended";
  struct Case {
    std::optional<uint64_t> available;
    CheckStatus status;
    std::string message;
    std::optional<std::string> details;
  };
  const std::vector<Case> cases = {
      {20 * gib, CheckStatus::Passed, "20.0 GB available", std::nullopt},
      {static_cast<uint64_t>(19.99 * gib), CheckStatus::Failed, "20.0 GB available", advice},
      {512ull * 1024 * 1024, CheckStatus::Failed, "0.5 GB available", advice},
      {250 * gib, CheckStatus::Passed, "250.0 GB available", std::nullopt},
      {std::nullopt, CheckStatus::Failed, "Unable to determine available disk space", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    expect_result(disk_space_result(c.available, 20.0), c.status, c.message, c.details);
  }
  TempDir dir;
  CheckSettings settings;
  settings.recommended_free_gib = 0;
  EXPECT_TRUE(check_disk_space(dir.path(), settings).passed());
  EXPECT_FALSE(check_disk_space(dir.path() / "missing", settings).passed());
}

// macOS below 11 fails with advice, while 11.0 and "+14.5" pass. The version "Unknown" and the
// overlong number also pass, and their messages keep "Mac OS" as given rather than "macOS". A
// Linux name passes as is.
TEST(SystemChecks, OperatingSystem) {
  auto* log = corvane::log::capture();
  struct Case {
    const char* name;
    const char* version;
    bool macos;
    CheckStatus status;
    std::string message;
  };
  const std::optional<std::string> advice = "macOS 11 (Big Sur) or later is recommended";
  const std::vector<Case> cases = {
      {"Debian GNU/Linux", "12", false, CheckStatus::Passed, "Debian GNU/Linux 12"},
      {"Mac OS", "10.15.7", true, CheckStatus::Failed, "macOS 10.15.7"},
      {"Mac OS", "11.0", true, CheckStatus::Passed, "macOS 11.0"},
      {"Mac OS", "+14.5", true, CheckStatus::Passed, "macOS +14.5"},
      {"Mac OS", "Unknown", true, CheckStatus::Passed, "Mac OS Unknown"},
      {"Mac OS", "99999999999.1", true, CheckStatus::Passed, "Mac OS 99999999999.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.version);
    auto result = os_compatibility_result(c.name, c.version, c.macos);
    expect_result(result, c.status, c.message, c.status == CheckStatus::Failed ? advice : std::nullopt);
  }

  TempDir dir;
  CheckSettings settings;
  settings.os_release = dir.path() / "os-release";
  write_file(settings.os_release, "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
                                  "VERSION_ID=\"12\"\nID=debian\n");
  // The message comes from NAME and VERSION_ID; PRETTY_NAME is not used for it.
  expect_result(check_os_compatibility(settings), CheckStatus::Passed, "Debian GNU/Linux 12", std::nullopt);
  EXPECT_TRUE(log->contains("OS compatibility check: Debian GNU/Linux 12"));
  settings.os_release = dir.path() / "missing";
  // A missing os-release file gives "Unknown Unknown" and still passes.
  expect_result(check_os_compatibility(settings), CheckStatus::Passed, "Unknown Unknown", std::nullopt);
}

// Each case writes a script where the runtime's python3 would sit. The "works" case hands off to
// /usr/bin/python3, and its message must start with the Python 3 version it reports. The other
// scripts fake the failure stderr and exit code that each message is chosen from.
TEST(SystemChecks, PythonRuntime) {
  corvane::log::capture();
  struct Case {
    const char* name;
    std::optional<std::string> script;  // none: not extracted
    CheckStatus status;
    std::string message;
    std::string details_start;
  };
  const std::vector<Case> cases = {
      {"not extracted yet", std::nullopt, CheckStatus::Passed, "Python will be extracted on startup", ""},
      {"works", "#!/bin/sh\nexec /usr/bin/python3 \"$@\"\n", CheckStatus::Passed, "", ""},
      {"encodings missing",
       "#!/bin/sh\n[ \"$1\" = -I ] || exit 1\necho 'Fatal Python error: failed to get the Python codec' >&2\nexit 1\n",
       CheckStatus::Failed, "Python encodings module is missing or corrupted", "Python cannot initialize"},
      {"library missing", "#!/bin/sh\necho 'python3: cannot open shared library libz.so' >&2\nexit 127\n",
       CheckStatus::Failed, "Python is missing required DLL/library files", "This typically indicates"},
      {"other isolated-mode failure", "#!/bin/sh\necho '  boom  ' >&2\nexit 1\n", CheckStatus::Failed,
       "Python cannot run in isolated mode",
       "UV requires Python to work in isolated mode, but this Python installation fails that test. Error: boom"},
      {"unexpected output", "#!/bin/sh\necho 'Python 3.13.11'\n", CheckStatus::Failed,
       "Python isolated mode test failed", "Python runs but"},
      {"not executable", "", CheckStatus::Failed, "Cannot execute Python binary", "Python binary may be blocked"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir data;
    const fs::path python = data.path() / "python-runtime" / "python" / "bin" / "python3";
    if (c.script) {
      write_file(python, *c.script);
      // The empty script is left without execute permission, which gives "Cannot execute Python
      // binary".
      if (!c.script->empty()) fs::permissions(python, fs::perms(0755));
    }
    auto result = check_python_binary(data.path());
    EXPECT_EQ(result.status, c.status);
    if (std::string_view(c.name) == "works") {
      EXPECT_EQ(result.message.rfind("Python is working (Python 3.", 0), 0u) << result.message;
    } else {
      EXPECT_EQ(result.message, c.message);
    }
    // Only the start of the details is compared. In the isolated-mode case, the stderr "  boom  "
    // shows up trimmed as "boom".
    EXPECT_EQ(result.details.value_or("").rfind(c.details_start, 0), 0u) << result.details.value_or("");
  }
}

class UvCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = corvane::log::capture();
    // Points the backend's lookups at this tree, so the check runs uv from `sidecar()` and works
    // under `data()`.
    testing::point_backend_at(root_.path(), data(), sidecar());
  }

  fs::path data() const { return root_.path() / "data"; }
  fs::path sidecar() const { return root_.path() / "sidecar"; }
  fs::path test_dir() const { return data() / std::string(kUvTestDir); }

  TempDir root_;
  corvane::log::CapturingLogger* log_ = nullptr;
};

// Each case removes the sidecar, installs the fake uv with that case's rules unless uv is meant to
// be missing, and leaves a stale test directory. With empty rules the version output is empty, so
// the message shows just "(uv)".
TEST_F(UvCheck, Outcomes) {
  using nlohmann::json;
  const json version = {{"match", {"--version"}}, {"stdout", "uv 0.9.2\n"}};
  struct Case {
    const char* name;
    bool installed;
    json rules;
    CheckStatus status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"not installed", false, json::array(), CheckStatus::Failed, "UV binary not found"},
      {"version fails", true, json::array({{{"match", {"--version"}}, {"exit", 2}}}), CheckStatus::Failed,
       "UV command failed"},
      {"sync works", true, json::array({version}), CheckStatus::Passed,
       "UV can create environments and install packages (uv 0.9.2)"},
      {"silent version", true, json::array(), CheckStatus::Passed,
       "UV can create environments and install packages (uv)"},
      {"sync fails", true,
       json::array({version, {{"match", {"sync"}}, {"exit", 1}, {"stderr", "No solution found\n"}}}),
       CheckStatus::Failed, "UV cannot create environments or install packages"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(sidecar());
    if (c.installed) testing::FakeUv(sidecar()).set_rules(c.rules);
    // A test directory left by an interrupted run is replaced.
    write_file(test_dir() / "stale.txt", "left over");
    auto result = check_uv_binary(sidecar(), data(), CheckSettings{});
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.message, c.message);
    // Only a check that got as far as the sync replaces the test directory.
    const bool synced = c.status == CheckStatus::Passed || c.message.rfind("UV cannot", 0) == 0;
    EXPECT_EQ(fs::exists(test_dir()), !synced);
  }

  // uv was asked to sync the test project's directory.
  testing::FakeUv uv(sidecar());
  uv.set_rules(json::array());
  // Removing the fake's call log leaves only this run's calls. These are the version query and
  // then the sync, which names the test directory.
  fs::remove(sidecar() / "uv_calls.jsonl");
  (void)check_uv_binary(sidecar(), data(), CheckSettings{});
  const auto calls = uv.calls();
  ASSERT_EQ(calls.size(), 2u);
  const auto& argv = calls[1]["argv"];
  ASSERT_GE(argv.size(), 3u);
  EXPECT_EQ(argv[0], "sync");
  EXPECT_NE(std::find(argv.begin(), argv.end(), test_dir().string()), argv.end());
  EXPECT_TRUE(log_->contains("uv binary check: sync completed successfully"));
}

// A sync slower than the limit fails the check at once; the directory it
// works in is removed only once uv has ended.
TEST_F(UvCheck, TimedOutSyncKeepsItsDirectoryUntilUvEnds) {
  testing::FakeUv uv(sidecar());
  // The sync sleeps three seconds against a 200ms limit. The result must be a time-out, while the
  // test directory and its pyproject survive until uv ends.
  uv.set_rules(nlohmann::json::array({{{"match", {"sync"}}, {"sleep", 3}}}));
  CheckSettings settings;
  settings.uv_test_limit = 200ms;
  auto result = check_uv_binary(sidecar(), data(), settings);
  EXPECT_EQ(result.message, "UV operation timed out");
  EXPECT_TRUE(log_->contains("uv binary check: sync command timed out after 0.2 seconds"));
  EXPECT_TRUE(fs::exists(test_dir() / "pyproject.toml")) << "removed while uv still works in it";
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (fs::exists(test_dir()) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(fs::exists(test_dir()));
}

TEST(SystemChecks, OpensslIsNotApplicable) {
  // On this platform the OpenSSL check passes with no details.
  expect_result(check_openssl_support(), CheckStatus::Passed, "Not applicable on this platform", std::nullopt);
}

}  // namespace
}  // namespace velmora_studio_lib::startup
