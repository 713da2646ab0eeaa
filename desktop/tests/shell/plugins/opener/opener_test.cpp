// The opener hands only what its scopes admit to the desktop, and hands it
// as one argument: a recording xdg-open first on PATH shows what arrives.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "common/temp_dir.hpp"
#include "shell/capability.hpp"
#include "shell/plugins/opener/opener.hpp"
#include "shell/plugins/opener/shell_open.hpp"
#include "shell/plugins/plugins.hpp"
#include "support/fake_shell.hpp"
#include "support/recording_program.hpp"

namespace velmora_studio_lib::shell::plugins::opener {
namespace {

namespace stdfs = std::filesystem;
using Calls = std::vector<std::vector<std::string>>;

class OpenerTest : public ::testing::Test {
 protected:
  OpenerTest() {
    // No session bus: the reveal falls back to opening the folder.
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    corvane::testing::write_file(home / "Exports" / "Sales Q3.pdf", "%PDF");
    corvane::testing::write_file(logs / "Velmora Studio.log", "log");
    corvane::testing::write_file(logs / "other.log", "log");
    corvane::testing::write_file(outside / "x.pdf", "%PDF");
    stdfs::create_directory_symlink(outside, home / "link-out");
  }

  common::PathScope open_path_scope() const {
    const nlohmann::json allow = {{{"path", "$APPLOG/Velmora Studio.log"}}, {{"path", "$HOME/**"}}};
    return common::PathScope::from_json(allow, nlohmann::json::array(), {{"$HOME", home}, {"$APPLOG", logs}});
  }

  corvane::testing::TempDir dir;
  stdfs::path home = dir.path() / "home";
  stdfs::path logs = dir.path() / "logs";
  stdfs::path outside = dir.path() / "outside";
  testing::RecordingProgram xdg_open{dir.path() / "bin", "xdg-open"};
  common::RunningPrograms programs;
};

// An xdg-open first on PATH that records its calls and stays, as an opener
// that stays with what it opened does, until let go; whatever happens in
// the test, the openers it holds end with it.
struct HoldingOpener {
  explicit HoldingOpener(const stdfs::path& dir)
      : release(dir / "release"), program(dir / "holding-bin", "xdg-open", release) {}
  ~HoldingOpener() {
    std::error_code ec;
    if (!stdfs::exists(release, ec)) let_go();
  }
  void let_go() const { corvane::testing::write_file(release, ""); }

  stdfs::path release;
  testing::RecordingProgram program;
};

// The processes this test process started that still exist, zombies
// included (those are the ones nobody reaped).
std::vector<pid_t> children() {
  std::vector<pid_t> found;
  for (const auto& entry : stdfs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close_paren = stat.rfind(')');
    if (close_paren == std::string::npos) continue;
    std::istringstream fields(stat.substr(close_paren + 2));
    std::string state;
    pid_t parent = 0;
    fields >> state >> parent;
    if (parent == ::getpid()) found.push_back(std::stoi(name));
  }
  return found;
}

TEST_F(OpenerTest, OpensOnlyWebMailAndPhoneLinks) {
  const common::UrlScope global({"mailto:*", "tel:*", "http://*", "https://*"}, {});
  Calls expected;
  for (const std::string url : {"https://docs.velmora.test/getting-started?x=1&y=2", "mailto:support@velmora.test",
                                "tel:+4930123456", "http://localhost:8501/"}) {
    ASSERT_TRUE(open_url(url, global, programs).ok()) << url;
    expected.push_back({url});
    EXPECT_EQ(xdg_open.wait_for_calls(expected.size()), expected);
  }
  for (const std::string url : {"file:///etc/passwd", "javascript:alert(1)", "--help", "/usr/bin/xterm", ""}) {
    EXPECT_FALSE(open_url(url, global, programs).ok()) << url;
    EXPECT_FALSE(shell_open(url, programs).ok()) << url;
  }
  ASSERT_TRUE(shell_open("https://velmora.test/app/7", programs).ok());
  expected.push_back({"https://velmora.test/app/7"});
  EXPECT_EQ(xdg_open.wait_for_calls(expected.size()), expected);
}

TEST_F(OpenerTest, OpensPathsOnlyInsideTheirScope) {
  const std::string exported = (home / "Exports" / "Sales Q3.pdf").string();
  ASSERT_TRUE(open_path(exported, open_path_scope(), programs).ok());
  ASSERT_TRUE(open_path((logs / "Velmora Studio.log").string(), open_path_scope(), programs).ok());
  for (const stdfs::path& refused : {logs / "other.log", outside / "x.pdf", home / ".." / "outside" / "x.pdf",
                                    home / "link-out" / "x.pdf", home / "Exports" / "missing.pdf"}) {
    EXPECT_FALSE(open_path(refused.string(), open_path_scope(), programs).ok()) << refused;
  }
  // Both openers run detached, so either may record first.
  auto calls = xdg_open.wait_for_calls(2);
  std::sort(calls.begin(), calls.end());
  EXPECT_EQ(calls, (Calls{{exported}, {(logs / "Velmora Studio.log").string()}}));
}

TEST_F(OpenerTest, RevealShowsTheFolderOfTheItemOnlyInsideTheScope) {
  ASSERT_TRUE(reveal_item_in_dir((home / "Exports" / "Sales Q3.pdf").string(), open_path_scope(), programs).ok());
  EXPECT_EQ(xdg_open.wait_for_calls(1), (Calls{{(home / "Exports").string()}}));
  for (const stdfs::path& refused : {home / "missing.pdf", outside / "x.pdf", home / "link-out" / "x.pdf",
                                    logs / "other.log", stdfs::path("/etc/hostname")}) {
    EXPECT_FALSE(reveal_item_in_dir(refused.string(), open_path_scope(), programs).ok()) << refused;
  }
  EXPECT_EQ(reveal_item_in_dir((outside / "x.pdf").string(), open_path_scope(), programs).error(),
            "Not allowed to reveal path " + (outside / "x.pdf").string());
  EXPECT_EQ(xdg_open.calls().size(), 1u);
}

// An opener may stay as long as what it opened: a few run at once, and
// every call beyond them, whichever command makes it, is refused with the
// reason and starts nothing. Each one that ends is reaped, which frees its
// place.
TEST_F(OpenerTest, AFewOpenersRunAtOnceAndEachIsReaped) {
  HoldingOpener holding(dir.path());
  common::RunningPrograms few(3);
  const common::UrlScope links({"https://*"}, {});
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(open_url("https://velmora.test/" + std::to_string(i), links, few).ok());
  ASSERT_EQ(holding.program.wait_for_calls(3).size(), 3u);

  const std::string exported = (home / "Exports" / "Sales Q3.pdf").string();
  const std::string busy =
      "too many programs opening at once: the 3 xdg-open started before are still running; try again once one "
      "has finished";
  for (const auto& refused : {open_url("https://velmora.test/3", links, few), open_path(exported, open_path_scope(), few),
                              reveal_item_in_dir(exported, open_path_scope(), few)}) {
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), busy);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(holding.program.calls().size(), 3u);
  EXPECT_EQ(children().size(), 3u);

  holding.let_go();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!children().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(children().empty()) << "openers left unreaped";
  EXPECT_TRUE(open_url("https://velmora.test/after", links, few).ok());
  EXPECT_EQ(holding.program.wait_for_calls(4).size(), 4u);
}

// The user's clicks have places of their own: while the page holds all of
// its, an opener of the user's still starts, and the other way round. A
// place held while the file manager is called counts like a running opener.
TEST_F(OpenerTest, ThePagesOpenersAndTheUsersHavePlacesOfTheirOwn) {
  using common::Asker;
  HoldingOpener holding(dir.path());
  const common::UrlScope links({"https://*"}, {});
  const std::string exported = (home / "Exports" / "Sales Q3.pdf").string();
  const std::string busy =
      "too many programs opening at once: the 2 xdg-open started before are still running; try again once one "
      "has finished";
  const struct {
    const char* name;
    std::vector<Asker> holding;  // openers that stay, in order
    std::size_t places_taken;    // by the page, as during a call to the file manager
    Asker asker;
    bool started;
  } cases[] = {
      {"the page's places held: the user's opener starts", {Asker::Page, Asker::Page}, 0, Asker::User, true},
      {"the page's places held: the page's does not", {Asker::Page, Asker::Page}, 0, Asker::Page, false},
      {"the user's places held: the page's opener starts", {Asker::User, Asker::User}, 0, Asker::Page, true},
      {"the user's places held: the user's does not", {Asker::User, Asker::User}, 0, Asker::User, false},
      {"a file manager's call holds a place", {Asker::Page}, 1, Asker::Page, false},
      {"one of each: both still start", {Asker::Page, Asker::User}, 0, Asker::Page, true},
  };
  int calls = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    common::RunningPrograms few(2);
    for (const Asker asker : c.holding) ASSERT_TRUE(open_url("https://velmora.test/hold", links, few, asker).ok());
    calls += static_cast<int>(c.holding.size());
    std::vector<common::RunningPrograms::Place> taken;
    for (std::size_t i = 0; i < c.places_taken; ++i) taken.push_back(std::move(few.take(Asker::Page, "xdg-open").value()));
    const auto opened = open_url("https://velmora.test/asked", links, few, c.asker);
    EXPECT_EQ(opened.ok(), c.started) << (opened.ok() ? "" : opened.error());
    if (!opened.ok()) {
      EXPECT_EQ(opened.error(), busy);
    }
    calls += c.started ? 1 : 0;
    ASSERT_EQ(holding.program.wait_for_calls(calls).size(), static_cast<std::size_t>(calls));
  }
  // Once the openers end and the places are given back, each asker has its places again.
  holding.let_go();
  common::RunningPrograms few(1);
  {
    auto place = few.take(Asker::Page, "xdg-open");
    ASSERT_TRUE(place.ok());
    EXPECT_FALSE(few.take(Asker::Page, "xdg-open").ok());
  }
  EXPECT_TRUE(few.take(Asker::Page, "xdg-open").ok());
}

// The plugins' calls that claim the user's click or key open among the
// user's places; the reveal's call to the file manager needs a place too.
TEST_F(OpenerTest, ACallOnTheUsersGestureOpensWhileThePageHoldsItsPlaces) {
  HoldingOpener holding(dir.path());
  testing::FakePluginHost host(BaseDirectories{home.string(), "", "", "", logs.string(), ""});
  auto programs = std::make_shared<common::RunningPrograms>(2);
  auto opener = plugins::opener::init(programs, std::chrono::milliseconds(100));
  auto shell = plugins::shell_access::init(programs);
  host.attach(*opener);
  host.attach(*shell);
  const Capability capability = main_window_capability("api.identity.test");
  const auto call = [&](Plugin& plugin, const std::string& key, Json arguments) {
    auto scopes = authorize(capability, key, Caller{"main", "main", ExecutionContext::Local});
    return testing::call_plugin(plugin, key.substr(key.find('|') + 1), std::move(arguments), scopes.value()).value();
  };
  const std::string exported = (home / "Exports" / "Sales Q3.pdf").string();
  for (int i = 0; i < 2; ++i) {
    ASSERT_FALSE(call(*opener, "plugin:opener|open_url", {{"url", "https://velmora.test/hold"}}).rejected);
  }
  ASSERT_EQ(holding.program.wait_for_calls(2).size(), 2u);
  const struct {
    const char* name;
    bool users_gesture;
    Plugin* plugin;
    std::string key;
    Json arguments;
    bool opened;
  } cases[] = {
      {"the page's link", false, opener.get(), "plugin:opener|open_url", {{"url", "https://velmora.test/page"}}, false},
      {"the page's reveal", false, opener.get(), "plugin:opener|reveal_item_in_dir", {{"path", exported}}, false},
      {"the user's link", true, opener.get(), "plugin:opener|open_url", {{"url", "https://velmora.test/user"}}, true},
      {"the user's link through the shell plugin", true, shell.get(), "plugin:shell|open",
       {{"path", "https://velmora.test/shell"}}, true},
      {"a second call on the same click", false, opener.get(), "plugin:opener|open_path", {{"path", exported}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.users_gesture) host.user_gestures().input();
    const auto answer = call(*c.plugin, c.key, c.arguments);
    EXPECT_EQ(answer.rejected, !c.opened) << answer.value;
  }
  EXPECT_EQ(holding.program.wait_for_calls(4).size(), 4u);
}

// The commands as the page calls them, with the main window's grant: links
// of the opener's global scope, paths of the open_path scope, nothing opened
// with a program of the page's choosing.
TEST_F(OpenerTest, ThePluginAppliesTheMainWindowsGrant) {
  const stdfs::path app_data = home / ".local" / "share" / "com.velmora.studio";
  corvane::testing::write_file(app_data / "planted.desktop", "[Desktop Entry]");
  testing::FakePluginHost host(BaseDirectories{home.string(), "", "", "", logs.string(), app_data.string()});
  auto plugin = plugins::opener::init();
  host.attach(*plugin);
  const Capability capability = main_window_capability("api.identity.test");
  const auto call = [&](const std::string& command, Json arguments) {
    auto scopes = authorize(capability, "plugin:opener|" + command, Caller{"main", "main", ExecutionContext::Local});
    return testing::call_plugin(*plugin, command, std::move(arguments), scopes.value()).value();
  };
  const std::string exported = (home / "Exports" / "Sales Q3.pdf").string();
  const struct {
    std::string command;
    Json arguments;
    bool opened;
  } cases[] = {
      {"open_url", {{"url", "mailto:support@velmora.test"}}, true},
      {"open_url", {{"url", "https://docs.velmora.test/"}}, true},
      {"open_url", {{"url", "file:///etc/passwd"}}, false},
      {"open_url", {{"url", "https://docs.velmora.test/"}, {"with", "xterm"}}, false},
      {"open_path", {{"path", exported}}, true},
      {"open_path", {{"path", (logs / "other.log").string()}}, false},
      {"open_path", {{"path", (logs / "Velmora Studio.log").string()}}, true},
      // Inside the home folder, but where the page may write: not opened.
      {"open_path", {{"path", (app_data / "planted.desktop").string()}}, false},
      {"open_path", {{"path", (home / "link-out" / "x.pdf").string()}}, false},
      {"reveal_item_in_dir", {{"path", (outside / "x.pdf").string()}}, false},
      {"reveal_item_in_dir", {{"paths", {exported, exported}}}, false},
      {"reveal_item_in_dir", {{"paths", {exported}}}, true},
  };
  Calls expected;
  for (const auto& c : cases) {
    const auto answer = call(c.command, c.arguments);
    EXPECT_EQ(answer.rejected, !c.opened) << c.arguments.dump() << " " << answer.value;
    if (!c.opened) continue;
    if (c.command == "reveal_item_in_dir") {
      expected.push_back({(home / "Exports").string()});
    } else {
      expected.push_back({c.arguments.contains("url") ? c.arguments["url"].get<std::string>()
                                                      : c.arguments["path"].get<std::string>()});
    }
    EXPECT_EQ(xdg_open.wait_for_calls(expected.size()), expected);
  }
}

// An opener that fails (xdg-open without a browser to open with, or whose
// program fails) is the call's failure, in words, so that the page can say
// so; one that ends well, or still runs once the window is over, opened.
TEST_F(OpenerTest, TheCallFailsWhenTheOpenerEndsFailing) {
  const stdfs::path bin = dir.path() / "exiting-bin";
  const stdfs::path status_file = dir.path() / "status";
  corvane::testing::write_file(bin / "xdg-open", "#!/bin/sh\nread status < '" + status_file.string() +
                                                     "'\n[ \"$status\" = hold ] && exec sleep 3\nexit \"$status\"\n");
  stdfs::permissions(bin / "xdg-open", stdfs::perms::owner_all);
  const std::string path = std::getenv("PATH");
  ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
  testing::FakePluginHost host(BaseDirectories{home.string(), "", "", "", logs.string(), ""});
  auto plugin = plugins::opener::init(nullptr, std::chrono::milliseconds(2000));
  host.attach(*plugin);
  const Capability capability = main_window_capability("api.identity.test");
  const std::string exported = (home / "Exports" / "Sales Q3.pdf").string();
  const struct {
    const char* status;
    std::string command;
    Json arguments;
    std::string rejection;  // "" for opened
  } cases[] = {
      {"0", "open_url", {{"url", "https://help.velmora.test/new"}}, ""},
      {"3", "open_url", {{"url", "https://help.velmora.test/new"}},
       "no application is set up to open it (xdg-open exited with status 3)"},
      {"4", "open_url", {{"url", "mailto:support@velmora.test"}},
       "the application that should open it failed (xdg-open exited with status 4)"},
      {"1", "open_path", {{"path", exported}}, "xdg-open exited with status 1"},
      {"4", "open_path", {{"path", exported}},
       "the application that should open it failed (xdg-open exited with status 4)"},
      {"hold", "open_url", {{"url", "https://help.velmora.test/new"}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.status) + " " + c.arguments.dump());
    corvane::testing::write_file(status_file, std::string(c.status) + "\n");
    auto scopes = authorize(capability, "plugin:opener|" + c.command, Caller{"main", "main", ExecutionContext::Local});
    const auto began = std::chrono::steady_clock::now();
    const auto answer = testing::call_plugin(*plugin, c.command, c.arguments, scopes.value()).value();
    EXPECT_EQ(answer.rejected, !c.rejection.empty()) << answer.value;
    if (answer.rejected) {
      EXPECT_EQ(answer.value, c.rejection);
    }
    // A running opener is waited for only as long as the window.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(4));
  }
  ::setenv("PATH", path.c_str(), 1);
}

}  // namespace
}  // namespace velmora_studio_lib::shell::plugins::opener
