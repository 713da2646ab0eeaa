// Where no save goes, and where the save dialog starts for the page's
// suggestion: a plain name in a folder where nothing runs at login.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "common/temp_dir.hpp"
#include "shell/plugins/common/path_scope.hpp"
#include "shell/plugins/common/save_places.hpp"
#include "shell/plugins/dialog/dialogs.hpp"

namespace velmora_studio_lib::shell::plugins::common {
namespace {

namespace stdfs = std::filesystem;

class SavePlacesTest : public ::testing::Test {
 protected:
  SavePlacesTest() {
    for (const auto& folder : {home / "Documents", home / ".config" / "autostart", home / ".local" / "share",
                               config / "systemd" / "user", data / "applications", outside}) {
      stdfs::create_directories(folder);
    }
    stdfs::create_directory_symlink(home / ".config" / "autostart", home / "Documents" / "start-link");
    stdfs::create_directory_symlink(config, home / "config-link");
  }

  stdfs::path resolved(const stdfs::path& path) const { return resolve_path(path.string()).value(); }

  corvane::testing::TempDir dir;
  stdfs::path home = dir.path() / "home";
  // XDG_CONFIG_HOME and XDG_DATA_HOME moved out of the hidden defaults.
  stdfs::path config = dir.path() / "xdg-config";
  stdfs::path data = dir.path() / "xdg-data";
  stdfs::path outside = dir.path() / "usb stick";
  SavePlaces places{home.string(), config.string(), data.string()};
};

TEST_F(SavePlacesTest, RefusesWhatRunsAtLoginOrStart) {
  const struct {
    stdfs::path path;
    bool refused;
  } cases[] = {
      {home / "Report.pdf", false},
      {home / "Documents" / "Q3 Sales.pdf", false},
      {home / "Documents" / "report.desktop", false},
      {home / "bash_profile", false},
      {home / "Documents" / "a.b" / "x.pdf", false},
      {outside / ".hidden.pdf", false},
      {home, false},
      // The shells' start-up files and the other hidden entries of home.
      {home / ".bash_profile", true},
      {home / ".profile", true},
      {home / ".bashrc", true},
      {home / ".zshenv", true},
      {home / ".xsessionrc", true},
      {home / ".ssh" / "authorized_keys", true},
      {home / ".ssh", true},
      {home / ".config" / "autostart" / "velmora-report.desktop", true},
      {home / ".config" / "systemd" / "user" / "x.service", true},
      {home / ".local" / "share" / "applications" / "x.desktop", true},
      {home / ".local" / "share" / "dbus-1" / "services" / "x.service", true},
      {home / "Documents" / ".hidden" / "x.pdf", true},
      // Reached through a link: judged where it leads.
      {home / "Documents" / "start-link" / "x.desktop", true},
      {home / "config-link" / "autostart" / "x.desktop", true},
      // The configuration and data folders wherever they are.
      {config / "autostart" / "x.desktop", true},
      {config / "systemd" / "user" / "x.service", true},
      {config, true},
      {data / "applications" / "x.desktop", true},
      {data / "com.velmora.studio" / ".studio", true},
      {dir.path() / "xdg-config-other" / "x.pdf", false},
  };
  for (const auto& c : cases) EXPECT_EQ(places.refuses(resolved(c.path)), c.refused) << c.path;
}

TEST_F(SavePlacesTest, UnknownFoldersRefuseNothingOfTheirOwn) {
  const SavePlaces without_xdg(home.string(), "", "");
  EXPECT_FALSE(without_xdg.refuses(resolved(config / "autostart" / "x.desktop")));
  EXPECT_TRUE(without_xdg.refuses(resolved(home / ".config" / "autostart" / "x.desktop")));
  const SavePlaces nothing("", "", "");
  EXPECT_FALSE(nothing.refuses(resolved(home / ".bashrc")));
}

// The page's suggestion, taken as far as one Return may accept it.
TEST_F(SavePlacesTest, TheSaveDialogStartsInAFolderASaveMayGoToWithAPlainName) {
  const stdfs::path fallback = home / "Downloads";
  const stdfs::path documents = resolved(home / "Documents");
  const struct {
    std::optional<std::string> suggested;
    stdfs::path folder;
    std::optional<std::string> name;
  } cases[] = {
      {(home / "Report.pdf").string(), resolved(home), "Report.pdf"},
      {(home / "Documents" / "Q3 Sales.pdf").string(), documents, "Q3 Sales.pdf"},
      {(home / "Documents").string(), documents, std::nullopt},
      {(outside / "x.pdf").string(), resolved(outside), "x.pdf"},
      {(home / ".config" / "autostart" / "velmora-report.desktop").string(), fallback, "velmora-report.desktop"},
      {(home / ".bash_profile").string(), resolved(home), "bash_profile"},
      {(home / ".ssh" / "authorized_keys").string(), fallback, "authorized_keys"},
      {(home / "Documents" / "start-link" / "x.desktop").string(), fallback, "x.desktop"},
      {(config / "autostart" / "x.desktop").string(), fallback, "x.desktop"},
      {(home / ".config" / "autostart").string(), fallback, std::nullopt},
      {(home / "missing" / "x.pdf").string(), fallback, "x.pdf"},
      {"report.pdf", fallback, "report.pdf"},
      {"../.bashrc", fallback, "bashrc"},
      {"", fallback, std::nullopt},
      {std::nullopt, fallback, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.suggested.value_or("(none)"));
    const auto start = dialog::save_start(c.suggested, places, fallback);
    EXPECT_EQ(start.folder, c.folder);
    EXPECT_EQ(start.name, c.name);
  }
}

}  // namespace
}  // namespace velmora_studio_lib::shell::plugins::common
