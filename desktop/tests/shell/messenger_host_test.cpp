/*
 * Tests the separate messenger page: which asset paths its host serves, the content security
 * policies built for it and for the app, and how url_origin cuts a URL down to an origin.
 * with_messenger builds a full Context with a messenger origin and script URL, optionally in
 * dev-server mode, so the policies are read from the config the app would use. Bad messenger
 * origins are expected to make context generation throw.
 */
#include <gtest/gtest.h>

#include "shell/assets.hpp"
#include "shell/context.hpp"
#include "shell/messenger_host.hpp"

namespace velmora_studio_lib::shell {
namespace {

constexpr const char* kMessenger = "app://messenger.localhost";
constexpr const char* kScript = "https://messenger.vendor.test/sdk.js";

const BuildSettings kSettings{"api.identity.test", "", "", {}, "", false};

// Builds the Context with the shared build settings, changing only the dev-server flag.
Context with_messenger(std::string origin, bool dev_server = false) {
  BuildSettings settings = kSettings;
  settings.use_dev_server = dev_server;
  return generate_context(frontend_asset_table(), settings, MessengerSettings{std::move(origin), kScript});
}

TEST(MessengerHost, ServesOnlyItsPageAndTheBuiltAssets) {
  const auto& table = frontend_asset_table();
  struct Case {
    const char* path;
    const char* served;  // nullptr: nothing
  };
  // "/" maps to the host page and percent escapes are decoded before lookup. Anything outside the
  // host page and the built assets is refused, including the app's index and "../" in either plain
  // or escaped form.
  for (const Case& c : std::initializer_list<Case>{
           {"/", "/messenger-host.html"},
           {"/messenger-host.html", "/messenger-host.html"},
           {"/assets/app-Ab-c12xY.js", "/assets/app-Ab-c12xY.js"},
           {"/assets/%61pp-Ab-c12xY.js", "/assets/app-Ab-c12xY.js"},
           {"/index.html", nullptr},  // never the app's page
           {"/docs", nullptr},        // no fallback pages
           {"/assets/missing.js", nullptr},
           {"/assets/../index.html", nullptr},
           {"/assets/%2e%2e/index.html", nullptr},
           {"/probe.js", nullptr},
       }) {
    auto asset = resolve_messenger_asset(table, c.path);
    if (c.served == nullptr) {
      EXPECT_FALSE(asset.has_value()) << c.path;
    } else {
      ASSERT_TRUE(asset.has_value()) << c.path;
      EXPECT_EQ(asset->key, c.served) << c.path;
    }
  }
  // The host page is served with an HTML MIME type, possibly followed by parameters such as a
  // charset.
  EXPECT_EQ(resolve_messenger_asset(table, "/")->mime_type.substr(0, 9), "text/html");
}

// Scripts and connections may come only from the page itself, the messenger origin and the
// script's origin. Only the app's origin may frame the page.
TEST(MessengerHost, PolicyAdmitsTheVendorAndOnlyTheAppMayFrameIt) {
  const std::string csp = messenger_content_security_policy(kMessenger, kScript, kAppOrigin);
  for (const char* part : {"default-src 'none';", "script-src 'self' app://messenger.localhost https://messenger.vendor.test;",
                           "connect-src 'self' app://messenger.localhost https://messenger.vendor.test;",
                           "frame-ancestors app://localhost", "object-src 'none'", "base-uri 'none'"}) {
    EXPECT_NE(csp.find(part), std::string::npos) << part << " in " << csp;
  }
  EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos);
  // The policy names the script's origin, never its file path.
  EXPECT_EQ(csp.find("sdk.js"), std::string::npos);  // an origin, not the file
}

TEST(MessengerHost, ContextFramesTheMessengerOriginAndRefusesABrokenOne) {
  Context c = with_messenger(kMessenger);
  EXPECT_EQ(c.config.security.messenger_origin, kMessenger);
  ASSERT_TRUE(c.config.security.messenger_csp.has_value());
  EXPECT_NE(c.config.security.messenger_csp->find("https://messenger.vendor.test"), std::string::npos);
  // The app's own policy lets it frame the messenger, but loads no vendor script.
  const std::string& csp = *c.config.security.csp;
  // The app's policy may frame the messenger origin alongside loopback pages, without admitting
  // the messenger script's origin.
  EXPECT_NE(csp.find("frame-src http://127.0.0.1:* app://messenger.localhost;"),
            std::string::npos)
      << csp;
  EXPECT_EQ(csp.find("messenger.vendor.test"), std::string::npos);

  const std::string dev_csp = *with_messenger(kMessenger, true).config.security.messenger_csp;
  // In dev-server mode the dev server's loopback origin may also frame the messenger page.
  EXPECT_TRUE(dev_csp.ends_with("frame-ancestors app://localhost http://127.0.0.1:1420")) << dev_csp;
  EXPECT_TRUE(c.config.security.messenger_csp->ends_with("frame-ancestors app://localhost"));

  // An empty origin turns the messenger off: no origin is stored and no messenger policy is built.
  Context none = with_messenger("");
  EXPECT_TRUE(none.config.security.messenger_origin.empty());
  EXPECT_FALSE(none.config.security.messenger_csp.has_value());

  // Refused: the app's own origin, a non-app scheme, a space, a path, user info, and a bare host
  // with no scheme.
  for (const char* broken : {"app://localhost", "https://messenger.example.test", "app://a b", "app://x/path",
                             "app://user@host", "messenger.localhost"}) {
    EXPECT_THROW(with_messenger(broken), std::invalid_argument) << broken;
  }
}

// The scheme and host are lowercased, and a port is kept. Path, query and fragment are dropped.
// User info, trailing policy text and missing or empty parts make the result empty.
TEST(UrlOrigin, KeepsSchemeHostAndPortOnly) {
  struct Case {
    const char* url;
    const char* origin;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"https://Vendor.Test/sdk.js?x=1", "https://vendor.test"},
           {"http://127.0.0.1:8123/stub.js", "http://127.0.0.1:8123"},
           {"app://messenger.localhost", "app://messenger.localhost"},
           {"https://a.test#frag", "https://a.test"},
           {"https://user@evil.test/", ""},
           {"https://a.test; script-src *", ""},
           {"no-scheme.test/sdk.js", ""},
           {"://host", ""},
       }) {
    EXPECT_EQ(url_origin(c.url), c.origin) << c.url;
  }
}

}  // namespace
}  // namespace velmora_studio_lib::shell
