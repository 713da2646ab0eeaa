// The kind of a start, read from the studio state file.
#include "startup/install_kind.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "common/hostile_files.hpp"
#include "common/temp_dir.hpp"
#include "util/logging.hpp"

namespace velmora_studio_lib::startup {
namespace {

namespace fs = std::filesystem;
using corvane::testing::TempDir;
using corvane::testing::write_file;

// The version the code under test is told is running; a state naming exactly this string counts as
// the same version, and any other string, even one differing by a trailing blank, counts as an
// upgrade.
constexpr std::string_view kVersion = "0.0.60";

// Builds the text of a complete state file with all three members, for example state("0.0.59",
// true) gives {"version": "0.0.59", "setup_completed": true, "last_startup":
// "2025-03-14T09:26:53.042+00:00"}; the time is fixed so that the returned state can be compared
// whole.
std::string state(std::string_view version, bool completed) {
  return "{\"version\": \"" + std::string(version) + "\", \"setup_completed\": " + (completed ? "true" : "false") +
         ", \"last_startup\": \"2025-03-14T09:26:53.042+00:00\"}";
}

// Three things decide a case: no readable file (missing, a directory, or not UTF-8) logs the
// no-file line, anything that fails to parse logs the parse line, and only a parsed state is
// returned. The kind then follows from the version first and setup_completed second.
TEST(InstallKind, ClassifiesEveryStateOfTheFile) {
  auto* log = corvane::log::capture();
  struct Case {
    const char* name;
    // A null prepare leaves the path untouched, so detection sees no file at all.
    std::function<void(const fs::path& file)> prepare;  // none: no file
    InstallKind kind;
    bool state_read;
    std::string logged;
  };
  const std::string no_file = "No .studio file found, fresh install";
  const std::string unparsable = "Failed to parse .studio file: ";
  // Copies the content into the returned lambda, because each prepare runs later in the loop,
  // after the argument has gone.
  auto text = [](std::string content) { return [content](const fs::path& file) { write_file(file, content); }; };
  const std::vector<Case> cases = {
      {"no file", nullptr, InstallKind::Fresh, false, no_file},
      {"a directory of that name", [](const fs::path& file) { fs::create_directories(file); }, InstallKind::Fresh,
       false, no_file},
      {"not UTF-8", text("{\"version\": \"\xff\"}"), InstallKind::Fresh, false, no_file},
      {"empty", text(""), InstallKind::Fresh, false, unparsable},
      {"two of three members", text(R"({"version": "0.0.60", "setup_completed": true})"), InstallKind::Fresh,
       false, unparsable + "missing field `last_startup`, treating as fresh install"},
      {"a member twice",
       text(R"({"version": "0.0.59", "version": "0.0.60", "setup_completed": true, "last_startup": ""})"),
       InstallKind::Fresh, false, unparsable + "duplicate field `version`"},
      {"a member of the wrong type",
       text(R"({"version": "0.0.60", "setup_completed": "yes", "last_startup": ""})"), InstallKind::Fresh, false,
       unparsable + "invalid type: string, expected a boolean"},
      {"text after the value", text(state(kVersion, true) + " x"), InstallKind::Fresh, false, unparsable},
      {"another version, set up", text(state("0.0.59", true)), InstallKind::Upgrade, true,
       "Version changed from 0.0.59 to 0.0.60, upgrade startup"},
      {"another version, not set up", text(state("0.0.59", false)), InstallKind::Upgrade, true,
       "Version changed from 0.0.59 to 0.0.60, upgrade startup"},
      {"this version followed by a blank", text(state("0.0.60 ", true)), InstallKind::Upgrade, true,
       "upgrade startup"},
      {"this version, set up", text(state(kVersion, true)), InstallKind::Subsequent, true,
       "Version unchanged (0.0.60), subsequent startup"},
      {"this version, not set up", text(state(kVersion, false)), InstallKind::Fresh, true,
       "Setup not completed, treating as fresh install"},
      {"an extra member",
       text(R"({"version": "0.0.60", "extra": [1], "setup_completed": true, "last_startup": ""})"),
       InstallKind::Subsequent, true, "subsequent startup"},
      {"the three values as an array", text(R"(["0.0.60", true, "2025-03-14T09:26:53+00:00"])"),
       InstallKind::Subsequent, true, "subsequent startup"},
      {"an array of two", text(R"(["0.0.60", true])"), InstallKind::Fresh, false, unparsable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Each case gets its own TempDir, so no case can see a file or directory left by another.
    if (c.prepare) c.prepare(dir.path() / ".studio");
    // Cleared after prepare, so only what detection itself logs is matched.
    log->clear();
    auto [kind, read] = detect_install_kind(dir.path(), kVersion);
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(read.has_value(), c.state_read);
    // contains matches a substring, which is why a short expectation such as "upgrade startup" is
    // enough for the longer message.
    EXPECT_TRUE(log->contains(c.logged)) << c.logged;
  }
}

// Whatever stands in place of ".studio", the start-up task neither waits on
// it before its first step nor reads past the bound: what is no readable
// state is no state, and what the user set up is read as it is.
TEST(InstallKind, EveryHostileKindInPlaceOfTheState) {
  auto* log = corvane::log::capture();
  TempDir dir;
  for (const auto& [kind, name] : corvane::testing::hostile_kinds()) {
    // Each kind gets its own app data directory, named by the enum's integer value (kind 3 goes to
    // dir/3), so the placements inside one TempDir never collide.
    const fs::path app_data = dir.path() / std::to_string(static_cast<int>(kind));
    corvane::testing::HostilePlacement placed(kind, app_data / ".studio", state(kVersion, true), kMaxStudioStateBytes);
    log->clear();
    std::pair<InstallKind, std::optional<StudioState>> detected;
    corvane::testing::expect_returns_within(
        [&] {
          // Scoped inside the timed lambda, so it holds only for the one detection call.
          corvane::testing::WithoutFileOverrides as_the_user;
          detected = detect_install_kind(app_data, kVersion);
        },
        name);
    // A kind that leaves no readable file must read as a fresh install; every other kind holds the
    // state text for this version with setup completed, so it must be a subsequent start.
    if (corvane::testing::holds_no_readable_file(kind)) {
      EXPECT_EQ(detected.first, InstallKind::Fresh) << name;
      EXPECT_TRUE(log->contains("No .studio file found, fresh install")) << name;
    } else {
      EXPECT_EQ(detected.first, InstallKind::Subsequent) << name;
    }
  }
}

// The returned state keeps the file's values as they were read, including setup_completed false
// and the time text with its fraction, even though that combination yields a fresh-install kind.
TEST(InstallKind, KeepsTheStateItRead) {
  corvane::log::capture();
  TempDir dir;
  write_file(dir.path() / ".studio", state("0.0.59", false));
  auto [kind, read] = detect_install_kind(dir.path(), kVersion);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, (StudioState{"0.0.59", false, "2025-03-14T09:26:53.042+00:00"}));
}

}  // namespace
}  // namespace velmora_studio_lib::startup
