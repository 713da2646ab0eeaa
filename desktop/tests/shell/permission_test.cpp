/*
 * Tests the main window's capability, the authorize check run against it, and the path, URL and
 * glob matching behind the scopes it grants. capability() builds one grant for a fixed identity
 * host and every test reuses it, so the counts here pin exactly what the main window may call.
 * authorize returns the command and global scopes a granted command carries, and path_allowed and
 * url_allowed judge an argument against those scopes.
 */
#include <gtest/gtest.h>

#include <map>

#include "shell/capability.hpp"
#include "shell/permission.hpp"
#include "shell/scope.hpp"

namespace velmora_studio_lib::shell {
namespace {

const Capability& capability() {
  // A function-local static, built on first use and shared by every test that reads it.
  static const Capability grant = main_window_capability("api.identity.test");
  return grant;
}

const Caller kMain{"main", "main", ExecutionContext::Local};

TEST(MainWindowCapability, ListsTheGrantedCommandsByPlugin) {
  std::map<std::string, int> per_plugin;
  size_t grants = 0;
  // Each key must parse as "plugin:name|command". Every grant in this capability is local, limited
  // to the window "main" exactly, and names no webviews.
  for (const auto& [key, list] : capability().allowed) {
    auto parsed = parse_plugin_command(key);
    ASSERT_TRUE(parsed) << key;
    ++per_plugin[parsed->plugin];
    grants += list.size();
    for (const auto& grant : list) {
      EXPECT_EQ(grant.context, ExecutionContext::Local) << key;
      EXPECT_EQ(grant.windows, std::vector<std::string>{"main"}) << key;
      EXPECT_TRUE(grant.webviews.empty()) << key;
    }
  }
  EXPECT_EQ(capability().allowed.size(), 118u);
  // 118 keys but 120 grants, so some keys carry more than one grant.
  EXPECT_EQ(grants, 120u);
  const std::map<std::string, int> expected = {{"app", 7},       {"clipboard-manager", 1},
                                               {"deep-link", 1}, {"dialog", 5},
                                               {"event", 4},     {"fs", 4},
                                               {"http", 5},      {"image", 5},
                                               {"log", 1},       {"menu", 22},
                                               {"oauth", 2},     {"opener", 3},
                                               {"path", 8},      {"process", 1},
                                               {"resources", 1}, {"shell", 1},
                                               {"tray", 11},     {"updater", 4},
                                               {"webview", 5},   {"window", 27}};
  EXPECT_EQ(per_plugin, expected);
  EXPECT_TRUE(capability().denied.empty());
  // Eight commands carry their own scopes and one scope applies to all of them.
  EXPECT_EQ(capability().command_scopes.size(), 8u);
  EXPECT_EQ(capability().global_scopes.size(), 1u);
}

TEST(Authorize, GrantsByKeyWindowAndOrigin) {
  struct Case {
    std::string key;
    Caller caller;
    bool granted;
  };
  // The window must match exactly ("mainly" fails). A remote page is refused even for a command as
  // harmless as app|version.
  const std::vector<Case> cases = {
      {"plugin:fs|read_file", kMain, true},
      {"plugin:window|set_title", kMain, true},
      {"plugin:log|log", kMain, true},  // granted although no plugin stands behind it
      {"plugin:fs|remove", kMain, false},
      {"plugin:shell|execute", kMain, false},
      {"plugin:nothing|read_file", kMain, false},
      {"plugin:fs|read_file", {"settings", "settings", ExecutionContext::Local}, false},
      {"plugin:fs|read_file", {"mainly", "main", ExecutionContext::Local}, false},
      {"plugin:fs|read_file", {"main", "main", ExecutionContext::Remote}, false},
      {"plugin:app|version", {"main", "main", ExecutionContext::Remote}, false},
  };
  for (const auto& c : cases) {
    auto result = authorize(capability(), c.key, c.caller);
    EXPECT_EQ(result.ok(), c.granted) << c.key << " from " << c.caller.window;
    // The message is checked only for cases that were both expected to fail and did fail, so an
    // unexpected pass is reported once, on the line above.
    if (!c.granted && !result.ok()) {
      EXPECT_EQ(result.error(), "Command " + c.key + " not allowed by ACL");
    }
  }
}

TEST(Authorize, DenialWinsOverGrant) {
  Capability grant = capability();
  // A denial for read_file with window "*" beats the main window's grant. It does not touch
  // write_file.
  grant.denied["plugin:fs|read_file"].push_back(
      CommandGrant{ExecutionContext::Local, {"*"}, {}, std::nullopt});
  EXPECT_FALSE(authorize(grant, "plugin:fs|read_file", kMain).ok());
  EXPECT_TRUE(authorize(grant, "plugin:fs|write_file", kMain).ok());
}

TEST(Authorize, HandsTheCommandItsScopes) {
  auto write = authorize(capability(), "plugin:fs|write_file", kMain);
  ASSERT_TRUE(write.ok());
  ASSERT_TRUE(write->command.has_value());
  // write_file brings its own four allow entries and no global scope.
  EXPECT_EQ(write->command->allow.size(), 4u);
  EXPECT_FALSE(write->global.has_value());

  auto open_url = authorize(capability(), "plugin:opener|open_url", kMain);
  ASSERT_TRUE(open_url.ok());
  EXPECT_FALSE(open_url->command.has_value());
  // open_url carries no scope of its own and gets the single global scope, with four allow
  // entries.
  ASSERT_TRUE(open_url->global.has_value());
  EXPECT_EQ(open_url->global->allow.size(), 4u);

  auto version = authorize(capability(), "plugin:app|version", kMain);
  ASSERT_TRUE(version.ok());
  // A command without scopes is granted with both lists absent.
  EXPECT_FALSE(version->command || version->global);
}

TEST(Scopes, PathsInsideAndOutsideTheGrantedTrees) {
  const BaseDirectories dirs{"/home/ada", "/home/ada/Documents", "/home/ada/Downloads",
                             "",          "/data/app/logs",      "/data/app"};
  struct Case {
    std::string key;
    std::string path;
    bool allowed;
  };
  // Paths are normalized before matching, so "." and ".." are resolved first. The root of a tree
  // is not inside it, and a shared prefix such as "/home/adam" is not the same tree. Relative
  // paths and paths holding a NUL are refused. read_file allows any path, while open_path allows
  // only one log file under the log directory.
  const std::vector<Case> cases = {
      {"plugin:fs|write_file", "/home/ada/report.pdf", true},
      {"plugin:fs|write_file", "/home/ada/Documents/deep/er/report.pdf", true},
      {"plugin:fs|write_file", "/home/ada", false},  // the tree's root itself is not below it
      {"plugin:fs|write_file", "/home/adam/report.pdf", false},
      {"plugin:fs|write_file", "/etc/passwd", false},
      {"plugin:fs|write_file", "/home/ada/../../etc/passwd", false},
      {"plugin:fs|write_file", "/home/ada/./x/../report.pdf", true},
      {"plugin:fs|write_file", "home/ada/report.pdf", false},  // relative
      {"plugin:fs|write_file", std::string("/home/ada/a\0b", 13), false},
      {"plugin:fs|read_file", "/etc/hostname", true},  // a dropped file may lie anywhere
      {"plugin:opener|open_path", "/data/app/logs/Velmora Studio.log", true},
      {"plugin:opener|open_path", "/data/app/logs/other.log", false},
      {"plugin:opener|open_path", "/data/app/logs/../logs/Velmora Studio.log", true},
  };
  for (const auto& c : cases) {
    auto scopes = authorize(capability(), c.key, kMain);
    ASSERT_TRUE(scopes.ok()) << c.key;
    EXPECT_EQ(path_allowed(*scopes, c.path, dirs), c.allowed) << c.key << " " << c.path;
  }
}

TEST(Scopes, AnUnknownFolderMatchesNothingAndDenialsWin) {
  const BaseDirectories no_desktop{"", "", "", "", "", ""};
  auto write = authorize(capability(), "plugin:fs|write_file", kMain);
  ASSERT_TRUE(write.ok());
  // A pattern rooted at an unknown, empty directory matches nothing, rather than falling back to
  // the filesystem root.
  EXPECT_FALSE(path_allowed(*write, "/Desktop/x", no_desktop));
  EXPECT_FALSE(path_allowed(*write, "/x", no_desktop));

  GrantedScopes scopes;
  scopes.command = ScopeLists{{Json{{"path", "/srv/**"}}}, {Json{{"path", "/srv/secret/**"}}}};
  const BaseDirectories dirs;
  EXPECT_TRUE(path_allowed(scopes, "/srv/open/file", dirs));
  EXPECT_FALSE(path_allowed(scopes, "/srv/secret/file", dirs));
  // Denials are checked after normalization, so ".." cannot step from an allowed tree into a
  // denied one.
  EXPECT_FALSE(path_allowed(scopes, "/srv/open/../secret/file", dirs));
}

TEST(Scopes, UrlsAgainstTheHttpAndOpenerScopes) {
  struct Case {
    std::string key;
    std::string url;
    bool allowed;
  };
  // fetch allows only https to the identity host under /user_management. Scheme and host are
  // compared case-insensitively, and an explicit 443 counts as the default port. Traversal is
  // refused, escaped or not, and so are another port, a longer host, user info and a backslash
  // before "@". open_url allows mail, phone, the docs site and a local port, and refuses file,
  // javascript and text that is no URL.
  const std::vector<Case> cases = {
      {"plugin:http|fetch", "https://api.identity.test/user_management/authenticate", true},
      {"plugin:http|fetch", "HTTPS://API.Identity.Test:443/user_management/x?y=1", true},
      {"plugin:http|fetch", "https://api.identity.test/user_management/../admin", false},
      {"plugin:http|fetch", "https://api.identity.test/user_management/%2e%2e/admin", false},
      {"plugin:http|fetch", "http://api.identity.test/user_management/x", false},
      {"plugin:http|fetch", "https://api.identity.test:8443/user_management/x", false},
      {"plugin:http|fetch", "https://api.identity.test.evil.example/user_management/x", false},
      {"plugin:http|fetch", "https://api.identity.test@evil.example/user_management/x", false},
      {"plugin:http|fetch", "https://evil.example\\@api.identity.test/user_management/x", false},
      {"plugin:http|fetch", "https://evil.example/user_management/x", false},
      {"plugin:http|fetch_read_body", "https://api.identity.test/user_management/x", true},
      {"plugin:opener|open_url", "mailto:help@velmora.example", true},
      {"plugin:opener|open_url", "tel:+4912345", true},
      {"plugin:opener|open_url", "https://docs.velmora.example/studio/", true},
      {"plugin:opener|open_url", "http://localhost:8050", true},
      {"plugin:opener|open_url", "file:///etc/passwd", false},
      {"plugin:opener|open_url", "javascript:alert(1)", false},
      {"plugin:opener|open_url", "not a url", false},
  };
  for (const auto& c : cases) {
    auto scopes = authorize(capability(), c.key, kMain);
    ASSERT_TRUE(scopes.ok()) << c.key;
    EXPECT_EQ(url_allowed(*scopes, c.url), c.allowed) << c.key << " " << c.url;
  }
}

// An identity provider named by a whole origin is reached there only.
TEST(Scopes, AnIdentityOriginKeepsItsSchemeAndPort) {
  // Built from a full origin, the grant keeps that origin's scheme and port, so either one
  // changing, a path outside /user_management or a traversal out of it is refused.
  const Capability grant = main_window_capability("http://127.0.0.1:47310");
  const std::vector<std::pair<std::string, bool>> cases = {
      {"http://127.0.0.1:47310/user_management/authenticate", true},
      {"https://127.0.0.1:47310/user_management/authenticate", false},
      {"http://127.0.0.1:47311/user_management/authenticate", false},
      {"http://127.0.0.1:47310/admin", false},
      {"http://127.0.0.1:47310/user_management/../admin", false},
  };
  auto scopes = authorize(grant, "plugin:http|fetch", kMain);
  ASSERT_TRUE(scopes.ok());
  for (const auto& [url, allowed] : cases) EXPECT_EQ(url_allowed(*scopes, url), allowed) << url;
}

TEST(Glob, WholeTextMatches) {
  struct Case {
    std::string pattern;
    std::string text;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"main", "main", true}, {"main", "main2", false}, {"ma?n", "main", true},      {"*", "", true},
      {"a*c", "abbbc", true}, {"a*c", "abbbd", false},  {"/x/**", "/x/y/z", true},   {"/x/**", "/xy", false},
      {"a\\*", "a*", true},   {"a\\*", "ab", false},    {"*.log", "a.log.1", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(glob_match(c.pattern, c.text), c.matches) << c.pattern << " " << c.text;
}

}  // namespace
}  // namespace velmora_studio_lib::shell
