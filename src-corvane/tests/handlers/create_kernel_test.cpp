// CreateKernel with a real IPython kernel behind the fake uv: the answer is
// used by jupyter_client to evaluate an expression. A kernel that stays
// silent is stopped once the call gives up on it.
#include "handlers/create_kernel.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "support/sandbox.hpp"
#include "process/process.hpp"

namespace corvane::handlers::create_kernel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using corvane::testing::eventually;
using corvane::testing::fixtures_dir;
using corvane::testing::process_gone;
using corvane::testing::read_file;
using corvane::testing::Sandbox;
using corvane::testing::write_file;

class CreateKernel : public ::testing::Test {
 protected:
  // Puts an empty wheel where create_kernel looks for it, and records application_backend as an
  // Internal environment at env_dir. The failure test removes this wheel to reach its second
  // error.
  void SetUp() override {
    write_file(sandbox.resources() / "resources" / "src_backend-0.1.0-py3-none-any.whl", "");
    env_dir = sandbox.app_data() / "environments" / "application_backend";
    fs::create_directories(env_dir);
    metadata::EnvDetails details;
    details.path = env_dir.string();
    details.env_type = metadata::EnvType::Internal;
    sandbox.record_environment("application_backend", details);
  }

  // The silent kernel writes kernel.pid into env_dir and sleeps 60 s. Killing it here keeps it
  // from outliving a test that failed before it was stopped.
  void TearDown() override {
    if (fs::exists(env_dir / "kernel.pid")) {
      ::kill(static_cast<pid_t>(std::stoi(read_file(env_dir / "kernel.pid"))), SIGKILL);
    }
  }

  // Only the name is set. A request without a path prints as None on standard output.
  static KernelConfig config(const std::string& name) {
    KernelConfig c;
    c.set_name(name);
    return c;
  }

  Sandbox sandbox;
  fs::path env_dir;
};

TEST_F(CreateKernel, AnswersConnectionInformationThatAJupyterClientCanUse) {
  // The fake uv answers a call matching run and kernel by executing kernel_stub.py under
  // /usr/bin/python3.
  sandbox.uv().set_rules(nlohmann::json::array(
      {{{"match", {"run", "kernel"}},
        {"exec", {"/usr/bin/python3", (fixtures_dir() / "kernel_stub.py").string(), "{after:--directory}"}}}}));
  auto request = config("application_backend");
  request.set_path("/some/where");
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  auto answer = create_kernel(request, {.answer_limit = 60s, .kill_pause = 100ms});
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string errs = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(answer.ok()) << answer.error().to_string() << "\n" << errs;
  // The requested path shows up in the stdout line as Some("/some/where").
  EXPECT_NE(out.find("creating kernel in application_backend:Some(\"/some/where\")\n"), std::string::npos);
  EXPECT_FALSE(answer->key().empty());
  EXPECT_EQ(answer->transport(), "tcp");
  EXPECT_EQ(answer->signature_scheme(), "hmac-sha256");
  // The connection information is logged on standard error, starting with the shell port. The key,
  // checked next, must appear nowhere in that output.
  EXPECT_NE(errs.find("output => KernelConnectionInformation { shell_port: " +
                      std::to_string(answer->shell_port())),
            std::string::npos);
  EXPECT_EQ(errs.find(answer->key()), std::string::npos) << "the key never reaches a line";

  const auto calls = sandbox.uv().calls();
  ASSERT_EQ(calls.size(), 1u);
  const auto argv = calls[0]["argv"].get<std::vector<std::string>>();
  const auto wheel = (sandbox.resources() / "resources" / "src_backend-0.1.0-py3-none-any.whl").string();
  // The last five arguments name the environment folder, add the bundled wheel with --with, and
  // run kernel.
  EXPECT_EQ(std::vector<std::string>(argv.end() - 5, argv.end()),
            (std::vector<std::string>{"--directory", env_dir.string(), "--with", wheel, "kernel"}));
  EXPECT_EQ(calls[0]["env"]["UV_EXECUTABLE"], sandbox.uv().uv_path().string());

  // The answer is rebuilt as a Jupyter connection file. kernel_client.py evaluates 1+1 through it
  // and must print 2, so the ports, key and signature scheme have to reach the kernel that is
  // really running.
  const nlohmann::json connection = {
      {"shell_port", answer->shell_port()},     {"iopub_port", answer->iopub_port()},
      {"stdin_port", answer->stdin_port()},     {"control_port", answer->control_port()},
      {"hb_port", answer->hb_port()},           {"ip", answer->ip()},
      {"key", answer->key()},                   {"transport", answer->transport()},
      {"signature_scheme", answer->signature_scheme()}};
  write_file(env_dir / "client.json", connection.dump());
  process::Command client("/usr/bin/python3");
  client.add_args({(fixtures_dir() / "kernel_client.py").string(), (env_dir / "client.json").string(), "1+1"});
  auto result = process::output(client);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->stdout_bytes, "2\n") << result->stderr_bytes;
  EXPECT_TRUE(result->status.success());
}

TEST_F(CreateKernel, AKernelThatDoesNotAnswerInTimeIsStopped) {
  // The pid is written to a temporary name and then renamed, so the test never reads a
  // half-written pid. The script then stays silent for 60 s.
  write_file(env_dir / "silent.py",
             "import os, time\nhere = os.path.dirname(os.path.abspath(__file__))\n"
             "open(os.path.join(here, 'kernel.pid.tmp'), 'w').write(str(os.getpid()))\n"
             "os.replace(os.path.join(here, 'kernel.pid.tmp'), os.path.join(here, 'kernel.pid'))\n"
             "time.sleep(60)\n");
  sandbox.uv().set_rules(nlohmann::json::array(
      {{{"match", {"run", "kernel"}}, {"exec", {"/usr/bin/python3", (env_dir / "silent.py").string()}}}}));
  ::testing::internal::CaptureStderr();
  // The limit is 3 s, so create_kernel gives up long before the script's sleep ends.
  auto answer = create_kernel(config("application_backend"), {.answer_limit = 3s, .kill_pause = 100ms});
  const std::string errs = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), Status::internal("failed to create new kernel application_backend"));
  EXPECT_NE(errs.find("failed to create kernel: Did not receive kernel connection information.\n"),
            std::string::npos);
  // The pid file shows that the kernel started. The kernel must then disappear without the test
  // killing it, because create_kernel stops it after giving up.
  ASSERT_TRUE(eventually([&] { return fs::exists(env_dir / "kernel.pid"); }));
  const auto pid = static_cast<uint32_t>(std::stoul(read_file(env_dir / "kernel.pid")));
  EXPECT_TRUE(eventually([&] { return process_gone(pid); }));
}

TEST_F(CreateKernel, FailuresAnswerTheSameStatusAndNameTheReasonOnStandardError) {
  ::testing::internal::CaptureStdout();
  // An unknown environment fails before anything is printed, and uv is never called.
  auto unknown = create_kernel(config("nope"));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), Status::internal("failed to create new kernel nope"));
  EXPECT_TRUE(sandbox.uv().calls().empty());

  // Without the wheel, the environment is found and the creating line is printed with None. The
  // call then fails before uv is run. Both failures answer the same Status, and only standard
  // error names the reason.
  fs::remove(sandbox.resources() / "resources" / "src_backend-0.1.0-py3-none-any.whl");
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  auto no_wheel = create_kernel(config("application_backend"));
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string errs = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(no_wheel.ok());
  EXPECT_EQ(no_wheel.error(), Status::internal("failed to create new kernel application_backend"));
  EXPECT_EQ(out, "creating kernel in application_backend:None\n");
  EXPECT_NE(errs.find("failed to create kernel: Could not find src_backend wheel file in resources\n"),
            std::string::npos);
  EXPECT_TRUE(sandbox.uv().calls().empty());
}

}  // namespace
}  // namespace corvane::handlers::create_kernel
