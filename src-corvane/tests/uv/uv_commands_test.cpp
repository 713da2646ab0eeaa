// uv command lines: arguments, the cleaned environment, the settings file.
#include "uv/uv_commands.hpp"
#include "uv/uv_config.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "app/lib.hpp"
#include "common/hostile_files.hpp"
#include "support/test_support.hpp"
#include "util/global_state.hpp"
#include "util/logging.hpp"
#include "uv/uv_run_command.hpp"

namespace corvane::uv {
namespace {

namespace fs = std::filesystem;
using corvane::testing::TempDir;
using corvane::testing::write_file;
using Args = std::vector<std::string>;

// Gives every test a fresh home, app data and sidecar directory, and clears the Python, proxy/TLS
// and UV variables so the host environment cannot reach the commands.
class UvCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = log::capture();
    for (auto name : PYTHON_ENV_VARS) unsetenv(std::string(name).c_str());
    for (auto name : PROXY_SSL_ENV_VARS) unsetenv(std::string(name).c_str());
    for (auto name : UV_ENV_VARS) unsetenv(std::string(name).c_str());
    setenv("HOME", home().c_str(), 1);
    fs::create_directories(home());
    fs::create_directories(app_data());
    // Metadata with a null ssl_strategy is written before global state is set up, so tests start
    // with no saved strategy.
    write_file(app_data() / ".corvane-metadata", R"({"corvane":{"pid":0,"ssl_strategy":null},"environments":{}})");
    init(app_data());
  }

  void init(const fs::path& data) {
    app::init_global_state(data.string(), sidecar().string(), (dir_.path() / "res").string(), 50051, "127.0.0.1");
  }

  fs::path home() const { return dir_.path() / "home"; }
  fs::path app_data() const { return dir_.path() / "data"; }
  // The sidecar path has a space in it, so program paths and PATH values are checked with a blank
  // inside.
  fs::path sidecar() const { return dir_.path() / "side car"; }
  std::string cache() const { return (app_data() / "uv-cache").string(); }

  // Returns what a command sets for name: the new value, "<removed>" when the command removes the
  // variable, or nullopt when it leaves it alone.
  static std::optional<std::string> env_of(const Command& command, const std::string& name) {
    auto overrides = command.env_overrides();
    auto it = overrides.find(name);
    if (it == overrides.end()) return std::nullopt;
    return it->second.value_or("<removed>");
  }

  TempDir dir_;
  log::CapturingLogger* log_ = nullptr;
};

TEST_F(UvCommandTest, ArgumentsFollowPythonAndTlsChoice) {
  struct Case {
    const char* python;
    SslStrategy strategy;
    Args args;
  };
  const std::string py = "/rt/python/bin/python3";
  // With no Python binary set, uv gets the managed 3.13.11 with the only-managed preference; a set
  // binary is passed as --python alone. Both native-TLS strategies add --native-tls, and
  // uv-default-tls does not.
  const Case cases[] = {
      {"", SslStrategy::NativeTlsSystemCerts,
       {"sync", "--python", "3.13.11", "--python-preference", "only-managed", "--native-tls", "--cache-dir", cache()}},
      {"", SslStrategy::UvDefaultTls,
       {"sync", "--python", "3.13.11", "--python-preference", "only-managed", "--cache-dir", cache()}},
      {"/rt/python/bin/python3", SslStrategy::NativeTlsWithCertFile,
       {"sync", "--python", py, "--native-tls", "--cache-dir", cache()}},
  };
  for (const auto& c : cases) {
    util::global_state::set_python_binary_path(c.python);
    const Command command = build_uv_command("sync", c.strategy);
    EXPECT_EQ(command.program, (sidecar() / "uv").string());
    EXPECT_EQ(command.args, c.args) << c.python << " " << ssl_strategy_label(c.strategy);
  }
  // Building a command also creates the cache directory.
  EXPECT_TRUE(fs::is_directory(cache()));
}

TEST_F(UvCommandTest, EnvironmentIsCleanedAndCertificatesFollowTheStrategy) {
  setenv("PYTHONHOME", "/elsewhere", 1);
  setenv("UV_HTTP_TIMEOUT", "5", 1);
  setenv("HTTPS_PROXY", "http://proxy:3128", 1);
  setenv("SSL_CERT_FILE", "/certs/ca.pem", 1);

  // UV_HTTP_TIMEOUT is forced to 60 whatever the caller set, proxy settings pass through, and each
  // Python variable is marked as removed.
  const Command with_file = build_uv_command("venv", SslStrategy::NativeTlsWithCertFile);
  EXPECT_EQ(env_of(with_file, "UV_HTTP_TIMEOUT"), "60");
  EXPECT_EQ(env_of(with_file, "HTTPS_PROXY"), "http://proxy:3128");
  EXPECT_EQ(env_of(with_file, "SSL_CERT_FILE"), "/certs/ca.pem");
  for (const char* name : {"PYTHONHOME", "PYTHONPATH", "VIRTUAL_ENV", "CONDA_DEFAULT_ENV", "CONDA_PREFIX",
                           "PYTHONUSERBASE", "PYTHONSTARTUP", "PYTHONEXECUTABLE"}) {
    EXPECT_EQ(env_of(with_file, name), "<removed>") << name;
  }
  // child_environment applies the removals, so PYTHONHOME is absent even though the parent process
  // has it set.
  EXPECT_EQ(with_file.child_environment().count("PYTHONHOME"), 0u);

  // Only the cert-file strategy keeps SSL_CERT_FILE; the other two drop it from the child, and the
  // proxy is kept under every strategy.
  for (SslStrategy s : {SslStrategy::NativeTlsSystemCerts, SslStrategy::UvDefaultTls}) {
    const Command command = build_uv_command("venv", s);
    EXPECT_EQ(command.child_environment().count("SSL_CERT_FILE"), 0u) << ssl_strategy_label(s);
    EXPECT_EQ(env_of(command, "HTTPS_PROXY"), "http://proxy:3128");
  }
  EXPECT_TRUE(log_->contains("Removing SSL_CERT_FILE for SSL strategy: uv-default-tls"));
}

// The environment beats the settings file for UV_INDEX_URL. An environment value that is not UTF-8
// counts as unset, so the file's UV_NO_CACHE is used. A name outside the UV settings, OTHER, is
// not passed at all.
TEST_F(UvCommandTest, UvSettingsComeFromTheEnvironmentBeforeTheFile) {
  write_file(home() / CONFIG_FILE_NAME, "UV_INDEX_URL=https://file.example/simple\nUV_NO_CACHE=1\nOTHER=x\n");
  setenv("UV_INDEX_URL", "https://env.example/simple", 1);
  setenv("UV_NO_CACHE", "\xff\xfe", 1);  // not UTF-8: counts as unset

  const Command command = build_uv_command("sync", SslStrategy::UvDefaultTls);
  EXPECT_EQ(env_of(command, "UV_INDEX_URL"), "https://env.example/simple");
  EXPECT_EQ(env_of(command, "UV_NO_CACHE"), "1");
  EXPECT_EQ(env_of(command, "OTHER"), std::nullopt);
  EXPECT_TRUE(log_->contains("Passing through UV env var from environment: UV_INDEX_URL"));
  EXPECT_TRUE(log_->contains("Passing through UV env var from config file: UV_NO_CACHE"));
  EXPECT_TRUE(log_->contains(R"(UV environment variables passed through: ["UV_INDEX_URL", "UV_NO_CACHE"])"));
  EXPECT_FALSE(log_->contains("https://file.example"));  // values stay out of the log

  // The services' builder never reads the file.
  unsetenv("UV_INDEX_URL");
  const Command run = uv::build_uv_run_command();
  // With UV_INDEX_URL unset, neither setting appears in the run command, even though the file
  // names both and has already been read.
  EXPECT_EQ(env_of(run, "UV_NO_CACHE"), std::nullopt);
  EXPECT_EQ(env_of(run, "UV_INDEX_URL"), std::nullopt);
}

// A HOME path that is not valid UTF-8 is treated as no home, so the settings file under it is
// never read.
TEST_F(UvCommandTest, AHomeThatIsNotTextCountsAsNotSet) {
  const fs::path home = dir_.path() / std::string("home\xff", 5);
  write_file(home / CONFIG_FILE_NAME, "UV_INDEX_URL=https://file.example/simple\n");
  setenv("HOME", home.c_str(), 1);
  const Command command = build_uv_command("sync", SslStrategy::UvDefaultTls);
  EXPECT_EQ(env_of(command, "UV_INDEX_URL"), std::nullopt);
  EXPECT_TRUE(log_->contains("Could not determine home directory, skipping config file"));
}

TEST_F(UvCommandTest, SettingsFileIsReadOncePerProcess) {
  (void)build_uv_command("sync", SslStrategy::UvDefaultTls);
  write_file(home() / CONFIG_FILE_NAME, "UV_INDEX_URL=https://late.example\n");
  const Command command = build_uv_command("sync", SslStrategy::UvDefaultTls);
  EXPECT_EQ(env_of(command, "UV_INDEX_URL"), std::nullopt);
}

// Whatever stands in place of the settings file, the read returns at once:
// the read holds the settings' lock, so a named pipe there would hold every
// uv command after it, and a link to /dev/zero would fill memory. What is no
// readable file is a failed read, and no setting comes of it.
TEST_F(UvCommandTest, EveryHostileKindInPlaceOfTheSettingsFile) {
  using corvane::testing::Hostile;
  // Each row holds the log expected for one kind, and an empty log means the content is read.
  const std::string path = (home() / CONFIG_FILE_NAME).string();
  const struct {
    Hostile kind;
    std::string log;  // empty: read
  } table[] = {
      {Hostile::Fifo, "Failed to read config file at " + path + ": not a regular file: a named pipe"},
      {Hostile::LinkToDevZero, "Failed to read config file at " + path + ": not a regular file: a character device"},
      {Hostile::Directory, "Failed to read config file at " + path + ": Is a directory (os error 21)"},
      {Hostile::Socket, "Failed to read config file at " + path + ": not a regular file: a socket"},
      {Hostile::DanglingLink, "Config file not found at: " + path},
      {Hostile::OverBound, "Failed to read config file at " + path + ": File too large (os error 27)"},
      {Hostile::ReadOnlyFile, ""},
      {Hostile::ReadOnlyFolder, ""},
      {Hostile::LongNamedLinkTarget, ""},
  };
  for (const auto& [kind, name] : corvane::testing::hostile_kinds()) {
    SCOPED_TRACE(name);
    // Rows are looked up by enum value, so the assert catches a table whose order has drifted from
    // Hostile.
    const auto& expected = table[static_cast<int>(kind)];
    ASSERT_EQ(expected.kind, kind);
    log_->clear();
    fs::remove_all(home());
    // Places the given kind of object at the settings path with this content, with
    // kMaxUvConfigBytes as the bound.
    corvane::testing::HostilePlacement placed(kind, home() / CONFIG_FILE_NAME, "UV_INDEX_URL=https://file.example\n",
                                              kMaxUvConfigBytes);
    std::map<std::string, std::string> read;
    // The read is timed by expect_returns_within, per the rule above that it must return at once.
    corvane::testing::expect_returns_within(
        [&] {
          corvane::testing::WithoutFileOverrides as_the_user;
          read = read_uv_config_file();
        },
        name);
    // Read-only files, read-only folders and long link targets are still readable, so their
    // content comes through.
    if (expected.log.empty()) {
      EXPECT_EQ(read, (std::map<std::string, std::string>{{"UV_INDEX_URL", "https://file.example"}}));
    } else {
      EXPECT_TRUE(read.empty());
      EXPECT_TRUE(log_->contains(expected.log)) << expected.log;
    }
  }
}

TEST_F(UvCommandTest, SettingsTextLines) {
  const auto map = parse_uv_config_text(
      "# comment\r\n\r\n  UV_INDEX_URL = https://a  \r\n=x\nUV_LOCKED\nUV_INDEX_URL=https://b\n\xc2\xa0UV_FROZEN=1\xc2\xa0\n");
  EXPECT_EQ(map, (std::map<std::string, std::string>{{"UV_INDEX_URL", "https://b"}, {"UV_FROZEN", "1"}}));
  EXPECT_TRUE(log_->contains("Config file line 5: Invalid format (expected KEY=VALUE): UV_LOCKED"));
  EXPECT_TRUE(log_->contains("Loaded 2 environment variables from config file"));
}

TEST_F(UvCommandTest, SettingsFileEncodings) {
  // Builds UTF-16 by widening each byte to a unit with a zero byte, in the chosen byte order, with
  // an optional byte order mark.
  const auto utf16 = [](std::string_view ascii, bool big_endian, bool mark) {
    std::string out;
    if (mark) out += big_endian ? "\xFE\xFF" : "\xFF\xFE";
    for (char c : ascii) {
      out += big_endian ? std::string{'\0', c} : std::string{c, '\0'};
    }
    return out;
  };
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string> text;
    const char* log;
  };
  // A UTF-8 mark stays in the text. Marked UTF-16 is converted by its mark. Unmarked even-length
  // bytes that are not UTF-8 are read as little-endian UTF-16. An odd length or an unpaired
  // surrogate gives nullopt.
  const Case cases[] = {
      {"utf-8 with mark keeps it", "\xEF\xBB\xBFK=v", "\xEF\xBB\xBFK=v", nullptr},
      {"utf-16 le with mark", utf16("K=v\n", false, true), "K=v\n", "UTF-16 LE, converting"},
      {"utf-16 be with mark", utf16("K=v\n", true, true), "K=v\n", "UTF-16 BE, converting"},
      {"utf-16 le without mark", utf16("K=\xE9", false, false), "K=\xC3\xA9", "without BOM"},
      {"odd length", "\xFFK=vv", std::nullopt, "byte length is odd"},
      {"lone surrogate", std::string("\x00\xD8\x41\x00", 4), std::nullopt, "not valid UTF-8 or UTF-16"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_->clear();
    auto text = decode_uv_config_bytes(c.bytes, "/home/x/VELMORA_STUDIO_CONFIG");
    EXPECT_EQ(text, c.text);
    if (c.log) {
      EXPECT_TRUE(log_->contains(c.log));
    }
  }
  // A marked first line is not a known name: the mark stays in the key.
  const auto map = parse_uv_config_text("\xEF\xBB\xBFUV_INDEX_URL=x\n");
  EXPECT_EQ(map.count("UV_INDEX_URL"), 0u);
}

// App data under a regular file makes the cache directory uncreatable. Both builders then leave
// out --cache-dir: the general one logs the failure and the run builder writes it to stderr.
TEST_F(UvCommandTest, AnUncreatableCacheDirIsLeftOut) {
  write_file(dir_.path() / "not-a-dir", "");
  init(dir_.path() / "not-a-dir");
  const Command command = build_uv_command("sync", SslStrategy::UvDefaultTls);
  EXPECT_EQ(std::count(command.args.begin(), command.args.end(), "--cache-dir"), 0);
  EXPECT_TRUE(log_->contains("Failed to create UV cache directory: "));

  ::testing::internal::CaptureStderr();
  const Command run = uv::build_uv_run_command();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(run.args.begin(), run.args.end(), "--cache-dir"), 0);
  EXPECT_NE(err.find("Failed to create cache directory " + (dir_.path() / "not-a-dir" / "uv-cache").string() + ": "),
            std::string::npos)
      << err;
  EXPECT_NE(err.find(". Falling back to default cache location.\n"), std::string::npos);
}

TEST_F(UvCommandTest, RunCommandUsesTheSavedStrategy) {
  // With no saved strategy, the run command uses --native-tls. Once the metadata saves
  // UvDefaultTls, both run builders drop that flag and end with the cache directory, so the
  // metadata is read on each call.
  const Command none_saved = uv_run_command();
  EXPECT_EQ(none_saved.args[0], "run");
  EXPECT_EQ(std::count(none_saved.args.begin(), none_saved.args.end(), "--native-tls"), 1);

  write_file(app_data() / ".corvane-metadata",
             R"({"corvane":{"pid":0,"ssl_strategy":"UvDefaultTls"},"environments":{}})");
  for (const Command& command : {uv_run_command(), uv::build_uv_run_command()}) {
    EXPECT_EQ(command.args[0], "run");
    EXPECT_EQ(std::count(command.args.begin(), command.args.end(), "--native-tls"), 0);
    EXPECT_EQ(command.args.back(), cache());
  }
  EXPECT_TRUE(log_->contains("Using saved SSL strategy: uv-default-tls"));
}

TEST_F(UvCommandTest, SidecarGoesOntoPathVerbatimWhenNoRealpathRuns) {
  // An empty PATH finds no realpath at all.
  setenv("PATH", "/nonexistent-bin", 1);
  // ensure_realpath_on_path puts the sidecar in front of PATH only when no working realpath is
  // found on it.
  Command command(std::string("uv"));
  uv::ensure_realpath_on_path(command, sidecar().string());
  EXPECT_EQ(env_of(command, "PATH"), sidecar().string() + ":/nonexistent-bin");

  // A realpath that runs leaves PATH alone.
  const fs::path bin = dir_.path() / "bin";
  write_file(bin / "realpath", "#!/bin/sh\nexit 0\n");
  // owner_all makes the stub executable, and since it exits 0 it counts as a working realpath.
  fs::permissions(bin / "realpath", fs::perms::owner_all);
  setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
  Command untouched(std::string("uv"));
  uv::ensure_realpath_on_path(untouched, sidecar().string());
  EXPECT_EQ(env_of(untouched, "PATH"), std::nullopt);
}

}  // namespace
}  // namespace corvane::uv
