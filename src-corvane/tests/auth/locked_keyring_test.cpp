// Signing out while the login keyring is locked (after the screen lock, or
// on a desktop that does not unlock it at login), through the token routes
// and a real gnome-keyring-daemon of this test's own: the delete unlocks the
// keyring first, through its password prompt, and a token it could not
// remove is a failure, never "nothing to delete".

#include <gtest/gtest.h>

#include <chrono>

#include "auth/keychain.hpp"
#include "auth/token_store.hpp"
#include "http/router.hpp"
#include "http/routes.hpp"
#include "support/http_test_server.hpp"
#include "support/loopback_http.hpp"
#include "support/private_keyring.hpp"

namespace corvane::auth {
namespace {

using namespace std::chrono_literals;
using Answer = std::pair<int, std::string>;
using Prompt = testing::PrivateKeyring::Answer;

TEST(LockedKeyring, SigningOutUnlocksFirstAndReportsATokenItCouldNotRemove) {
  std::string why_not;
  const auto keyring = testing::PrivateKeyring::start(why_not);
  ASSERT_TRUE(keyring) << why_not;
  const TokenStore store(secret_service(), std::string(kService), Pauses{0ms, 1ms});
  http_server::RouterSettings settings;
  settings.token_store = store;
  testing::TestHttpServer server{http_server::http_router(nullptr, settings)};

  const std::string locked_error = "Secret Service delete failed: the item is locked";
  const struct Case {
    std::string name, path, account;
    bool stored;
    std::optional<Prompt> prompt;  // none: the delete must not prompt at all
    Answer answer;
    bool kept;
  } cases[] = {
      {"access token, unlocked at the prompt", "/auth/access-token", "access_token", true, Prompt::Password,
       {200, R"({"status":"success","message":"Access token deleted successfully"})"}, false},
      {"refresh token, unlocked at the prompt", "/auth/refresh-token", "refresh_token", true, Prompt::Password,
       {200, R"({"status":"success","message":"Refresh token deleted successfully"})"}, false},
      {"access token, prompt dismissed", "/auth/access-token", "access_token", true, Prompt::Dismiss,
       {500, R"({"error":"Keyring error: Failed to delete access token: )" + locked_error + R"("})"}, true},
      {"refresh token, prompt dismissed", "/auth/refresh-token", "refresh_token", true, Prompt::Dismiss,
       {500, R"({"error":"Keyring error: Failed to delete refresh token: )" + locked_error + R"("})"}, true},
      {"nothing stored", "/auth/refresh-token", "refresh_token", false, std::nullopt,
       {200, R"({"status":"success","message":"No refresh token to delete"})"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(!keyring->locked() || keyring->unlock());
    if (c.stored) {
      ASSERT_TRUE(secret_service().entry(kService, c.account).value()->set_secret("token-of-" + c.account));
    }
    ASSERT_TRUE(keyring->lock());
    if (c.prompt) keyring->answer_next_prompt(*c.prompt);

    const auto answer = testing::send_request(server.port(), "DELETE", c.path, {}, "");
    EXPECT_EQ(Answer(answer.status, answer.body), c.answer);
    EXPECT_FALSE(keyring->answer_pending()) << "the delete never asked to unlock the keyring";
    EXPECT_EQ(keyring->items(std::string(kService), c.account), c.kept ? 1 : 0);

    // A token that stayed goes with the next sign-out the user unlocks for.
    ASSERT_TRUE(!keyring->locked() || keyring->unlock());
    if (c.kept) {
      EXPECT_EQ(testing::send_request(server.port(), "DELETE", c.path).status, 200);
      EXPECT_EQ(keyring->items(std::string(kService), c.account), 0);
    }
  }
}

}  // namespace
}  // namespace corvane::auth
