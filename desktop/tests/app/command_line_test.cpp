// The desktop program's options: help and version without a display, an
// unknown option refused with the usage and kept from the running
// instance, links passed on as before.

#include "app/command_line.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/temp_dir.hpp"
#include "core/version.hpp"
#include "handlers/ensure_python.hpp"
#include "shell/plugins/single_instance/single_instance.hpp"
#include "uv/python_version.hpp"

namespace velmora_studio_lib {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// Each case goes through parse_command_line and is checked by which alternative comes back. When
// status is -1 it must be a Launch; otherwise it must be an EndNow whose exit status and two
// streams are compared. The version passed as the third argument is the text the --version case
// expects on stdout.
TEST(CommandLine, OptionsEndTheRunOrSetItUp) {
  // Each table row holds the arguments, whether the build takes --automation, and the expected
  // outcome. An empty out_has or err_has means that stream must stay empty.
  struct Case {
    Args args;
    bool accepts_automation;
    int status;             // -1: the application starts
    std::string out_has;    // in stdout
    std::string err_has;    // in stderr
  };
  // Where an option stands does not change the result. A link before -h still gives help, and a
  // link before -x still ends with status 2. --automation ends with status 2 unless
  // accepts_automation is true, and then it launches.
  const std::vector<Case> cases = {
      {{}, false, -1, "", ""},
      {{"velmora-studio://auth?code=1"}, false, -1, "", ""},
      {{"/home/ada/report.csv", "-"}, false, -1, "", ""},
      {{"--help"}, false, 0, "Usage: velmora-studio [OPTION]... [LINK]...", ""},
      {{"velmora-studio://x", "-h"}, false, 0, "--check-installation", ""},
      {{"--version"}, false, 0, "velmora-studio 0.0.60\n", ""},
      {{"--bogus"}, false, 2, "", "velmora-studio: unknown option '--bogus'\n\nUsage: velmora-studio"},
      {{"velmora-studio://x", "-x"}, false, 2, "", "unknown option '-x'"},
      {{"--automation"}, false, 2, "", "--automation: this build cannot be driven by WebDriver"},
      {{"--automation"}, true, -1, "", ""},
  };
  for (const auto& c : cases) {
    std::string joined;
    // Each argument is wrapped in brackets, so {"--help"} becomes "[--help]" and an empty list
    // becomes "". This labels any failure with the case that caused it.
    for (const auto& a : c.args) joined += "[" + a + "]";
    SCOPED_TRACE(joined);
    const CommandLine parsed = parse_command_line(c.args, c.accepts_automation, "0.0.60");
    // A launch must carry automation equal to accepts_automation. That value is true only in the
    // last row, where --automation is allowed, and false in the three other launching rows.
    if (c.status < 0) {
      ASSERT_TRUE(std::holds_alternative<Launch>(parsed));
      EXPECT_EQ(std::get<Launch>(parsed).automation, c.accepts_automation);
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<EndNow>(parsed));
    const auto& end = std::get<EndNow>(parsed);
    EXPECT_EQ(end.status, c.status);
    // Emptiness is compared in both directions, so a stream expected to be empty stays empty. For
    // such a stream the find checks below pass on their own, since find("") returns 0.
    EXPECT_EQ(end.out.empty(), c.out_has.empty()) << end.out;
    EXPECT_EQ(end.err.empty(), c.err_has.empty()) << end.err;
    EXPECT_NE(end.out.find(c.out_has), std::string::npos) << end.out;
    EXPECT_NE(end.err.find(c.err_has), std::string::npos) << end.err;
  }
  // --check-installation gives its own alternative, neither Launch nor EndNow. Only the kind of
  // alternative is checked here.
  EXPECT_TRUE(std::holds_alternative<CheckInstallation>(parse_command_line({"--check-installation"}, false, "1")));
  // Only the test build lists the option it alone takes.
  EXPECT_EQ(usage_text(false).find("--automation"), std::string::npos);
  EXPECT_NE(usage_text(true).find("--automation"), std::string::npos);
}

// Holds the outcome of one run of the built program: its exit status, or -1 if it did not exit
// normally, and all it wrote to stdout and stderr.
struct Ended {
  int status = -1;
  std::string out;
  std::string err;
};

// The shipped program, without a display, its runtime directory `runtime`.
Ended run_program(const fs::path& root, const fs::path& runtime, const std::string& args) {
  // Both streams go to files under root rather than pipes, so they are read only after the process
  // has exited.
  const fs::path out = root / "out";
  const fs::path err = root / "err";
  // Unsetting DISPLAY and WAYLAND_DISPLAY leaves no display to reach, and HOME and XDG_DATA_HOME
  // point into root. The binary path is a string-literal macro, joined to the neighbouring literal
  // at compile time. args reach the shell as they stand, so callers quote anything with shell
  // characters, as the link containing ? is quoted below.
  const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY HOME='" + (root / "home").string() +
                              "' XDG_DATA_HOME='" + (root / "data").string() + "' XDG_RUNTIME_DIR='" +
                              runtime.string() + "' '" VELMORA_STUDIO_BINARY "' " + args + " >'" + out.string() +
                              "' 2>'" + err.string() + "' </dev/null";
  // std::system returns a wait status. WIFEXITED and WEXITSTATUS turn it into the exit code, and a
  // death by signal becomes -1.
  const int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, corvane::testing::read_file(out),
          corvane::testing::read_file(err)};
}

// The test holds the single-instance place itself. Help, version and an unknown option must each
// end on their own, with no display and nothing handed over; only a plain link is handed over.
TEST(CommandLine, TheProgramAnswersWithoutADisplayAndKeepsUnknownOptionsFromTheRunningInstance) {
  corvane::testing::TempDir dir;
  const fs::path runtime = dir.path() / "run";
  fs::create_directories(runtime);
  // The runtime directory gets owner-only permissions, as an XDG runtime directory has.
  fs::permissions(runtime, fs::perms::owner_all);
  // This test holds the place of the running instance.
  std::mutex mutex;
  // Guarded by the mutex because both the acquire callback and the test body read or write it.
  std::vector<Args> handed_over;
  shell::plugins::single_instance::Options options;
  options.runtime_dir = runtime;
  // The callback records the arguments of each launch handed over to this instance.
  auto acquired = shell::plugins::single_instance::acquire(options, {{"velmora-studio"}, "/"},
                                                           [&](const shell::plugins::single_instance::Launch& l) {
                                                             std::lock_guard lock(mutex);
                                                             handed_over.push_back(l.args);
                                                           });
  ASSERT_TRUE(acquired.ok()) << acquired.error();
  // Holding a Guard means this process owns the instance, so every run below plays the role of a
  // second start.
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<shell::plugins::single_instance::Guard>>(*acquired));

  const Ended help = run_program(dir.path(), runtime, "--help");
  EXPECT_EQ(help.status, 0) << help.err;
  // rfind at position 0 checks that stdout begins with the usage line.
  EXPECT_EQ(help.out.rfind("Usage: velmora-studio", 0), 0u) << help.out;
  EXPECT_EQ(help.err, "");
  const Ended version = run_program(dir.path(), runtime, "--version");
  EXPECT_EQ(version.status, 0) << version.err;
  // APP_VERSION is the build's own version, so the real program must print that.
  EXPECT_EQ(version.out, "velmora-studio " + std::string(APP_VERSION) + "\n");
  // A link placed before the unknown option must not be handed over either, because the whole
  // command line is refused.
  const Ended unknown = run_program(dir.path(), runtime, "velmora-studio://x --bogus");
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.out, "");
  EXPECT_NE(unknown.err.find("unknown option '--bogus'"), std::string::npos) << unknown.err;
  EXPECT_NE(unknown.err.find("Usage: velmora-studio"), std::string::npos) << unknown.err;
  {
    std::lock_guard lock(mutex);
    // After help, version and the refused line, nothing must have reached the running instance.
    EXPECT_TRUE(handed_over.empty()) << handed_over.size();
  }
  // A link still goes to the running instance, as it always did.
  const Ended link = run_program(dir.path(), runtime, "'velmora-studio://auth?code=1'");
  EXPECT_EQ(link.status, 0) << link.err;
  // The lock is held to the end, so the size check and the element read see the same vector.
  std::lock_guard lock(mutex);
  ASSERT_EQ(handed_over.size(), 1u);
  // The handed-over arguments begin with the program path, followed by the link with the shell's
  // quotes removed.
  EXPECT_EQ(handed_over[0], (Args{VELMORA_STUDIO_BINARY, "velmora-studio://auth?code=1"}));
}

// The check before the first window finds a runtime that an earlier start
// unpacked into the app data directory, as the window's own check does:
// its archive is then not asked for.
TEST(CommandLine, TheInstallationCheckCountsARuntimeUnpackedEarlier) {
  // The archive counts as supplied if it lies beside the built program or in its resources folder.
  const std::string archive(corvane::handlers::ensure_python::PYTHON_TARBALL);
  const fs::path program_dir = fs::path(VELMORA_STUDIO_BINARY).parent_path();
  const bool archive_supplied = fs::exists(program_dir / archive) || fs::exists(program_dir / "resources" / archive);
  for (const bool unpacked : {false, true}) {
    SCOPED_TRACE(unpacked ? "unpacked" : "not unpacked");
    corvane::testing::TempDir dir;
    // run_program sets XDG_DATA_HOME to root/data, so this is where the run looks for the app data
    // directory's runtime.
    const fs::path runtime = dir.path() / "data" / "com.velmora.studio" / "python-runtime";
    if (unpacked) {
      // An unpacked runtime is faked with a small python3 script and a version file holding the
      // pinned version.
      corvane::testing::write_file(runtime / "python" / "bin" / "python3", "#!/bin/sh\n");
      corvane::testing::write_file(runtime / ".python_version", std::string(corvane::uv::PINNED_PYTHON_VERSION));
    }
    fs::create_directories(dir.path() / "run");
    const Ended check = run_program(dir.path(), dir.path() / "run", "--check-installation");
    // stderr must name the archive exactly when nothing is unpacked and no archive is supplied.
    // For example, unpacked=false with no archive expects the name, while unpacked=true never
    // does.
    EXPECT_EQ(check.err.find(archive) != std::string::npos, !unpacked && !archive_supplied) << check.err;
  }
}

}  // namespace
}  // namespace velmora_studio_lib
