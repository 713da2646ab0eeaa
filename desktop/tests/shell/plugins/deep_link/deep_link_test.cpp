// Deep-link registration: a desktop entry that launches this executable with
// the URL, for both schemes, made their default handler with xdg-mime (a
// recording stand-in first on PATH). Plus which launch arguments count as
// deep links.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/hostile_files.hpp"
#include "common/temp_dir.hpp"
#include "shell/plugins/deep_link/deep_links.hpp"
#include "shell/plugins/common/spawn.hpp"
#include "shell/plugins/deep_link/registration.hpp"
#include "support/recording_program.hpp"

namespace velmora_studio_lib::shell::plugins::deep_link {
namespace {

using Calls = std::vector<std::vector<std::string>>;

TEST(DeepLinkRegistrationTest, InstallsTheEntryOnceAndRegistersBothSchemes) {
  corvane::testing::TempDir dir;
  testing::RecordingProgram xdg_mime(dir.path() / "bin", "xdg-mime");
  Registration registration;
  registration.executable = "/opt/Velmora Studio/velmora-studio";
  registration.schemes = schemes_from_config({{"desktop", {{"schemes", {"app", "velmora-studio"}}}}});
  registration.applications_dir = dir.path() / "applications";

  const auto first = register_schemes(registration);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_TRUE(*first);
  const std::string entry = corvane::testing::read_file(registration.applications_dir / registration.desktop_file);
  EXPECT_NE(entry.find("\nExec=\"/opt/Velmora Studio/velmora-studio\" %u\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nMimeType=x-scheme-handler/app;x-scheme-handler/velmora-studio;\n"), std::string::npos);
  const Calls expected = {{"default", "velmora-studio-handler.desktop", "x-scheme-handler/app",
                           "x-scheme-handler/velmora-studio"}};
  EXPECT_EQ(xdg_mime.calls(), expected);

  // The next start finds the same entry and leaves everything alone.
  const auto second = register_schemes(registration);
  ASSERT_TRUE(second.ok());
  EXPECT_FALSE(*second);
  EXPECT_EQ(xdg_mime.calls(), expected);
}

// Quotes only where the desktop entry format reserves a character; inside
// them `"`, `$`, "`" and "\\" get a backslash; then the value's own escapes
// (every backslash doubled, line breaks and tabs as \\n and \\t) and "%%".
TEST(DeepLinkRegistrationTest, QuotesTheExecutableOnlyWhereDesktopEntriesRequire) {
  const struct {
    const char* executable;
    const char* exec;
  } cases[] = {
      {"/opt/velmora/velmora-studio", "Exec=/opt/velmora/velmora-studio %u"},
      {"/opt/velmora-1.0_rc+2/bin/velmora-studio", "Exec=/opt/velmora-1.0_rc+2/bin/velmora-studio %u"},
      {"/opt/100%/run", "Exec=/opt/100%%/run %u"},
      {"/opt/Velmora Studio/velmora-studio", "Exec=\"/opt/Velmora Studio/velmora-studio\" %u"},
      {"/home/a \"b\"/100%/run", "Exec=\"/home/a \\\\\"b\\\\\"/100%%/run\" %u"},
      {"/x/$HOME/`id`/back\\slash", "Exec=\"/x/\\\\$HOME/\\\\`id\\\\`/back\\\\\\\\slash\" %u"},
      {"/home/~user/it's/run", "Exec=\"/home/~user/it's/run\" %u"},
      {"/opt/a\nExec=other\tx/run", "Exec=\"/opt/a\\nExec=other\\tx/run\" %u"},
  };
  for (const auto& c : cases) {
    Registration registration;
    registration.executable = c.executable;
    registration.schemes = {"velmora-studio"};
    const std::string entry = desktop_entry(registration);
    EXPECT_NE(entry.find(std::string("\n") + c.exec + "\n"), std::string::npos) << entry;
    // One key per line, whatever the path holds.
    EXPECT_EQ(std::count(entry.begin(), entry.end(), '\n'), 7) << entry;
  }
}

// Debian's xdg-open outside a desktop environment (its generic mode, which
// a bare X session or a window manager alone gets) takes the first word of
// the entry's Exec as the program: the handler must get the link there too.
TEST(DeepLinkRegistrationTest, XdgOpenOutsideADesktopEnvironmentHandsTheLinkToTheHandler) {
  ASSERT_TRUE(std::filesystem::exists("/usr/bin/xdg-open")) << "the package xdg-utils is missing";
  corvane::testing::TempDir dir;
  const std::filesystem::path handler = dir.path() / "bin" / "velmora-studio";
  const std::filesystem::path launched = dir.path() / "launched";
  corvane::testing::write_file(handler, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + launched.string() + "'\n");
  std::filesystem::permissions(handler, std::filesystem::perms::owner_all);
  const std::string data = (dir.path() / "data").string();
  const std::string config = (dir.path() / "config").string();
  const std::string nothing = (dir.path() / "none").string();
  ::setenv("HOME", (dir.path() / "home").c_str(), 1);
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  // No handler of the machine's own folders may answer instead.
  ::setenv("XDG_DATA_DIRS", nothing.c_str(), 1);
  ::setenv("XDG_CONFIG_DIRS", nothing.c_str(), 1);
  ::setenv("PATH", "/usr/bin:/bin", 1);
  // A display is only looked for, never reached, on this path.
  ::setenv("DISPLAY", ":velmora-test", 1);
  for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID",
                           "MATE_DESKTOP_SESSION_ID", "LXQT_SESSION_CONFIG", "DESKTOP", "BROWSER"}) {
    ::unsetenv(name);
  }

  Registration registration;
  registration.executable = handler;
  registration.schemes = {"app", "velmora-studio"};
  const auto registered = register_schemes(registration);
  ASSERT_TRUE(registered.ok()) << registered.error();
  const std::string url = "velmora-studio://auth?code=1&state=x";
  const auto opened = common::run_program({"xdg-open", url});
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(corvane::testing::read_file(launched), url + "\n");
}

// Whatever stands at the entry's name in the user's folder, the registration
// returns, reads no more than an entry's worth and writes only a file: a
// kind that holds no file it may replace is an error with xdg-mime left
// alone, a link is written through, and a read-only entry keeps its text.
TEST(DeepLinkRegistrationTest, EveryHostileKindAtTheEntrysName) {
  using corvane::testing::Hostile;
  corvane::testing::TempDir dir;
  testing::RecordingProgram xdg_mime(dir.path() / "bin", "xdg-mime");
  // An entry of an earlier version, its Exec quoted.
  const std::string stale = "[Desktop Entry]\nExec=\"/opt/velmora/velmora-studio\" %u\n";
  for (const auto& [kind, name] : corvane::testing::hostile_kinds()) {
    Registration registration;
    registration.executable = "/opt/velmora/velmora-studio";
    registration.schemes = {"velmora-studio"};
    registration.applications_dir = dir.path() / std::to_string(static_cast<int>(kind)) / "applications";
    const auto file = registration.applications_dir / registration.desktop_file;
    corvane::testing::HostilePlacement placed(kind, file, stale, kMaxEntryBytes);
    const size_t calls_before = xdg_mime.calls().size();
    std::optional<corvane::Result<bool, std::string>> result;
    corvane::testing::expect_returns_within(
        [&] {
          corvane::testing::WithoutFileOverrides as_the_user;
          result = register_schemes(registration);
        },
        name);
    ASSERT_TRUE(result.has_value()) << name;
    const bool writable = kind == Hostile::DanglingLink || kind == Hostile::OverBound ||
                          kind == Hostile::ReadOnlyFolder || kind == Hostile::LongNamedLinkTarget;
    EXPECT_EQ(result->ok(), writable) << name << ": " << (result->ok() ? "" : result->error());
    EXPECT_EQ(xdg_mime.calls().size(), calls_before + (writable ? 1 : 0)) << name;
    if (writable) {
      EXPECT_EQ(corvane::testing::read_file(placed.target()), desktop_entry(registration)) << name;
    }
    if (kind == Hostile::DanglingLink || kind == Hostile::LongNamedLinkTarget) {
      EXPECT_TRUE(std::filesystem::is_symlink(file)) << name;
    }
    if (kind == Hostile::ReadOnlyFile) {
      EXPECT_EQ(corvane::testing::read_file(file), stale);
    }
  }
}

// A leftover of a writer killed half-way, or a link put at a name the write
// might use, is never written through.
TEST(DeepLinkRegistrationTest, ALinkBesideTheEntryLeadsNoWriteElsewhere) {
  corvane::testing::TempDir dir;
  testing::RecordingProgram xdg_mime(dir.path() / "bin", "xdg-mime");
  Registration registration;
  registration.executable = "/opt/velmora/velmora-studio";
  registration.schemes = {"velmora-studio"};
  registration.applications_dir = dir.path() / "applications";
  const auto file = registration.applications_dir / registration.desktop_file;
  const auto users = dir.path() / "notes.txt";
  corvane::testing::write_file(users, "the user's own text\n");
  std::filesystem::create_directories(registration.applications_dir);
  std::filesystem::create_symlink(users, file.string() + ".partial");

  const auto registered = register_schemes(registration);
  ASSERT_TRUE(registered.ok()) << registered.error();
  EXPECT_EQ(corvane::testing::read_file(users), "the user's own text\n");
  EXPECT_EQ(corvane::testing::read_file(file), desktop_entry(registration));
}

TEST(DeepLinkRegistrationTest, ArgumentsWithARegisteredSchemeAreDeepLinks) {
  const std::vector<std::string> schemes = {"app", "velmora-studio"};
  EXPECT_EQ(urls_among({"/usr/bin/velmora-studio", "velmora-studio://auth?code=1", "app:x", "application:x",
                        "velmora-studios://y", "Velmora-Studio://z", "velmora-studio:"},
                       schemes),
            (std::vector<std::string>{"velmora-studio://auth?code=1", "app:x", "Velmora-Studio://z"}));
  std::vector<std::vector<std::string>> emitted;
  DeepLinks links(schemes, {"velmora-studio", "velmora-studio://start"},
                  [&](const std::vector<std::string>& urls) { emitted.push_back(urls); });
  EXPECT_EQ(links.current(), std::vector<std::string>{"velmora-studio://start"});
  EXPECT_TRUE(emitted.empty());
}

}  // namespace
}  // namespace velmora_studio_lib::shell::plugins::deep_link
