// The command line: which argv ends in the parser with which status and on
// which stream, and what the others resolve to.
#include "app/cli.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "support/test_support.hpp"

namespace {

using corvane::app::parse_cli;

// One argv that parse_cli must not turn into a command line; error() carries the status, 0 for
// help and version and 2 for usage errors, and fragment must appear in the text written to stream.
struct Case {
  std::vector<std::string> args;
  int status;
  // The stream that carries the text ("out" or "err") and a fragment of it.
  std::string stream;
  std::string fragment;
};

// Help and version also end inside the parser, so every case here expects an empty result, never a
// parsed command.
TEST(Cli, RunsThatEndInTheParser) {
  const std::vector<Case> cases = {
      {{}, 2, "err", "A subcommand is required"},
      {{"--version"}, 0, "out", "corvane 0.1.0"},
      {{"-V", "start"}, 0, "out", "corvane 0.1.0"},
      {{"start", "--version"}, 0, "out", "corvane-start 0.1.0"},
      {{"create", "-V"}, 0, "out", "corvane-create 0.1.0"},
      {{"create"}, 2, "err", "name"},
      {{"create", ""}, 2, "err", "a value is required"},
      {{"create", "a", "b"}, 2, "err", "b"},
      {{"stop"}, 2, "err", "stop"},
      {{"start", "--grpc-port", "65536"}, 2, "err", "65536"},
      {{"start", "--grpc-port", "abc"}, 2, "err", "abc"},
      {{"start", "--grpc-port", "-1"}, 2, "err", "Usage"},
      {{"start", "--http-port", "1.5"}, 2, "err", "1.5"},
      {{"start", "--app-data-path", ""}, 2, "err", "a value is required"},
      {{"start", "-s"}, 2, "err", "sidecar"},
      {{"start", "--unknown"}, 2, "err", "--unknown"},
      {{"-h"}, 0, "out", "Provides a CLI and gRPC Interface for creating and managing Python environments."},
      {{"--help"}, 0, "out", "its metadata and create environments. If provided will create the"},
      {{"help"}, 0, "out", "Creates a new environment."},
      {{"help", "create"}, 0, "out", "The name of the environment to create."},
      {{"help", "create"}, 0, "out", "Usage: corvane create"},
      {{"help", "start"}, 0, "out", "Usage: corvane start"},
      {{"start", "-h"}, 0, "out", "Starts the gRPC server."},
      // The command's options are valid after a subcommand, so its help lists them.
      {{"start", "--help"}, 0, "out", "--grpc-port PORT=50051"},
      {{"help", "create"}, 0, "out", "--app-data-path PATH"},
      {{"help", "nothing"}, 2, "err", "nothing"},
  };
  for (const Case& c : cases) {
    // Each case gets fresh streams so that the text of one run cannot satisfy the next case's
    // fragment or break its empty-stream check.
    std::ostringstream out, err;
    auto parsed = parse_cli(c.args, out, err);
    std::string joined;
    // Brackets make empty arguments visible in failure messages: {"create", ""} is shown as
    // "[create][]".
    for (const auto& a : c.args) joined += "[" + a + "]";
    // A stop here rather than a plain check, because error() below is only meaningful on a failed
    // parse.
    ASSERT_FALSE(parsed) << joined;
    EXPECT_EQ(parsed.error(), c.status) << joined;
    // The stream named by the case must hold the fragment and the other must stay empty: for
    // "--version" the text must be on out and err must hold nothing.
    const std::string& carried = c.stream == "out" ? out.str() : err.str();
    const std::string& other = c.stream == "out" ? err.str() : out.str();
    EXPECT_NE(carried.find(c.fragment), std::string::npos) << joined << ":\n" << carried;
    EXPECT_EQ(other, "") << joined;
    // Every usage error also prints the usage. This is the only text checked for "--grpc-port -1",
    // whose fragment is itself "Usage".
    if (c.status == 2) {
      EXPECT_NE(carried.find("Usage"), std::string::npos) << joined << ":\n" << carried;
    }
  }
}

TEST(Cli, HelpListsOptionsWithDefaults) {
  std::ostringstream out, err;
  ASSERT_FALSE(parse_cli({"--help"}, out, err));
  const std::string help = out.str();
  for (const char* fragment : {"--app-data-path", "-d", "--sidecar-path", "--resources-path", "--grpc-port",
                               "50051", "--grpc-host", "127.0.0.1", "--http-port", "8080", "create", "start",
                               "The port to run the HTTP REST API server on."}) {
    EXPECT_NE(help.find(fragment), std::string::npos) << fragment << "\n" << help;
  }
  // The first occurrence of "create" must come before the first occurrence of "start" in the help.
  EXPECT_LT(help.find("create"), help.find("start"));
  // The resources directory defaults to the working directory, whatever -s says.
  EXPECT_EQ(help.find("derive"), std::string::npos) << help;
  EXPECT_EQ(help.find("it's"), std::string::npos) << help;
}

TEST(Cli, OptionsAreGlobalAndResolve) {
  std::ostringstream out, err;
  // Options before and after the subcommand must give the same result, short and long forms alike.
  // The streams are shared because only err is shown, and only on failure.
  auto before = parse_cli({"--http-port", "9090", "-d", "/data", "start"}, out, err);
  auto after = parse_cli({"start", "--http-port", "9090", "--app-data-path", "/data"}, out, err);
  ASSERT_TRUE(before) << err.str();
  ASSERT_TRUE(after) << err.str();
  for (const auto* cli : {&before.value(), &after.value()}) {
    EXPECT_TRUE(std::holds_alternative<corvane::app::StartCommand>(cli->command));
    EXPECT_EQ(cli->http_port, 9090);
    // Options that are not given keep their defaults.
    EXPECT_EQ(cli->grpc_port, 50051);
    EXPECT_EQ(cli->grpc_host, "127.0.0.1");
    EXPECT_EQ(cli->app_data_path, std::optional<std::string>("/data"));
    // Paths left unset resolve to the current working directory; a given path is kept as written.
    auto config = corvane::app::resolve_config(*cli);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->app_data_path, "/data");
    EXPECT_EQ(config->sidecar_path, std::filesystem::current_path().string());
    EXPECT_EQ(config->resources_path, std::filesystem::current_path().string());
  }

  // Zero is a valid port and "+0" reads as 0, while "-1" is refused in the first test.
  auto zero = parse_cli({"start", "--grpc-port", "0", "--http-port", "+0", "--grpc-host", "0.0.0.0"}, out, err);
  ASSERT_TRUE(zero) << err.str();
  EXPECT_EQ(zero->grpc_port, 0);
  EXPECT_EQ(zero->http_port, 0);
  EXPECT_EQ(zero->grpc_host, "0.0.0.0");

  // A name with a space stays one argument. Path options may follow the name.
  auto create = parse_cli({"create", "my env", "-s", "/side", "-r", "/res"}, out, err);
  ASSERT_TRUE(create) << err.str();
  EXPECT_EQ(std::get<corvane::app::CreateCommand>(create->command).name, "my env");
  EXPECT_EQ(create->sidecar_path, std::optional<std::string>("/side"));
  EXPECT_EQ(create->resources_path, std::optional<std::string>("/res"));

  // An environment name that is not valid UTF-8 still parses: the byte 0xff becomes U+FFFD, whose
  // bytes are EF BF BD. Paths are handled differently, as the last test shows.
  auto lossy = parse_cli({"create", std::string("a\xff", 2)}, out, err);
  ASSERT_TRUE(lossy);
  EXPECT_EQ(std::get<corvane::app::CreateCommand>(lossy->command).name, "a\xEF\xBF\xBD");
}

// Without real directories, joining is lexical: "." parts, doubled and trailing slashes go, but
// ".." stays. A path already absolute, such as "//srv/./data", is returned exactly as given.
TEST(Cli, RelativePathsAreTakenAgainstTheWorkingDirectory) {
  const struct {
    const char* working_directory;
    const char* path;
    const char* absolute;
  } cases[] = {
      {"/home/ada", "appdata", "/home/ada/appdata"},
      {"/home/ada", "./appdata/", "/home/ada/appdata"},
      {"/home/ada", ".", "/home/ada"},
      {"/home/ada", "a//b/./c", "/home/ada/a/b/c"},
      {"/home/ada/link", "../x", "/home/ada/link/../x"},
      {"/", "appdata", "/appdata"},
      {"/home/ada", "//srv/./data", "//srv/./data"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(corvane::app::absolute_against(c.working_directory, c.path), c.absolute) << c.path;
  }
}

// A ".." is taken where the system takes it, through the links before it,
// and the path then no longer names the folder it leaves.
TEST(Cli, ParentPartsAreResolvedWhereTheyExist) {
  corvane::testing::TempDir root;
  // The expected values are built from base, so it is canonical and holds no links of its own that
  // absolute_against would resolve.
  const auto base = std::filesystem::canonical(root.path());
  std::filesystem::create_directories(base / "real" / "inner");
  std::filesystem::create_directories(base / "work");
  // work/link points at real/inner, so "link/../x" taken from work ends in real/x, not in work/x.
  // "sub" does not exist, so its ".." stays as written.
  std::filesystem::create_directory_symlink(base / "real" / "inner", base / "work" / "link");
  const struct {
    const char* path;
    std::string absolute;
  } cases[] = {
      {"../app data", (base / "app data").string()},
      {"./../app data/", (base / "app data").string()},
      {"link/../x", (base / "real" / "x").string()},
      {"sub/../x", (base / "work" / "sub" / ".." / "x").string()},
      {"..", base.string()},
      // Written whole, as a script writes "$PWD/../data": the same holds.
      {"ABS/work/link/../x", (base / "real" / "x").string()},
      {"ABS/work/../app data", (base / "app data").string()},
      {"ABS/work/sub/../x", (base / "work" / "sub" / ".." / "x").string()},
      {"ABS/work/./x", (base / "work" / "." / "x").string()},
  };
  for (const auto& c : cases) {
    std::string path = c.path;
    // "ABS" is replaced by base at run time, giving absolute inputs such as base +
    // "/work/link/../x".
    if (path.rfind("ABS", 0) == 0) path = base.string() + path.substr(3);
    EXPECT_EQ(corvane::app::absolute_against((base / "work").string(), path), c.absolute) << path;
  }
}

TEST(Cli, PathsThatAreNotTextAreRefused) {
  std::ostringstream out, err;
  // Six bytes: "/data" followed by the byte 0xff.
  const std::string bad("/data\xff", 6);
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"-d", bad, "-s", "/s", "-r", "/r", "start"}, "The value of --app-data-path is not valid UTF-8: \"/data\xEF\xBF\xBD\""},
      {{"-d", "/d", "-s", bad, "-r", "/r", "start"}, "The value of --sidecar-path is not valid UTF-8: \"/data\xEF\xBF\xBD\""},
      {{"-d", "/d", "-s", "/s", "-r", bad, "create", "x"},
       "The value of --resources-path is not valid UTF-8: \"/data\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    auto cli = parse_cli(c.args, out, err);
    // Parsing accepts the byte. Only resolve_config refuses it, naming the option and showing the
    // value with U+FFFD in place of the byte.
    ASSERT_TRUE(cli) << err.str();
    auto config = corvane::app::resolve_config(*cli);
    ASSERT_FALSE(config) << c.message;
    EXPECT_EQ(config.error(), c.message);
  }
}

}  // namespace
