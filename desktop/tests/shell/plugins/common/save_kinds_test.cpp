// What a save of the page may write: a file of the application's export
// kinds, named so, never through a link and never over a file of another
// kind; and which save dialogs the page may show at all.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/temp_dir.hpp"
#include "shell/plugins/common/save_kinds.hpp"

namespace velmora_studio_lib::shell::plugins::common {
namespace {

namespace stdfs = std::filesystem;
using corvane::testing::write_file;

TEST(SaveKindsTest, ADialogOffersOnlyTheApplicationsExportKinds) {
  const std::string refusal = "a save dialog of the page offers only the application's export kinds (.pdf, .zip)";
  using Lists = std::vector<std::vector<std::string>>;
  const struct {
    Lists filters;
    std::optional<std::vector<std::string>> offered;
    std::string refused = {};
  } cases[] = {
      {{{"pdf"}}, std::vector<std::string>{"pdf"}},
      {{{"zip"}}, std::vector<std::string>{"zip"}},
      {{{"PDF"}, {"zip", "pdf"}}, std::vector<std::string>{"pdf", "zip"}},
      {{{"pdf", "desktop"}}, std::nullopt, refusal + ", not .desktop"},
      {{{"sh"}}, std::nullopt, refusal + ", not .sh"},
      {{{"*"}}, std::nullopt, refusal + ", not every file"},
      {{{".pdf"}}, std::nullopt, refusal + ", not ..pdf"},
      {{}, std::nullopt, refusal + ", and names none"},
      {{{}}, std::nullopt, refusal + ", and names none"},
  };
  for (const auto& c : cases) {
    const auto offered = save_extensions(c.filters);
    if (c.offered) {
      ASSERT_TRUE(offered.ok()) << offered.error();
      EXPECT_EQ(*offered, *c.offered);
    } else {
      ASSERT_FALSE(offered.ok());
      EXPECT_EQ(offered.error(), c.refused);
    }
  }
}

// The places of the saves a page was seen to attempt, and the usual
// exports: only a document of the dialog's kinds goes, new or over one of
// its own kind.
TEST(SaveKindsTest, ASaveGoesOnlyToADocumentOfTheDialogsKinds) {
  corvane::testing::TempDir dir;
  const stdfs::path home = dir.path();
  stdfs::create_directories(home / "dotfiles");
  write_file(home / "dotfiles" / "bashrc", "# bashrc\n");
  stdfs::create_symlink(home / "dotfiles" / "bashrc", home / ".bashrc");
  stdfs::create_symlink(home / ".bashrc", home / "report.pdf");
  stdfs::create_symlink(home / "nowhere", home / "dangling.pdf");
  write_file(home / "old.pdf", "%PDF-1.4\nold report");
  write_file(home / "Project.ZIP", std::string("PK\x03\x04rest", 8));
  write_file(home / "empty.zip", std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  write_file(home / "blank.pdf", "");
  write_file(home / "tools.pdf", "#!/bin/sh\n");
  write_file(home / "archive.pdf", std::string("PK\x03\x04", 4));
  stdfs::create_directories(home / "folder.pdf");
  ASSERT_EQ(::mkfifo((home / "pipe.pdf").c_str(), 0600), 0);
  const std::vector<std::string> pdf = {"pdf"};
  const std::vector<std::string> both = {"pdf", "zip"};
  const auto named = [&](const stdfs::path& path, const std::string& ends) {
    return "a save of the page goes only to a file whose name ends in " + ends + ": " + path.string();
  };
  const auto linked = [](const stdfs::path& path) {
    return "a save of the page never goes through a link: " + path.string();
  };
  const auto other = [](const stdfs::path& path) {
    return "a save of the page never replaces a file of another kind: " + path.string();
  };
  const struct {
    stdfs::path path;
    std::vector<std::string> extensions;
    std::optional<std::string> refusal;
  } cases[] = {
      {home / "Report.pdf", pdf, std::nullopt},
      {home / "Report.PDF", pdf, std::nullopt},
      {home / "old.pdf", pdf, std::nullopt},
      {home / "blank.pdf", pdf, std::nullopt},
      {home / "Project.ZIP", both, std::nullopt},
      {home / "empty.zip", both, std::nullopt},
      {home / "dotfiles" / "bashrc", pdf, named(home / "dotfiles" / "bashrc", ".pdf")},
      {home / ".bashrc", pdf, named(home / ".bashrc", ".pdf")},
      {home / "VELMORA_STUDIO_CONFIG", both, named(home / "VELMORA_STUDIO_CONFIG", "one of .pdf, .zip")},
      {home / "velmora.service", pdf, named(home / "velmora.service", ".pdf")},
      {home / "Report.pdf.desktop", pdf, named(home / "Report.pdf.desktop", ".pdf")},
      {home / ".pdf", pdf, named(home / ".pdf", ".pdf")},
      {home / "Project.zip", pdf, named(home / "Project.zip", ".pdf")},
      {home / "report.pdf", pdf, linked(home / "report.pdf")},
      {home / "dangling.pdf", pdf, linked(home / "dangling.pdf")},
      {home / "tools.pdf", pdf, other(home / "tools.pdf")},
      {home / "archive.pdf", both, other(home / "archive.pdf")},
      {home / "folder.pdf", pdf, "not a file: " + (home / "folder.pdf").string()},
      {home / "pipe.pdf", pdf, "not a file: " + (home / "pipe.pdf").string()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(save_target_refusal(c.path, c.extensions), c.refusal) << c.path;
  }
}

// A name typed without its extension is that document; the longer name is
// taken only while nothing is there, since the dialog asked about the name
// typed, not about the file the save would replace.
TEST(SaveKindsTest, ANameTypedWithoutItsExtensionGetsTheDialogsFirst) {
  corvane::testing::TempDir dir;
  const stdfs::path home = dir.path();
  write_file(home / "Q3 report.pdf", "%PDF-1.4\nlast quarter");
  stdfs::create_symlink(home / "nowhere", home / "notes.pdf");
  const std::vector<std::string> pdf = {"pdf"};
  const std::vector<std::string> both = {"pdf", "zip"};
  const auto there = [](const std::string& name, const stdfs::path& path) {
    return "a file named " + name + " is there already; choose it in the dialog to replace it: " + path.string();
  };
  const struct {
    stdfs::path chosen;
    std::vector<std::string> extensions;
    corvane::Result<stdfs::path, std::string> named;
  } cases[] = {
      {home / "Report.pdf", pdf, home / "Report.pdf"},
      {home / "Report.PDF", pdf, home / "Report.PDF"},
      {home / "Sales", pdf, home / "Sales.pdf"},
      {home / "Sales.v2", both, home / "Sales.v2.pdf"},
      {home / ".bashrc", pdf, home / ".bashrc.pdf"},
      {home / "Project.zip", both, home / "Project.zip"},
      {home / "Q3 report", pdf, corvane::err(there("Q3 report.pdf", home / "Q3 report.pdf"))},
      {home / "notes", pdf, corvane::err(there("notes.pdf", home / "notes.pdf"))},
  };
  for (const auto& c : cases) {
    const auto named = named_as_export(c.chosen, c.extensions);
    ASSERT_EQ(named.ok(), c.named.ok()) << c.chosen;
    if (named) {
      EXPECT_EQ(*named, *c.named) << c.chosen;
      EXPECT_EQ(save_target_refusal(*named, c.extensions), std::nullopt) << c.chosen;
    } else {
      EXPECT_EQ(named.error(), c.named.error()) << c.chosen;
    }
  }
}

}  // namespace
}  // namespace velmora_studio_lib::shell::plugins::common
