// Unpacking the bundled Python runtime: once, reused, re-done when stale.
#include "handlers/ensure_python.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>

#include "app/lib.hpp"
#include "common/hostile_files.hpp"
#include "support/test_support.hpp"
#include "util/global_state.hpp"
#include "util/logging.hpp"

namespace corvane::handlers::ensure_python {
namespace {

namespace fs = std::filesystem;
using corvane::testing::read_file;
using corvane::testing::TempDir;
using corvane::testing::write_file;

class EnsurePythonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = log::capture();
    app::init_global_state((dir_.path() / "data").string(), (dir_.path() / "sidecar").string(),
                           resources().string(), 50051, "127.0.0.1");
    fs::create_directories(dir_.path() / "data");
  }

  fs::path resources() const { return dir_.path() / "res"; }
  fs::path runtime() const { return dir_.path() / "data" / "python-runtime"; }
  fs::path python() const { return runtime() / "python" / "bin" / "python3"; }

  // Packs `files` (relative path -> content) into a gzip tar at `archive`.
  void make_archive(const fs::path& archive, const std::map<std::string, std::string>& files) {
    const fs::path staging = dir_.path() / "staging";
    fs::remove_all(staging);
    fs::create_directories(staging);
    for (const auto& [name, content] : files) write_file(staging / name, content);
    fs::create_directories(archive.parent_path());
    const std::string cmd = "tar -czf '" + archive.string() + "' -C '" + staging.string() + "' .";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }

  void make_default_archive() {
    make_archive(resources() / PYTHON_TARBALL,
                 {{"python/bin/python3", "#!/bin/sh\n"}, {"python/lib/os.py", "# os\n"}});
  }

  corvane::EnsurePythonResponse call() {
    auto result = ensure_python(corvane::Empty{});
    EXPECT_TRUE(result.ok());
    return result.ok() ? result.value() : corvane::EnsurePythonResponse{};
  }

  TempDir dir_;
  log::CapturingLogger* log_ = nullptr;
};

// The archive carries the platform's name: a user who fetches the runtime
// by the name on the screen must get one that runs here.
#if defined(__linux__) && defined(__x86_64__)
constexpr char kPlatformArchive[] = "python-x86_64-unknown-linux-gnu.tar.gz";
#elif defined(__APPLE__)
constexpr char kPlatformArchive[] = "python-x86_64-apple-darwin.tar.gz";
#endif

TEST_F(EnsurePythonTest, ExtractsOnceThenReuses) {
  make_archive(resources() / kPlatformArchive, {{"python/bin/python3", "#!/bin/sh\n"}, {"python/lib/os.py", "# os\n"}});
  auto first = call();
  EXPECT_FALSE(first.has_error()) << first.error();
  EXPECT_EQ(first.python_path(), python().string());
  EXPECT_EQ(util::global_state::get_python_binary_path(), python().string());
  EXPECT_EQ(read_file(runtime() / ".python_version"), "3.13.11\n");
  EXPECT_EQ(fs::status(python()).permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_TRUE(fs::exists(runtime() / "python" / "lib" / "os.py"));
  EXPECT_TRUE(log_->contains("Python extracted successfully"));

  EXPECT_TRUE(log_->contains(std::string("Platform Python tarball: ") + kPlatformArchive));

  // The archive is gone: a second call can only succeed by reusing.
  fs::remove(resources() / kPlatformArchive);
  log_->clear();
  auto second = call();
  EXPECT_FALSE(second.has_error());
  EXPECT_EQ(second.python_path(), python().string());
  EXPECT_TRUE(log_->contains("Python 3.13.11 already extracted at: " + python().string()));
  EXPECT_FALSE(log_->contains("Python extracted successfully"));
}

// The app data directory may be the folder the user stands in (no -d),
// open to others; the runtime every environment's Python comes from is
// made the user's alone, as the backend's other folders there are,
// whatever the umask. One the user made is left as it is.
TEST_F(EnsurePythonTest, TheRuntimeFolderIsTheUsersAlone) {
  const auto mode_of = [](const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
  };
  // As the runtime's archive is packed: its one top folder, no entry for
  // the folder it is unpacked into.
  make_default_archive();
  const std::string pack = "tar -czf '" + (resources() / PYTHON_TARBALL).string() + "' -C '" +
                           (dir_.path() / "staging").string() + "' python";
  ASSERT_EQ(std::system(pack.c_str()), 0);
  ASSERT_EQ(::chmod((dir_.path() / "data").c_str(), 02775), 0);
  const mode_t umask_before = ::umask(002);
  const auto first = call();
  ::umask(umask_before);
  EXPECT_FALSE(first.has_error()) << first.error();
  EXPECT_EQ(mode_of(runtime()), 0700u);
  EXPECT_EQ(mode_of(dir_.path() / "data"), 02775u);

  fs::remove_all(runtime());
  fs::create_directories(runtime());
  ASSERT_EQ(::chmod(runtime().c_str(), 0750), 0);
  EXPECT_FALSE(call().has_error());
  EXPECT_EQ(mode_of(runtime()), 0750u);
}

TEST_F(EnsurePythonTest, VersionFileDecidesReuse) {
  struct Case {
    const char* name;
    std::optional<std::string> version_file;
    bool reused;
  };
  const Case cases[] = {
      {"padded pinned version", "  3.13.11 \n\n", true},
      {"other version", "3.13.10\n", false},
      {"no version file", std::nullopt, false},
  };
  make_default_archive();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(runtime());
    write_file(python(), "old");
    write_file(runtime() / "stale-marker", "x");
    if (c.version_file) write_file(runtime() / ".python_version", *c.version_file);
    auto answer = call();
    EXPECT_FALSE(answer.has_error());
    EXPECT_EQ(fs::exists(runtime() / "stale-marker"), c.reused);
    EXPECT_EQ(read_file(python()), c.reused ? "old" : "#!/bin/sh\n");
  }
}

TEST_F(EnsurePythonTest, UnpacksOverADirectoryWithoutPython) {
  make_default_archive();
  write_file(runtime() / "keep-me", "x");
  EXPECT_FALSE(call().has_error());
  EXPECT_TRUE(fs::exists(runtime() / "keep-me"));
  EXPECT_TRUE(fs::exists(python()));
}

TEST_F(EnsurePythonTest, FindsTheArchiveInTheBundledSubdirectory) {
  make_archive(resources() / "resources" / PYTHON_TARBALL, {{"python/bin/python3", "py"}});
  EXPECT_FALSE(call().has_error());
  EXPECT_TRUE(log_->contains("Found tarball in bundled resources subdirectory"));
}

TEST_F(EnsurePythonTest, FailuresAnswerAnErrorAndKeepThePythonPath) {
  util::global_state::set_python_binary_path("/earlier/python3");

  auto missing = call();
  EXPECT_EQ(missing.python_path(), "");
  EXPECT_EQ(missing.error().rfind("Failed to open tarball: No such file", 0), 0u) << missing.error();
  EXPECT_TRUE(fs::is_directory(runtime()));
  EXPECT_TRUE(fs::is_empty(runtime()));

  make_archive(resources() / PYTHON_TARBALL, {{"python/lib/os.py", ""}});
  auto no_python = call();
  EXPECT_EQ(no_python.error(), "Python binary not found after extraction at: " + python().string());
  EXPECT_FALSE(fs::exists(runtime() / ".python_version"));

  write_file(resources() / PYTHON_TARBALL, "this is not gzip");
  auto corrupt = call();
  EXPECT_EQ(corrupt.error().rfind("Failed to extract tarball: ", 0), 0u) << corrupt.error();

  EXPECT_EQ(util::global_state::get_python_binary_path(), "/earlier/python3");
  EXPECT_FALSE(log_->contains("=== Startup Diagnostics ==="));
}

// Only one gzip stream holding the tar is read: an archive that is not
// compressed, or that goes on after its stream, or whose stream fails its
// own checks, is refused, though a tar with the Python binary is inside.
TEST_F(EnsurePythonTest, AnArchiveThatIsNotOneGzipStreamIsRefused) {
  make_default_archive();
  const fs::path archive = resources() / PYTHON_TARBALL;
  const std::string good = read_file(archive);
  const fs::path staging = dir_.path() / "staging";
  ASSERT_EQ(std::system(("tar -cf '" + (dir_.path() / "plain.tar").string() + "' -C '" + staging.string() + "' .")
                            .c_str()),
            0);
  std::string bad_crc = good;
  bad_crc[bad_crc.size() - 8] = static_cast<char>(bad_crc[bad_crc.size() - 8] ^ 0x01);
  struct Case {
    const char* name;
    std::string content;
    std::string error;
  } cases[] = {
      {"a tar without compression", read_file(dir_.path() / "plain.tar"), "not in gzip format"},
      {"two gzip streams", good + good, "trailing data after the gzip stream"},
      {"bytes after the stream", good + "garbage", "trailing data after the gzip stream"},
      {"a stream cut short", good.substr(0, good.size() - 4), "unexpected end of file"},
      {"a stream whose check fails", bad_crc, "incorrect data check"},
      {"an empty file", "", "unexpected end of file"},
  };
  for (const auto& c : cases) {
    fs::remove_all(runtime());
    write_file(archive, c.content);
    auto answer = call();
    EXPECT_EQ(answer.python_path(), "") << c.name;
    EXPECT_EQ(answer.error(), "Failed to extract tarball: " + c.error) << c.name;
    EXPECT_FALSE(fs::exists(runtime() / ".python_version")) << c.name;
  }
  write_file(archive, good);
  EXPECT_FALSE(call().has_error());
}

TEST_F(EnsurePythonTest, AnUnwritableVersionFileStillSucceedsAndReextractsNextTime) {
  make_default_archive();
  fs::create_directories(runtime() / ".python_version");  // a directory cannot be written as a file
  auto first = call();
  EXPECT_FALSE(first.has_error());
  EXPECT_TRUE(log_->contains("Warning: Failed to write version file: "));

  log_->clear();
  EXPECT_FALSE(call().has_error());
  EXPECT_TRUE(log_->contains("Python version mismatch or version file missing. Re-extracting Python 3.13.11..."));
  EXPECT_EQ(read_file(runtime() / ".python_version"), "3.13.11\n");
}

// The version file lies in the app data folder, read at every start (by the
// installation check too): whatever stands in its place, the call returns;
// what is no readable file counts as a stale runtime, unpacked again.
TEST_F(EnsurePythonTest, EveryHostileKindInPlaceOfTheVersionFile) {
  make_default_archive();
  for (const auto& [kind, name] : corvane::testing::hostile_kinds()) {
    SCOPED_TRACE(name);
    fs::remove_all(runtime());
    write_file(python(), "old");
    std::optional<corvane::testing::HostilePlacement> placed;
    placed.emplace(kind, runtime() / VERSION_FILE, "3.13.11\n", kMaxVersionFileBytes);
    bool current = false;
    corvane::EnsurePythonResponse answer;
    corvane::testing::expect_returns_within(
        [&] {
          corvane::testing::WithoutFileOverrides as_the_user;
          current = extracted_runtime_is_current(dir_.path() / "data");
          answer = call();
        },
        name);
    const bool readable = !corvane::testing::holds_no_readable_file(kind);
    EXPECT_EQ(current, readable);
    EXPECT_FALSE(answer.has_error()) << answer.error();
    EXPECT_EQ(read_file(python()), readable ? "old" : "#!/bin/sh\n");
    placed.reset();
  }
}

// The runtime archive lies in the resources folder, the working directory
// when none is named: whatever stands at its name, the call answers at once,
// and what is no regular file is an archive that cannot be opened. (It is
// streamed, so no bound applies to it.)
TEST_F(EnsurePythonTest, EveryHostileKindInPlaceOfTheArchive) {
  using corvane::testing::Hostile;
  make_default_archive();
  const std::string archive = read_file(resources() / PYTHON_TARBALL);
  const struct {
    Hostile kind;
    const char* error;  // empty: unpacked
  } table[] = {
      {Hostile::Fifo, "Failed to open tarball: not a regular file: a named pipe"},
      {Hostile::LinkToDevZero, "Failed to open tarball: not a regular file: a character device"},
      {Hostile::Directory, "Failed to open tarball: Is a directory"},
      {Hostile::Socket, "Failed to open tarball: not a regular file: a socket"},
      {Hostile::DanglingLink, "Failed to open tarball: No such file or directory"},
      {Hostile::OverBound, nullptr},
      {Hostile::ReadOnlyFile, ""},
      {Hostile::ReadOnlyFolder, ""},
      {Hostile::LongNamedLinkTarget, ""},
  };
  for (const auto& [kind, name] : corvane::testing::hostile_kinds()) {
    const auto& expected = table[static_cast<int>(kind)];
    ASSERT_EQ(expected.kind, kind);
    if (expected.error == nullptr) continue;
    SCOPED_TRACE(name);
    fs::remove_all(runtime());
    fs::remove_all(resources());
    corvane::testing::HostilePlacement placed(kind, resources() / PYTHON_TARBALL, archive);
    corvane::EnsurePythonResponse answer;
    corvane::testing::expect_returns_within(
        [&] {
          corvane::testing::WithoutFileOverrides as_the_user;
          answer = call();
        },
        name);
    if (*expected.error) {
      EXPECT_EQ(answer.error(), expected.error);
      EXPECT_EQ(answer.python_path(), "");
    } else {
      EXPECT_FALSE(answer.has_error()) << answer.error();
      EXPECT_EQ(read_file(python()), "#!/bin/sh\n");
    }
  }
}

// Unpacked into a runtime folder that lost its interpreter but kept what
// stands at the version file's name: the version is written as a file of
// its own there, never into what a link leads to, and a named pipe there
// holds no start.
TEST_F(EnsurePythonTest, TheVersionFileIsWrittenInPlaceOfWhateverStandsThere) {
  make_default_archive();
  for (const auto& [kind, name] : corvane::testing::hostile_kinds()) {
    // A folder takes no file, and a read-only folder no runtime at all.
    if (kind == corvane::testing::Hostile::Directory || kind == corvane::testing::Hostile::ReadOnlyFolder) continue;
    SCOPED_TRACE(name);
    fs::remove_all(runtime());
    std::optional<corvane::testing::HostilePlacement> placed;
    placed.emplace(kind, runtime() / VERSION_FILE, "3.12.0\n", kMaxVersionFileBytes);
    const fs::path elsewhere = placed->target();
    const bool leads_elsewhere = elsewhere != placed->path();
    corvane::EnsurePythonResponse answer;
    corvane::testing::expect_returns_within(
        [&] {
          corvane::testing::WithoutFileOverrides as_the_user;
          answer = call();
        },
        name);
    EXPECT_FALSE(answer.has_error()) << answer.error();
    EXPECT_FALSE(log_->contains("Failed to write version file"));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(runtime() / VERSION_FILE)));
    EXPECT_EQ(read_file(runtime() / VERSION_FILE), "3.13.11\n");
    if (kind == corvane::testing::Hostile::DanglingLink) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(elsewhere)));
    } else if (leads_elsewhere) {
      EXPECT_EQ(read_file(elsewhere), "3.12.0\n");
    }
    EXPECT_TRUE(extracted_runtime_is_current(dir_.path() / "data"));
    log_->clear();
    placed.reset();
  }
}

TEST_F(EnsurePythonTest, EntriesNeverLandOutsideTheRuntimeDirectory) {
  // tar itself refuses to write such members, so the archive is built by hand.
  const fs::path archive = resources() / PYTHON_TARBALL;
  fs::create_directories(resources());
  const std::string script =
      "import io, sys, tarfile\n"
      "with tarfile.open(sys.argv[1], 'w:gz') as t:\n"
      "    for name in ['python/bin/python3', '../escaped', 'python/../../escaped2']:\n"
      "        info = tarfile.TarInfo(name); data = b'x'; info.size = len(data)\n"
      "        t.addfile(info, io.BytesIO(data))\n";
  write_file(dir_.path() / "mk.py", script);
  ASSERT_EQ(std::system(("/usr/bin/python3 '" + (dir_.path() / "mk.py").string() + "' '" +
                         archive.string() + "'")
                            .c_str()),
            0);
  auto answer = call();
  EXPECT_EQ(answer.error().rfind("Failed to extract tarball: ", 0), 0u) << answer.error();
  EXPECT_FALSE(fs::exists(dir_.path() / "data" / "escaped"));
  EXPECT_FALSE(fs::exists(dir_.path() / "data" / "escaped2"));
  EXPECT_FALSE(fs::exists(dir_.path() / "escaped2"));
}

}  // namespace
}  // namespace corvane::handlers::ensure_python
