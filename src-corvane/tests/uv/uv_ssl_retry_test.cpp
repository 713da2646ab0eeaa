// uv runs that move on to the next TLS choice after a certificate failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "metadata/store.hpp"
#include "support/sandbox.hpp"
#include "support/test_support.hpp"
#include "util/logging.hpp"
#include "uv/uv_commands.hpp"

namespace corvane::uv {
namespace {

namespace fs = std::filesystem;
using corvane::testing::read_file;
using corvane::testing::Sandbox;
using corvane::testing::write_file;
using nlohmann::json;

// A uv error text that is_ssl_error treats as a certificate failure, which makes the run move on
// to the next strategy.
constexpr char CERT_FAILURE[] = "error: Request failed: SSL certificate problem: unable to get local issuer";

class UvSslRetryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = log::capture();
    // HOME is the app data's parent, so the settings-file lookup stays inside the sandbox.
    setenv("HOME", sandbox_.app_data().parent_path().c_str(), 1);
    // Tells the cert-file strategy apart from the system-certs one.
    setenv("SSL_CERT_FILE", "/certs/ca.pem", 1);
    // Each test starts with metadata holding no saved strategy.
    save(std::nullopt);
  }

  fs::path data() const { return sandbox_.app_data(); }

  // Rewrites the metadata file with the strategy name as a JSON string, or null for none.
  void save(std::optional<const char*> strategy) {
    const std::string value = strategy ? "\"" + std::string(*strategy) + "\"" : "null";
    write_file(data() / ".corvane-metadata",
               R"({"corvane":{"pid":0,"ssl_strategy":)" + value + R"(},"environments":{}})");
  }

  // Reads the strategy back through the metadata store; a failed read fails the test and gives
  // nullopt.
  std::optional<SslStrategy> saved() {
    auto stored = metadata::read_env_data();
    EXPECT_TRUE(stored.ok());
    return stored.ok() ? stored->corvane.ssl_strategy : std::nullopt;
  }

  // The strategy each recorded call ran with, read back from its argv and
  // environment.
  std::vector<SslStrategy> attempts() const {
    std::vector<SslStrategy> out;
    for (const auto& call : sandbox_.uv().calls()) {
      const auto& argv = call["argv"];
      const bool native = std::find(argv.begin(), argv.end(), "--native-tls") != argv.end();
      const bool cert_file = call["env"].contains("SSL_CERT_FILE");
      // No --native-tls means uv-default-tls. With that flag, SSL_CERT_FILE in the child
      // environment tells the cert-file strategy from system certs, which is why SetUp sets it.
      out.push_back(!native ? SslStrategy::UvDefaultTls
                    : cert_file ? SslStrategy::NativeTlsWithCertFile
                                : SslStrategy::NativeTlsSystemCerts);
    }
    return out;
  }

  Sandbox sandbox_;
  log::CapturingLogger* log_ = nullptr;
};

using S = SslStrategy;

TEST_F(UvSslRetryTest, FirstSuccessIsSaved) {
  // With nothing saved, the cert-file strategy goes first, its success is saved, and the extra
  // arguments end the argv.
  auto run = run_uv_with_ssl_retry("sync", {"--directory", "/x"}, "env");
  ASSERT_TRUE(run.ok());
  EXPECT_TRUE(run->status.success());
  EXPECT_EQ(attempts(), std::vector<S>{S::NativeTlsWithCertFile});
  EXPECT_EQ(sandbox_.uv().calls()[0]["argv"].back(), "/x");
  EXPECT_EQ(saved(), S::NativeTlsWithCertFile);
  EXPECT_TRUE(log_->contains("No saved SSL strategy, will try all strategies for UV command: sync with 2 args"));
}

TEST_F(UvSslRetryTest, CertificateFailuresMoveToTheNextStrategyAndTheWinnerIsSaved) {
  save("NativeTlsSystemCerts");
  // times 2 makes the first two sync calls fail with a certificate error and later calls fall
  // through to success, so the third strategy wins.
  sandbox_.uv().set_rules(json::array({{{"match", {"sync"}}, {"times", 2}, {"exit", 1}, {"stderr", CERT_FAILURE}}}));
  auto run = run_uv_with_ssl_retry("sync", {}, "env");
  ASSERT_TRUE(run.ok());
  EXPECT_TRUE(run->status.success());
  // The order is the saved strategy first, then the rest in default order, and the winner replaces
  // the saved one.
  EXPECT_EQ(attempts(), (std::vector<S>{S::NativeTlsSystemCerts, S::NativeTlsWithCertFile, S::UvDefaultTls}));
  EXPECT_EQ(saved(), S::UvDefaultTls);
  EXPECT_TRUE(log_->contains("Trying SSL strategy 1/3: native-tls-system-certs (saved strategy)"));
  EXPECT_TRUE(log_->contains("SSL strategy uv-default-tls succeeded! Updating saved strategy."));
}

// When every attempt fails, the last run's exit code and stderr come back inside an ok result, and
// nothing is saved.
TEST_F(UvSslRetryTest, WhenEveryStrategyFailsTheLastOutputIsReturned) {
  sandbox_.uv().set_rules(
      json::array({{{"match", {"venv"}}, {"exit", 2}, {"stderr", "invalid peer certificate: UnknownIssuer"}}}));
  auto run = run_uv_with_ssl_retry("venv", {}, "env");
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(run->status.code, 2);
  EXPECT_EQ(run->stderr_bytes, "invalid peer certificate: UnknownIssuer");
  EXPECT_EQ(attempts().size(), 3u);
  EXPECT_TRUE(log_->contains("All SSL strategies failed!"));
  EXPECT_EQ(saved(), std::nullopt);
}

// A non-certificate failure ends the attempts at once when nothing is saved. A failure of a saved
// strategy gets exactly one more try with the next strategy, and the saved choice is kept.
TEST_F(UvSslRetryTest, OrdinaryFailures) {
  sandbox_.uv().set_rules(
      json::array({{{"match", {"sync"}}, {"exit", 1}, {"stderr", "No solution found when resolving"}}}));

  // Without a saved strategy an ordinary failure is final.
  auto first = run_uv_with_ssl_retry("sync", {}, "env");
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->status.code, 1);
  EXPECT_EQ(attempts().size(), 1u);

  // A saved strategy that fails gets one more try, which is then final.
  save("UvDefaultTls");
  sandbox_.uv().set_rules(
      json::array({{{"match", {"sync"}}, {"exit", 1}, {"stderr", "No solution found when resolving"}}}));
  // Clearing the call log makes attempts() show only the second run.
  fs::remove(sandbox_.uv().sidecar_dir() / "uv_calls.jsonl");
  auto second = run_uv_with_ssl_retry("sync", {}, "env");
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->status.code, 1);
  EXPECT_EQ(attempts(), (std::vector<S>{S::UvDefaultTls, S::NativeTlsWithCertFile}));
  EXPECT_EQ(saved(), S::UvDefaultTls);
}

TEST_F(UvSslRetryTest, SuccessOfTheSavedStrategyLeavesTheFileAlone) {
  save("NativeTlsSystemCerts");
  const std::string before = read_file(data() / ".corvane-metadata");
  ASSERT_TRUE(run_uv_with_ssl_retry("sync", {}, "env").ok());
  // The byte-for-byte comparison shows that a winning saved strategy causes no rewrite of the
  // metadata.
  EXPECT_EQ(read_file(data() / ".corvane-metadata"), before);
}

TEST_F(UvSslRetryTest, AMissingUvIsAStatus) {
  fs::remove(sandbox_.uv().uv_path());
  auto unsaved = run_uv_with_ssl_retry("sync", {}, "proj");
  ASSERT_FALSE(unsaved.ok());
  // A uv that cannot start gives an Internal status naming the subcommand and the environment, not
  // an exit code.
  EXPECT_EQ(unsaved.error().code(), StatusCode::Internal);
  EXPECT_EQ(unsaved.error().message().rfind("Failed to spawn uv sync command for environment 'proj': ", 0), 0u)
      << unsaved.error().message();
  EXPECT_TRUE(log_->contains("Error kind: NotFound"));

  save("NativeTlsSystemCerts");
  log_->clear();
  auto with_saved = run_uv_with_ssl_retry("sync", {}, "proj");
  ASSERT_FALSE(with_saved.ok());
  // With a saved strategy, a spawn failure on the first try still allows the second, but that
  // second failure is final.
  EXPECT_TRUE(log_->contains("Trying SSL strategy 2/3"));
  EXPECT_FALSE(log_->contains("Trying SSL strategy 3/3"));
}

TEST(IsSslError, RecognisesUvsCertificateTexts) {
  const std::pair<const char*, bool> cases[] = {
      {"error: invalid peer certificate: UnknownIssuer", true},
      {"Ignoring invalid SSL_CERT_FILE", true},
      {"warning: Ignoring invalid `SSL_CERT_FILE`. File does not exist.", true},
      {"ssl certificate problem", false},
      {"No solution found when resolving dependencies", false},
  };
  // Matching is case-sensitive: the lowercase text does not count, while a warning about an
  // unusable SSL_CERT_FILE does.
  for (const auto& [text, expected] : cases) EXPECT_EQ(is_ssl_error(text), expected) << text;
}

TEST(SslAttemptOrder, SavedFirstThenTheOthersInOrder) {
  // The default order is cert file, system certs, then uv default; a saved strategy moves to the
  // front and the others keep that order.
  EXPECT_EQ(ssl_attempt_order(std::nullopt), (std::vector<S>{S::NativeTlsWithCertFile, S::NativeTlsSystemCerts, S::UvDefaultTls}));
  EXPECT_EQ(ssl_attempt_order(S::UvDefaultTls), (std::vector<S>{S::UvDefaultTls, S::NativeTlsWithCertFile, S::NativeTlsSystemCerts}));
}

}  // namespace
}  // namespace corvane::uv
