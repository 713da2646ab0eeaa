// The permission scopes' tests on URLs and paths: a URL is judged by the
// host and path it really reaches, a path by the patterns of its scope.

#include <gtest/gtest.h>

#include <string>

#include "shell/plugins/common/glob.hpp"
#include "shell/plugins/common/url_scope.hpp"

namespace velmora_studio_lib::shell::plugins::common {
namespace {

TEST(UrlScopeTest, AdmitsOnlyTheHostAndPathThePatternNames) {
  const UrlScope identity({"https://api.identity.test/user_management/*"}, {});
  const struct {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://api.identity.test/user_management/authenticate", true},
      {"https://api.identity.test/user_management/sessions/logout?session_id=s1", true},
      {"HTTPS://API.Identity.TEST/user_management/authenticate", true},
      {"https://api.identity.test:443/user_management/authenticate", true},
      {"http://api.identity.test/user_management/authenticate", false},
      {"https://api.identity.test:8443/user_management/authenticate", false},
      {"https://api.identity.test.evil.test/user_management/x", false},
      {"https://api.identity.test@evil.test/user_management/x", false},
      {"https://api.identity.test/user_management/../admin", false},
      {"https://api.identity.test/user_management", false},
      {"https://api.identity.test/other/user_management/x", false},
      {"https://auth-bastion.test/auth/realms/tessal/protocol/openid-connect/logout", false},
      {"not a url", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(identity.allows(c.url), c.allowed) << c.url;

  const UrlScope links({"mailto:*", "tel:*", "http://*", "https://*"}, {});
  for (const char* url : {"mailto:support@velmora.test", "tel:+4930123456", "https://docs.velmora.test/x",
                          "http://localhost:8501/", "MAILTO:a@b.test"}) {
    EXPECT_TRUE(links.allows(url)) << url;
  }
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "smb://host/share", "-h", "/usr/bin/xterm",
                          "mailto:a@b.test\nX"}) {
    EXPECT_FALSE(links.allows(url)) << url;
  }
  const UrlScope denied({"https://*"}, {"https://blocked.test/*"});
  EXPECT_FALSE(denied.allows("https://blocked.test/a"));
  EXPECT_TRUE(denied.allows("https://open.test/a"));
}

TEST(PathPatternTest, OneStarStaysInAComponentTwoCrossThem) {
  const struct {
    const char* pattern;
    const char* path;
    bool matches;
  } cases[] = {
      {"*", "/any/where/at/all.csv", true},
      {"/home/ana/**", "/home/ana/Documents/report.pdf", true},
      {"/home/ana/**", "/home/ana/.config/x", true},
      {"/home/ana/**", "/home/ana", false},
      {"/home/ana/**", "/home/anabel/x", false},
      {"/logs/Velmora Studio.log", "/logs/Velmora Studio.log", true},
      {"/logs/Velmora Studio.log", "/logs/Velmora Studio.log.1", false},
      {"/logs/*.log", "/logs/a.log", true},
      {"/logs/*.log", "/logs/old/a.log", false},
  };
  for (const auto& c : cases) EXPECT_EQ(match_path_pattern(c.pattern, c.path), c.matches) << c.pattern << " " << c.path;
}

}  // namespace
}  // namespace velmora_studio_lib::shell::plugins::common
