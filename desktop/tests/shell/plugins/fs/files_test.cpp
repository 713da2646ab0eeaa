// read_file and write_file within their scopes: the scope is tested on the
// resolved path, so neither ".." nor a symbolic link leads out of it, and a
// refused write touches nothing.

#include <gtest/gtest.h>

#include <glib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/temp_dir.hpp"
#include "shell/capability.hpp"
#include "shell/permission.hpp"
#include "shell/plugins/fs/files.hpp"
#include "shell/plugins/plugins.hpp"
#include "support/fake_shell.hpp"

namespace velmora_studio_lib::shell::plugins::fs {
namespace {

namespace stdfs = std::filesystem;
using corvane::testing::read_file;
using corvane::testing::write_file;

class FilesTest : public ::testing::Test {
 protected:
  FilesTest() {
    stdfs::create_directories(home / "Documents");
    stdfs::create_directories(outside);
    write_file(outside / "secret.txt", "secret");
    stdfs::create_directory_symlink(outside, home / "link-out");
    stdfs::create_symlink(outside / "created-through-link.txt", home / "dangling");
    stdfs::create_symlink(outside / "secret.txt", home / "secret-link.txt");
  }

  // The write scope of the main window: the user's own folders.
  common::PathScope write_scope() const {
    const nlohmann::json allow = {{{"path", "$HOME/**"}}, {{"path", "$DOCUMENT/**"}}};
    return common::PathScope::from_json(allow, nlohmann::json::array(),
                                        {{"$HOME", home}, {"$DOCUMENT", home / "Documents"}});
  }
  common::PathScope read_anywhere() const {
    return common::PathScope::from_json({{{"path", "*"}}}, nlohmann::json::array(), {});
  }

  corvane::testing::TempDir dir;
  stdfs::path home = dir.path() / "home";
  stdfs::path outside = dir.path() / "outside";
};

TEST_F(FilesTest, WritesOnlyInsideTheScope) {
  const std::string pdf("%PDF-1.7\0\xff\x00 binary", 19);
  const struct {
    const char* what;
    std::string path;
    bool written;
  } cases[] = {
      {"in the home folder", (home / "Report.pdf").string(), true},
      {"in a subfolder", (home / "Documents" / "Report.pdf").string(), true},
      {"with a harmless ..", (home / "Documents" / ".." / "Up.pdf").string(), true},
      {"outside", (outside / "x.pdf").string(), false},
      {".. out of the home folder", (home / ".." / "outside" / "x.pdf").string(), false},
      {"through a linked folder", (home / "link-out" / "x.pdf").string(), false},
      {"through a link to a file outside", (home / "secret-link.txt").string(), false},
      {"a link that would create a file outside", (home / "dangling").string(), false},
      {"a relative path", "Report.pdf", false},
      {"the home folder itself", home.string(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto result = write_file(c.path, pdf, WriteOptions{}, write_scope());
    EXPECT_EQ(result.ok(), c.written) << (result.ok() ? "" : result.error());
    if (c.written) {
      EXPECT_EQ(read_file(stdfs::weakly_canonical(c.path)), pdf);
    }
  }
  EXPECT_EQ(read_file(outside / "secret.txt"), "secret");
  EXPECT_FALSE(stdfs::exists(outside / "x.pdf"));
  EXPECT_FALSE(stdfs::exists(outside / "created-through-link.txt"));
  const auto refused = write_file((outside / "x.pdf").string(), "x", WriteOptions{}, write_scope());
  EXPECT_EQ(refused.error(), "forbidden path: " + (outside / "x.pdf").string());
}

TEST_F(FilesTest, WriteOptionsAppendOrRefuseAnExistingFile) {
  const std::string path = (home / "log.txt").string();
  ASSERT_TRUE(write_file(path, "one,", WriteOptions{}, write_scope()).ok());
  ASSERT_TRUE(write_file(path, "two", write_options_from_json({{"append", true}}), write_scope()).ok());
  EXPECT_EQ(read_file(path), "one,two");
  EXPECT_FALSE(write_file(path, "x", write_options_from_json({{"createNew", true}}), write_scope()).ok());
  EXPECT_FALSE(write_file((home / "new.txt").string(), "x", write_options_from_json({{"create", false}}), write_scope()).ok());
  EXPECT_EQ(read_file(path), "one,two");
}

// A write leaves a new file of the owner's only, whatever was there and
// whatever the umask: an overwritten program is no program any more, and a
// second name of the old file (a hard link) keeps the old bytes.
TEST_F(FilesTest, AWrittenFileIsNeverExecutableAndOnlyItsOwnersToRead) {
  const stdfs::path program = home / "tool";
  const stdfs::path other_name = outside / "tool-link";
  const mode_t umask_before = ::umask(0);
  const struct {
    const char* what;
    std::string options;
    std::string expected;
  } cases[] = {
      {"an overwrite", "{}", "new"},
      {"an append", R"({"append":true})", "#!/bin/sh\nnew"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    stdfs::remove(other_name);
    write_file(program, "#!/bin/sh\n");
    stdfs::permissions(program, stdfs::perms(0755));
    stdfs::create_hard_link(program, other_name);
    const auto written = fs::write_file(program.string(), "new", write_options_from_json(nlohmann::json::parse(c.options)),
                                        write_scope());
    ASSERT_TRUE(written.ok()) << written.error();
    EXPECT_EQ(read_file(program), c.expected);
    EXPECT_EQ(stdfs::status(program).permissions(), stdfs::perms(0600));
    EXPECT_EQ(read_file(other_name), "#!/bin/sh\n");
    EXPECT_EQ(stdfs::status(other_name).permissions(), stdfs::perms(0755));
  }
  ASSERT_TRUE(fs::write_file((home / "new.pdf").string(), "%PDF", WriteOptions{}, write_scope()).ok());
  ::umask(umask_before);
  EXPECT_EQ(stdfs::status(home / "new.pdf").permissions(), stdfs::perms(0600));
  // Nothing of the new files is left beside them.
  for (const auto& entry : stdfs::directory_iterator(home)) {
    EXPECT_EQ(entry.path().filename().string().find(".corvane-tmp-"), std::string::npos) << entry.path();
  }
}

TEST_F(FilesTest, ReadsWhateverItsScopeAdmits) {
  // A dropped file may lie anywhere.
  const auto dropped = fs::read_file((outside / "secret.txt").string(), read_anywhere());
  ASSERT_TRUE(dropped.ok()) << dropped.error();
  EXPECT_EQ(*dropped, "secret");
  EXPECT_FALSE(fs::read_file(outside.string(), read_anywhere()).ok());  // a folder
  // A FIFO nobody writes to is refused at once; opening it plainly would
  // wait for a writer for ever.
  ASSERT_EQ(::mkfifo((home / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(fs::read_file((home / "pipe").string(), read_anywhere()).error(), "not a file: " + (home / "pipe").string());
  EXPECT_FALSE(write_file((home / "pipe").string(), "x", WriteOptions{}, write_scope()).ok());
  EXPECT_FALSE(fs::read_file((outside / "missing").string(), read_anywhere()).ok());
  // A narrower scope judges the link's target, not its name.
  EXPECT_FALSE(fs::read_file((home / "secret-link.txt").string(), write_scope()).ok());
  EXPECT_FALSE(fs::read_file((home / "link-out" / "secret.txt").string(), write_scope()).ok());
}

// A read has a bound of its own, whatever the page was told of the file's
// size at its drop: a file over it is refused before a byte is read (at
// once, however large: a sparse file of gigabytes), one at it is read.
TEST_F(FilesTest, AReadIsRefusedPastItsBoundBeforeAnythingIsRead) {
  constexpr std::size_t kBound = 64 * 1024;
  const struct {
    const char* what;
    std::uint64_t size;
    bool read;
  } cases[] = {
      {"at the bound", kBound, true},
      {"one byte over", kBound + 1, false},
      {"of eight gigabytes", std::uint64_t{8} << 30, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const stdfs::path file = outside / "data.csv";
    write_file(file, "");
    stdfs::resize_file(file, c.size);  // sparse: nothing of it is written
    const auto started = std::chrono::steady_clock::now();
    const auto answer = fs::read_file(file.string(), read_anywhere(), kBound);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    if (c.read) {
      ASSERT_TRUE(answer.ok()) << answer.error();
      EXPECT_EQ(answer->size(), c.size);
    } else {
      ASSERT_FALSE(answer.ok());
      EXPECT_EQ(answer.error(), "too large to read: " + std::to_string(c.size) + " bytes, more than " +
                                    std::to_string(kBound) + ": " + file.string());
    }
  }
  // The plugin's own bound: the largest file the front end takes, and a margin.
  EXPECT_EQ(kMaxReadBytes, (std::size_t{200} << 20) + (std::size_t{1} << 20));
}

// The plugin as the page reaches it: the main window's grant, the page's
// body bytes with the URI-encoded path and the options in headers. It
// writes where the user chose in a save dialog; anywhere else in the home
// folder, where a planted script or desktop entry would be run by the
// opener, is refused (the application's data directory: bridge_writes_test).
TEST_F(FilesTest, ThePluginWritesOnlyChosenFilesAndReadsWithTheGrant) {
  const stdfs::path app_data = home / ".local" / "share" / "com.velmora.studio";
  stdfs::create_directories(app_data);
  testing::FakePluginHost host(
      BaseDirectories{home.string(), (home / "Documents").string(), "", "", "", app_data.string()});
  auto chosen = std::make_shared<common::ChosenPaths>();
  auto plugin = plugins::fs::init(chosen);
  host.attach(*plugin);
  const Capability capability = main_window_capability("api.identity.test");
  const auto scopes = [&](const std::string& command) {
    return authorize(capability, "plugin:fs|" + command, Caller{"main", "main", ExecutionContext::Local}).value();
  };
  const auto write = [&](const std::string& path, const std::string& bytes, const std::string& options) {
    char* encoded = g_uri_escape_string(path.c_str(), nullptr, FALSE);
    std::map<std::string, std::string> headers = {{"path", encoded}, {"options", options}};
    g_free(encoded);
    return testing::call_plugin(*plugin, "write_file", Json::binary({bytes.begin(), bytes.end()}),
                                scopes("write_file"), headers)
        .value();
  };

  const std::string report = (home / "Documents" / "Sales Q3 (final).pdf").string();
  // Chosen twice, once through a link to the folder: remembered and matched
  // resolved, good for two saves.
  stdfs::create_directory_symlink(home / "Documents", home / "docs-link");
  chosen->remember((home / "docs-link" / "Sales Q3 (final).pdf").string(), {"pdf"});
  chosen->remember(report, {"pdf"});
  const stdfs::path usb = outside / "usb stick [1]";
  stdfs::create_directories(usb);
  chosen->remember((usb / "*.pdf").string(), {"pdf"});
  // Chosen, but a save goes only to a file of the dialog's kinds, and never
  // over a file of another kind.
  const std::string notes = (home / "Documents" / "notes.txt").string();
  chosen->remember(notes, {"pdf"});
  const std::string script = (home / "Documents" / "tools.pdf").string();
  write_file(script, "#!/bin/sh\n");
  chosen->remember(script, {"pdf"});
  // Chosen, then replaced by a link to the shell's start-up file before
  // the page writes.
  const std::string swapped = (home / "Documents" / "Swapped.pdf").string();
  chosen->remember(swapped, {"pdf"});
  write_file(outside / "bashrc", "# bashrc\n");
  stdfs::create_symlink(outside / "bashrc", swapped);
  const std::string pdf("%PDF-\0\xff", 7);
  const auto forbidden = [](const std::string& path) { return "forbidden path: " + path; };
  const struct {
    std::string path;
    std::string options;
    std::optional<std::string> rejection;
  } cases[] = {
      {report, "{}", std::nullopt},
      {report, R"({"append":true})", std::nullopt},
      {report, R"({"append":true})", forbidden(report)},
      // A chosen file outside the user folders, with glob characters in it.
      {(usb / "*.pdf").string(), "{}", std::nullopt},
      {(usb / "other.pdf").string(), "{}", forbidden((usb / "other.pdf").string())},
      {(home / "pwn.sh").string(), "{}", forbidden((home / "pwn.sh").string())},
      {(home / ".local" / "share" / "applications" / "pwn.desktop").string(), "{}",
       forbidden((home / ".local" / "share" / "applications" / "pwn.desktop").string())},
      {(home / "Documents" / "Other.pdf").string(), "{}", forbidden((home / "Documents" / "Other.pdf").string())},
      {(home / ".." / "outside" / "x.pdf").string(), "{}", forbidden((home / ".." / "outside" / "x.pdf").string())},
      {(home / "link-out" / "x.pdf").string(), "{}", forbidden((home / "link-out" / "x.pdf").string())},
      {report, "not json", "malformed options header not json"},
      {notes, "{}", "a save of the page goes only to a file whose name ends in .pdf: " + notes},
      {script, "{}", "a save of the page never replaces a file of another kind: " + script},
      {swapped, "{}", forbidden(swapped)},
  };
  for (const auto& c : cases) {
    const auto answer = write(c.path, pdf, c.options);
    EXPECT_EQ(answer.rejected, c.rejection.has_value()) << c.path << " " << answer.value;
    if (c.rejection) {
      EXPECT_EQ(answer.value, *c.rejection);
    }
  }
  const std::string both = pdf + pdf;
  EXPECT_EQ(read_file(report), both);
  EXPECT_EQ(read_file(usb / "*.pdf"), pdf);
  EXPECT_FALSE(stdfs::exists(notes));
  EXPECT_EQ(read_file(script), "#!/bin/sh\n");
  EXPECT_EQ(read_file(outside / "bashrc"), "# bashrc\n");
  EXPECT_TRUE(stdfs::is_symlink(swapped));
  for (const auto& refused : {outside / "x.pdf", usb / "other.pdf", home / "pwn.sh", home / "Documents" / "Other.pdf"}) {
    EXPECT_FALSE(stdfs::exists(refused)) << refused;
  }

  // The page reads only what the user dropped on the window: not the file
  // it saved, not a file beside a dropped one; a dropped file wherever it
  // lies, also by a link to it.
  const auto read = [&](const stdfs::path& path) {
    return testing::call_plugin(*plugin, "read_file", {{"path", path.string()}}, scopes("read_file")).value();
  };
  EXPECT_EQ(read(report).value, forbidden(report));
  host.dropped_paths().dropped({(outside / "secret.txt").string(), (home / "Documents").string()});
  EXPECT_EQ(read(outside / "secret.txt").value, Json::binary({'s', 'e', 'c', 'r', 'e', 't'}));
  EXPECT_EQ(read(home / "secret-link.txt").value, Json::binary({'s', 'e', 'c', 'r', 'e', 't'}));
  EXPECT_EQ(read(report).value, forbidden(report)) << "inside a dropped folder";
  EXPECT_EQ(read(outside / "x.pdf").value, forbidden((outside / "x.pdf").string()));
}

// A dropped file that another program replaces with a link to the user's
// key while the read is checked: what is read is what was checked, or
// nothing.
TEST_F(FilesTest, ADroppedFileReplacedByALinkIsNotReadThroughIt) {
  testing::FakePluginHost host(BaseDirectories{home.string(), "", "", "", "", (home / "data").string()});
  auto plugin = plugins::fs::init(std::make_shared<common::ChosenPaths>());
  host.attach(*plugin);
  const auto scopes =
      authorize(main_window_capability("api.identity.test"), "plugin:fs|read_file",
                Caller{"main", "main", ExecutionContext::Local})
          .value();
  const stdfs::path dropped = outside / "Sales.csv";
  write_file(dropped, "region,total\n");
  host.dropped_paths().dropped({dropped.string()});
  host.after_drop_lookup([&] {
    stdfs::remove(dropped);
    stdfs::create_symlink(outside / "secret.txt", dropped);
  });
  const auto answer =
      testing::call_plugin(*plugin, "read_file", {{"path", dropped.string()}}, scopes).value();
  EXPECT_TRUE(answer.rejected);
  EXPECT_EQ(answer.value, "forbidden path: " + dropped.string());
}

// A dropped path is readable for the reach after its drop, in resolved
// form, and no other path ever is.
TEST_F(FilesTest, DroppedPathsAreReadableForAWhile) {
  using Clock = common::DroppedPaths::Clock;
  using namespace std::chrono_literals;
  const Clock::time_point t0 = Clock::now();
  const std::string secret = (outside / "secret.txt").string();
  const struct {
    const char* what;
    std::vector<std::string> dropped;
    stdfs::path read;
    Clock::duration after;
    bool readable;
  } cases[] = {
      {"at once", {secret}, secret, 0s, true},
      {"within the reach", {secret}, secret, 30s, true},
      {"past the reach", {secret}, secret, 30001ms, false},
      {"by another spelling", {secret}, outside / "." / "secret.txt", 1s, true},
      {"dropped as a link", {(home / "secret-link.txt").string()}, secret, 1s, true},
      {"never dropped", {}, secret, 0s, false},
      {"another file of the drop's folder", {outside.string()}, secret, 0s, false},
      {"a relative path is no drop", {"secret.txt"}, secret, 0s, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    common::DroppedPaths drops(30s);
    drops.dropped(c.dropped, t0);
    auto resolved = common::resolve_path(c.read.string());
    ASSERT_TRUE(resolved.ok());
    EXPECT_EQ(drops.readable(*resolved, t0 + c.after), c.readable);
  }
  // A drop of thousands keeps its first files only.
  common::DroppedPaths drops;
  std::vector<std::string> many;
  for (int i = 0; i < 1000; ++i) many.push_back((outside / ("f" + std::to_string(i))).string());
  drops.dropped(many, t0);
  EXPECT_TRUE(drops.readable(outside / "f0", t0));
  EXPECT_TRUE(drops.readable(outside / "f63", t0));
  EXPECT_FALSE(drops.readable(outside / "f64", t0));
}

}  // namespace
}  // namespace velmora_studio_lib::shell::plugins::fs
