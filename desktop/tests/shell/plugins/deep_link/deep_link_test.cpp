// Deep-link registration: a desktop entry that launches this executable with
// the URL, for both schemes, made their default handler with xdg-mime (a
// recording stand-in first on PATH). Plus which launch arguments count as
// deep links.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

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
