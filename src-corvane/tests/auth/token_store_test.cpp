// The token store's retries, duplicate handling, texts and log lines, over a
// keychain that injects faults.

#include <gtest/gtest.h>

#include <chrono>

#include "auth/token_store.hpp"
#include "support/fake_keychain.hpp"
#include "util/logging.hpp"

namespace corvane::auth {
namespace {

using namespace std::chrono_literals;

using testing::FaultyKeychain;

// Each test gets a fresh FaultyKeychain and a TokenStore over it for service "svc"; items land in
// the keychain under "svc/<account>", as the round-trip test reads back "svc/access_token".
class TokenStoreTest : public ::testing::Test {
 protected:
  // Clears the captured records first so lines from earlier tests never reach log_lines; the
  // ASSERT stops the test when capture returns null, since log_lines dereferences logs.
  void SetUp() override {
    logs = log::capture();
    ASSERT_NE(logs, nullptr);
    logs->clear();
  }
  // Must stay declared before store: members are built in declaration order, and store is
  // initialized with a reference to keychain.
  FaultyKeychain keychain;
  // Pauses small enough to keep the suite fast, large enough to measure.
  TokenStore store{keychain, "svc", Pauses{.after_store = 0ms, .read_retry_step = 10ms}};
  // Null until SetUp assigns the capturing logger.
  log::CapturingLogger* logs = nullptr;

  // Flattens records into "LEVEL message" strings such as "INFO get_refresh_token: ...", and fails
  // the test for any record whose target is not "corvane::auth".
  std::vector<std::string> log_lines() const {
    std::vector<std::string> out;
    for (const auto& r : logs->records()) {
      EXPECT_EQ(r.target, "corvane::auth");
      out.push_back(std::string(log::level_name(r.level)) + " " + r.message);
    }
    return out;
  }
};

// Runs one script through member pointers for both token kinds, so the access and refresh paths
// must differ only in account name and texts.
TEST_F(TokenStoreTest, StoreReadDeleteRoundTripWithTheirTexts) {
  const struct {
    TokenResult (TokenStore::*store)(std::string_view) const;
    TokenResult (TokenStore::*get)() const;
    TokenResult (TokenStore::*remove)() const;
    std::string account, stored, deleted, nothing_to_delete, not_found;
  } cases[] = {
      {&TokenStore::store_access_token, &TokenStore::get_access_token, &TokenStore::delete_access_token,
       "access_token", "Access token stored successfully", "Access token deleted successfully",
       "No access token to delete", "No access token found"},
      {&TokenStore::store_refresh_token, &TokenStore::get_refresh_token, &TokenStore::delete_refresh_token,
       "refresh_token", "Refresh token stored successfully", "Refresh token deleted successfully",
       "No refresh token to delete", "No refresh token found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.account);
    // Before anything is stored, a read fails with the "No ... found" keyring error, while a
    // delete still succeeds with the nothing-to-delete message.
    auto missing = (store.*c.get)();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), AuthError::keyring(c.not_found));
    EXPECT_EQ((store.*c.remove)().value(), TokenResponse::with_message(c.nothing_to_delete));

    // Holds a two-byte UTF-8 character, quotes, a newline and trailing spaces; the raw keychain
    // check below shows the store neither trims nor escapes the value.
    const std::string token = "t\xC3\xA9 \"k\"\n  ";  // kept byte for byte
    EXPECT_EQ((store.*c.store)(token).value(), TokenResponse::with_message(c.stored));
    EXPECT_EQ(keychain.items.at("svc/" + c.account), token);
    EXPECT_EQ((store.*c.get)().value(), TokenResponse::with_token(token));
    // A second store over an existing item succeeds and replaces the value.
    EXPECT_EQ((store.*c.store)("second").value(), TokenResponse::with_message(c.stored));
    EXPECT_EQ((store.*c.get)()->token, "second");
    EXPECT_EQ((store.*c.remove)().value(), TokenResponse::with_message(c.deleted));
    // Deleting again after a delete is not an error: it answers with the nothing-to-delete
    // message.
    EXPECT_EQ((store.*c.remove)().value(), TokenResponse::with_message(c.nothing_to_delete));
  }
}

// A not-found answer ends the read at once: one keychain get, and less than one 10ms retry step of
// elapsed time.
TEST_F(TokenStoreTest, MissingItemIsNotRetried) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(store.get_refresh_token().error().message(), "No refresh token found");
  EXPECT_EQ(keychain.gets, 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10ms);
}

TEST_F(TokenStoreTest, ReadRetriesWithGrowingPauses) {
  keychain.items["svc/access_token"] = "tok";
  keychain.get_errors = {"busy 1", "busy 2"};
  const auto start = std::chrono::steady_clock::now();
  // Two busy errors, then success on the third get; the bound of 20ms + 30ms requires the pause
  // before each retry to grow.
  EXPECT_EQ(store.get_access_token()->token, "tok");
  EXPECT_EQ(keychain.gets, 3);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms + 30ms);

  // Four errors are queued but only three gets happen, so "never reached" stays queued, and the
  // error names the attempt count and the last failure, "busy 3".
  keychain.gets = 0;
  keychain.get_errors = {"busy 1", "busy 2", "busy 3", "never reached"};
  EXPECT_EQ(store.get_access_token().error(),
            AuthError::keyring("Failed to retrieve access token after 3 attempts: busy 3"));
  EXPECT_EQ(keychain.gets, 3);
  // Even a failed access-token read writes no log line, unlike the refresh-token reads in
  // LogLinesOfEachPath.
  EXPECT_TRUE(log_lines().empty()) << "the access-token read logs nothing";
}

// When the keychain entry cannot be created, every operation stops before touching an item, so no
// get, set or delete is counted, and all return the same text.
TEST_F(TokenStoreTest, EntryFailuresStopAtOnce) {
  keychain.entry_error = "no session";
  const std::string expected = "Failed to create keyring entry: no session";
  EXPECT_EQ(store.get_access_token().error().message(), expected);
  EXPECT_EQ(store.store_access_token("x").error().message(), expected);
  EXPECT_EQ(store.delete_refresh_token().error().message(), expected);
  // Only store_access_token and delete_refresh_token log their attempt line here, and neither logs
  // the failure; get_access_token logs nothing.
  EXPECT_EQ(log_lines(), (std::vector<std::string>{
                             "INFO store_access_token: Attempting to store token for service: svc",
                             "INFO delete_refresh_token: Attempting to delete token for service: svc",
                         }));
  // Cleared so the comparison below sees only store_refresh_token's lines, which also include an
  // ERROR record.
  logs->clear();
  EXPECT_EQ(store.store_refresh_token("x").error().message(), expected);
  EXPECT_EQ(log_lines(), (std::vector<std::string>{
                             "INFO store_refresh_token: Attempting to store token for service: svc",
                             "ERROR store_refresh_token: Failed to create keyring entry: no session",
                         }));
  EXPECT_EQ(keychain.gets + keychain.sets + keychain.deletes, 0);
}

// A set error counts as a duplicate when its text holds "already exists" or lowercase "duplicate";
// then the store deletes the old item and sets once more. "Duplicate item" is matched
// case-sensitively, so, like "disk full", it keeps "old" with no delete, and a failed retry leaves
// no item at all.
TEST_F(TokenStoreTest, DuplicateErrorDeletesAndRetriesOnce) {
  const struct {
    std::deque<std::string> set_errors;
    std::optional<std::string> error;  // nullopt: stored
    std::optional<std::string> left;   // the item afterwards
    int sets, deletes;
  } cases[] = {
      {{"item already exists"}, std::nullopt, "new", 2, 1},
      {{"duplicate item"}, std::nullopt, "new", 2, 1},
      {{"Duplicate item"}, "Failed to store access token: Duplicate item", "old", 1, 0},  // case counts
      {{"disk full"}, "Failed to store access token: disk full", "old", 1, 0},
      {{"duplicate", "still broken"}, "Failed to store access token after retry: still broken", std::nullopt, 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set_errors.front());
    // Each case restarts from an item "old" and zeroed counters, so the counts and the leftover
    // value belong to that case only.
    keychain.items = {{"svc/access_token", "old"}};
    keychain.set_errors = c.set_errors;
    keychain.sets = keychain.deletes = 0;
    auto result = store.store_access_token("new");
    if (c.error) {
      EXPECT_EQ(result.error(), AuthError::keyring(*c.error));
    } else {
      EXPECT_EQ(result.value(), TokenResponse::with_message("Access token stored successfully"));
    }
    // The nullopt expected in the last case means no item survives once the delete has run and the
    // retry has failed.
    EXPECT_EQ(keychain.item("svc/access_token"), c.left);
    EXPECT_EQ(keychain.sets, c.sets);
    EXPECT_EQ(keychain.deletes, c.deletes);
  }
}

TEST_F(TokenStoreTest, LogLinesOfEachPath) {
  keychain.set_errors = {"duplicate"};
  // A "duplicate" set error takes the delete-and-retry path, which logs a WARN and then the retry
  // lines.
  ASSERT_TRUE(store.store_refresh_token("secret-token"));
  // The failed delete leaves the item in place, so the next get still finds it.
  keychain.delete_errors = {"locked"};
  EXPECT_EQ(store.delete_refresh_token().error().message(), "Failed to delete refresh token: locked");
  ASSERT_TRUE(store.get_refresh_token());
  ASSERT_TRUE(store.delete_refresh_token());
  ASSERT_FALSE(store.get_refresh_token());
  keychain.set_errors = {"disk full"};
  // "disk full" is consumed by this call, so the identical store right after succeeds.
  ASSERT_FALSE(store.store_access_token("secret-token"));
  ASSERT_TRUE(store.store_access_token("secret-token"));
  // The failed refresh read logs the error's debug form, KeyringError("..."), not its display
  // form.
  EXPECT_EQ(log_lines(), (std::vector<std::string>{
      "INFO store_refresh_token: Attempting to store token for service: svc",
      "DEBUG store_refresh_token: Created keyring entry, attempting to set password",
      "WARN store_refresh_token: Failed to set password: duplicate",
      "INFO store_refresh_token: Detected 'already exists' error, deleting and retrying",
      "INFO store_refresh_token: Successfully stored refresh token after retry",
      "INFO delete_refresh_token: Attempting to delete token for service: svc",
      "ERROR delete_refresh_token: Failed to delete: locked",
      "INFO get_refresh_token: Attempting to retrieve token for service: svc",
      "INFO get_refresh_token: Successfully retrieved refresh token",
      "INFO delete_refresh_token: Attempting to delete token for service: svc",
      "INFO delete_refresh_token: Successfully deleted refresh token",
      "INFO get_refresh_token: Attempting to retrieve token for service: svc",
      "WARN get_refresh_token: Failed to retrieve token: KeyringError(\"No refresh token found\")",
      "INFO store_access_token: Attempting to store token for service: svc",
      "DEBUG store_access_token: Created keyring entry, attempting to set password",
      "WARN store_access_token: Failed to set password: disk full",
      "ERROR store_access_token: Non-duplicate error, preserving existing credential: disk full",
      "INFO store_access_token: Attempting to store token for service: svc",
      "DEBUG store_access_token: Created keyring entry, attempting to set password",
      "INFO store_access_token: Successfully stored access token",
  }));
  // No record may carry the token value itself, on any path above.
  for (const auto& line : log_lines()) EXPECT_EQ(line.find("secret-token"), std::string::npos) << line;
}

// Among these cases only the keyring error "item not found" answers 404: "Not Found" shows the
// check is case-sensitive, and "host not found" shows network errors stay at 500. The last case
// escapes the quotes and the newline in debug and JSON, and replaces the invalid byte 0xFF with
// U+FFFD (bytes EF BF BD), while display keeps the raw byte.
TEST(AuthError, TextFormsAndHttpAnswer) {
  const struct {
    AuthError error;
    std::string display, debug, body;
    int status;
  } cases[] = {
      {AuthError::keyring("No refresh token found"), "Keyring error: No refresh token found",
       "KeyringError(\"No refresh token found\")", R"({"error":"Keyring error: No refresh token found"})", 500},
      {AuthError::keyring("item not found"), "Keyring error: item not found", "KeyringError(\"item not found\")",
       R"({"error":"Keyring error: item not found"})", 404},
      {AuthError::keyring("Not Found"), "Keyring error: Not Found", "KeyringError(\"Not Found\")",
       R"({"error":"Keyring error: Not Found"})", 500},
      {AuthError::network("host not found"), "Network error: host not found", "NetworkError(\"host not found\")",
       R"({"error":"Network error: host not found"})", 500},
      {AuthError::serialization("Params must be an object"), "Serialization error: Params must be an object",
       "SerializationError(\"Params must be an object\")",
       R"({"error":"Serialization error: Params must be an object"})", 500},
      {AuthError::network("say \"x\"\n\xff"), "Network error: say \"x\"\n\xff", "NetworkError(\"say \\\"x\\\"\\n\xEF\xBF\xBD\")",
       "{\"error\":\"Network error: say \\\"x\\\"\\n\xEF\xBF\xBD\"}", 500},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
    EXPECT_EQ(c.error.http_body(), c.body);
    EXPECT_EQ(c.error.http_status(), c.status);
  }
}

TEST(TokenResponse, JsonLeavesOutAbsentMembersInFixedOrder) {
  // Members come in the order status, message, token; an absent one is left out rather than
  // written as null, and the quote in the token is escaped.
  EXPECT_EQ(TokenResponse::with_message("m").to_json(), R"({"status":"success","message":"m"})");
  EXPECT_EQ(TokenResponse::with_token("t\"").to_json(), R"({"status":"success","token":"t\""})");
  EXPECT_EQ((TokenResponse{"success", "m", "t"}).to_json(), R"({"status":"success","message":"m","token":"t"})");
}

}  // namespace
}  // namespace corvane::auth
