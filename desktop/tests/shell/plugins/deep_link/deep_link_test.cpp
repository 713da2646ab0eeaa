// Deep-link registration: a desktop entry that launches this executable with
// the URL, for both schemes, made their default handler with xdg-mime (a
// recording stand-in first on PATH). Plus which launch arguments count as
// deep links.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/temp_dir.hpp"
#include "shell/plugins/deep_link/deep_links.hpp"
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

TEST(DeepLinkRegistrationTest, QuotesTheExecutableAsDesktopEntriesRequire) {
  const struct {
    const char* executable;
    const char* exec;
  } cases[] = {
      {"/opt/velmora/velmora-studio", "Exec=\"/opt/velmora/velmora-studio\" %u"},
      {"/home/a \"b\"/100%/run", "Exec=\"/home/a \\\\\"b\\\\\"/100%%/run\" %u"},
      {"/x/$HOME/`id`/back\\slash", "Exec=\"/x/\\\\$HOME/\\\\`id\\\\`/back\\\\\\\\slash\" %u"},
  };
  for (const auto& c : cases) {
    Registration registration;
    registration.executable = c.executable;
    registration.schemes = {"velmora-studio"};
    EXPECT_NE(desktop_entry(registration).find(std::string("\n") + c.exec + "\n"), std::string::npos)
        << desktop_entry(registration);
  }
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
