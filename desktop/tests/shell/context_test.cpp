/*
 * Checks that generate_context turns the frontend asset table and a BuildSettings into the fixed
 * product identity, one main window, the bundle, the plugin settings, the page origins and the
 * content security policy, and that parse_version and to_gtk_accelerator accept only the forms
 * listed. Every test builds its own Context through the helper below, so no state passes from one
 * test to another.
 */
#include <gtest/gtest.h>

#include "shell/accelerator.hpp"
#include "shell/context.hpp"

namespace velmora_studio_lib::shell {
namespace {

// The default settings fill every field with a distinct value, so each can be traced into the
// result. The updater endpoint and key reach the plugin settings, the host list and the help
// widget host reach the policy, and the last flag is the development-server switch that the
// origins test varies.
Context context(BuildSettings settings = {"api.identity.test",
                                          "https://updates.velmora.test/latest.json",
                                          "a2V5",
                                          {"api.identity.test", "api2.analytics.test"},
                                          "help.widget.test",
                                          false}) {
  return generate_context(frontend_asset_table(), settings);
}

TEST(GenerateContext, FixesIdentityWindowAndPackage) {
  Context c = context();
  EXPECT_EQ(c.config.product_name, "Velmora Studio");
  EXPECT_EQ(c.config.identifier, "com.velmora.studio");
  // The version lives only in the package info, parsed from text. The config's own version stays
  // unset.
  EXPECT_FALSE(c.config.version.has_value());
  EXPECT_EQ(c.package_info.version.text(), "0.0.60");
  EXPECT_EQ(c.package_info.name, "Velmora Studio");
  EXPECT_EQ(c.package_info.package_name, "velmora-studio");
  EXPECT_EQ(c.package_info.description.size(), 11u);
  ASSERT_EQ(c.config.windows.size(), 1u);
  const WindowConfig& w = c.config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.start_page, "index.html");
  EXPECT_EQ(w.title, "Velmora Studio");
  EXPECT_EQ(w.width, 1280);
  EXPECT_EQ(w.height, 720);
  EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable && w.decorations &&
              w.drag_drop_enabled);
  EXPECT_FALSE(w.fullscreen || w.maximized || w.center || w.always_on_top || w.zoom_hotkeys_enabled);
  EXPECT_EQ(c.config.dev_url, "http://127.0.0.1:1420/");
  EXPECT_EQ(c.config.bundle.external_bins,
            (std::vector<std::string>{"binaries/uv", "binaries/corvane", "binaries/realpath"}));
  ASSERT_NE(c.default_window_icon, nullptr);
  EXPECT_EQ(c.default_window_icon->size(), 4096u);
  // Equal data pointers show that the context's asset files use the table's own storage.
  EXPECT_EQ(c.assets.files.data(), frontend_asset_table().files.data());
  // This pins the number of commands in the grant, so adding or dropping a permission means
  // updating this count.
  EXPECT_EQ(c.capability.allowed.size(), 118u);
}

TEST(GenerateContext, PluginSettingsHoldOnlyTheUpdaterAndDeepLinks) {
  Context c = context();
  EXPECT_EQ(
      c.config.plugins,
      (Json{{"updater", {{"endpoints", {"https://updates.velmora.test/latest.json"}}, {"pubkey", "a2V5"}}},
            {"deep-link", {{"desktop", {{"schemes", {"app", "velmora-studio"}}}}}}}));
  // With an empty endpoint the updater still gets an endpoints key, holding an empty array. The
  // next check shows that an ftp endpoint makes generation throw instead of being kept.
  Context unset = context(BuildSettings{"api.identity.test", "", "", {}, "", false});
  EXPECT_EQ(unset.config.plugins["updater"]["endpoints"], Json::array());
  EXPECT_THROW(context(BuildSettings{"h", "ftp://updates/latest.json", "", {}, "", false}),
               std::invalid_argument);
}

// The development server's origin is the application's own only in the
// build whose window loads it.
TEST(GenerateContext, PageOriginsNameTheDevelopmentServerOnlyInItsBuild) {
  for (const bool dev_server : {false, true}) {
    SCOPED_TRACE(dev_server);
    const Context c = context(BuildSettings{"api.identity.test", "", "", {}, "", dev_server});
    std::vector<std::string> expected{"app://localhost"};
    if (dev_server) expected.push_back("http://127.0.0.1:1420");
    EXPECT_EQ(page_origins(c), expected);
  }
}

TEST(GenerateContext, PagesGetAPolicyOfTheirOwnOrigin) {
  const std::string csp = *context().config.security.csp;
  for (const char* part :
       {"script-src 'self' app://localhost;", "style-src 'self' app://localhost 'unsafe-inline';",
        "connect-src 'self' app://localhost http://127.0.0.1:* ws://127.0.0.1:* https://api.identity.test",
        "https://api2.analytics.test", "frame-src http://127.0.0.1:* https://help.widget.test;", "object-src 'none'"}) {
    EXPECT_NE(csp.find(part), std::string::npos) << part << " in " << csp;
  }
  EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos);
  // 'unsafe-inline' is allowed for styles, but this check fails if it ever appears in script-src.
  EXPECT_EQ(csp.find("script-src 'self' app://localhost 'unsafe-inline'"), std::string::npos);
  // Nothing of ours listens on the IPv6 loopback, which "localhost" reaches
  // first: whatever another program serves there on a preview's or the
  // backend's port is neither framed nor fetched.
  for (const char* ipv6 : {"[::1]", "http://localhost", "ws://localhost"}) EXPECT_EQ(csp.find(ipv6), std::string::npos) << csp;
  // With an empty host list and an empty second argument, frame-src keeps only the loopback
  // wildcard and no https source is left anywhere.
  const std::string bare = content_security_policy({}, "");
  EXPECT_NE(bare.find("frame-src http://127.0.0.1:*;"), std::string::npos);
  EXPECT_EQ(bare.find("https://"), std::string::npos);
}

TEST(ParseVersion, TakesPlainSemanticVersionsOnly) {
  struct Case {
    std::string text;
    std::optional<std::string> parsed;
  };
  // Only three dot-separated numbers parse. Two or four parts, a leading zero as in "01.2.3", a
  // non-digit part, an empty string and a pre-release suffix all give nullopt.
  const std::vector<Case> cases = {
      {"0.0.60", "0.0.60"},     {"10.2.3", "10.2.3"},    {"1.2", std::nullopt}, {"1.2.3.4", std::nullopt},
      {"01.2.3", std::nullopt}, {"1.2.x", std::nullopt}, {"", std::nullopt},    {"1.2.3-beta", std::nullopt},
  };
  for (const auto& c : cases) {
    auto version = parse_version(c.text);
    // Mapping a parsed version to its text compares the parse outcome and its printed form in one
    // expectation.
    EXPECT_EQ(version ? std::optional<std::string>(version->text()) : std::nullopt, c.parsed) << c.text;
  }
}

TEST(Accelerator, WrittenFormToGtk) {
  struct Case {
    std::string written;
    std::optional<std::string> gtk;
  };
  // "CmdOrCtrl" becomes <Control>, a trailing "+" after the separator is the plus key, and names
  // such as PageDown map to GTK key names like Page_Down. An unknown modifier, a missing key, F25
  // or an empty string give nullopt.
  const std::vector<Case> cases = {
      {"CmdOrCtrl+=", "<Control>equal"},
      {"CmdOrCtrl+Minus", "<Control>minus"},
      {"CmdOrCtrl+0", "<Control>0"},
      {"CmdOrCtrl++", "<Control>plus"},
      {"Shift+Alt+F4", "<Shift><Alt>F4"},
      {"Ctrl+Shift+z", "<Control><Shift>z"},
      {"F11", "F11"},
      {"CmdOrCtrl+PageDown", "<Control>Page_Down"},
      {"Hyper+Q", std::nullopt},
      {"CmdOrCtrl+", std::nullopt},
      {"CmdOrCtrl+F25", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto converted = to_gtk_accelerator(c.written);
    EXPECT_EQ(converted ? std::optional<std::string>(*converted) : std::nullopt, c.gtk) << c.written;
  }
}

}  // namespace
}  // namespace velmora_studio_lib::shell
