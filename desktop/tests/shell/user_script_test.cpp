/*
 * Checks that user scripts for the window's origins are registered with portless match patterns,
 * and that `origin_guarded` makes a script run only when the page's protocol and host, port
 * included, equal one of the given origins. `run_at` evaluates a script in a bare JavaScriptCore
 * context whose `globalThis.location` is faked, then reports either the exception or whether the
 * script set `globalThis.ran`. The last test wraps the two bridge scripts and checks that they
 * still evaluate without throwing.
 */
#include <gtest/gtest.h>

#include <jsc/jsc.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/bridge_script.hpp"
#include "shell/user_script.hpp"

namespace velmora_studio_lib::shell {
namespace {

// The allowed origins: the page must have protocol "app:" with host "localhost", or "http:" with
// host "localhost:1420".
const std::vector<std::string> kOrigins = {"app://localhost", "http://localhost:1420"};

// Evaluates `script` in a JavaScript context whose document location has
// this scheme and host; whether the guarded part ran, or the exception.
std::string run_at(const std::string& protocol, const std::string& host, const std::string& script) {
  JSCContext* context = jsc_context_new();
  // Dumping through JSON quotes and escapes each value, so it becomes a valid JavaScript string
  // literal.
  const std::string location = "globalThis.location = {protocol: " + nlohmann::json(protocol).dump() +
                               ", host: " + nlohmann::json(host).dump() + "};";
  // Only the assignment's side effect on `globalThis` matters, so the result value is released at
  // once.
  g_object_unref(jsc_context_evaluate(context, location.c_str(), -1));
  g_object_unref(jsc_context_evaluate(context, script.c_str(), -1));
  std::string outcome;
  if (JSCException* exception = jsc_context_get_exception(context)) {
    outcome = std::string("exception: ") + jsc_exception_get_message(exception);
  } else {
    // Gives "ran" only when the script set the flag to exactly `true`; a context where nothing
    // assigned it gives "skipped".
    JSCValue* ran = jsc_context_evaluate(context, "globalThis.ran === true", -1);
    outcome = jsc_value_to_boolean(ran) ? "ran" : "skipped";
    g_object_unref(ran);
  }
  g_object_unref(context);
  return outcome;
}

TEST(UserScript, PatternsLeaveThePortToTheScript) {
  EXPECT_EQ(user_script_patterns({"app://localhost", "http://localhost:1420", "http://localhost:5173",
                                  "http://[::1]:1420", "https://example.test"}),
            (std::vector<std::string>{"app://localhost/*", "http://localhost/*", "http://[::1]/*",
                                      "https://example.test/*"}));
  // The preview's server listens on whatever port is free, on IPv4
  // loopback; "localhost" would reach IPv6 loopback first.
  EXPECT_EQ(frame_agent_patterns(), (std::vector<std::string>{"http://127.0.0.1/*"}));
}

TEST(UserScript, RunsOnlyOnTheOriginsThemselves) {
  struct Case {
    std::string protocol;
    std::string host;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {"app:", "localhost", "ran"},
      {"http:", "localhost:1420", "ran"},
      {"http:", "localhost:5173", "skipped"},  // the pattern admits it; the port does not match
      {"http:", "localhost", "skipped"},
      {"https:", "localhost:1420", "skipped"},
      {"http:", "evil.test:1420", "skipped"},
      {"app:", "messenger.localhost", "skipped"},
  };
  const std::string guarded = origin_guarded("globalThis.ran = true;", kOrigins);
  for (const auto& c : cases) EXPECT_EQ(run_at(c.protocol, c.host, guarded), c.outcome) << c.protocol << c.host;
}

TEST(UserScript, TheBridgeScriptsStayValidWhenGuarded) {
  for (std::string_view script : {page_world_script(), bridge_world_script()}) {
    // Port 5173 is not among `kOrigins`, so "skipped" rather than an exception shows that each
    // wrapped script parsed and only its guard ran.
    EXPECT_EQ(run_at("http:", "localhost:5173", origin_guarded(script, kOrigins)), "skipped");
  }
}

}  // namespace
}  // namespace velmora_studio_lib::shell
