// The token store and the keychain over a real Secret Service (the test
// runner starts gnome-keyring-daemon in a private D-Bus session). Each test
// uses a service name of its own so that parallel test processes never
// touch one another's items.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "auth/token_store.hpp"
#include "auth/keychain.hpp"
#include "support/secret_service.hpp"

namespace corvane::auth {
namespace {

std::string private_service(std::string_view test) {
  return "com.velmora.studio.test." + std::string(test) + "." + std::to_string(::getpid());
}

TEST(SecretServiceKeychain, SetGetDeleteDistinguishMissingItems) {
  VELMORA_REQUIRE_SECRET_SERVICE();
  const std::string service = private_service("keychain");
  auto entry = secret_service().entry(service, "access_token");
  ASSERT_TRUE(entry);
  auto& item = **entry;
  ASSERT_EQ(item.get_secret().value(), std::nullopt);
  ASSERT_EQ(item.delete_item().value(), DeleteOutcome::NoSuchItem);
  ASSERT_TRUE(item.set_secret("first"));
  ASSERT_TRUE(item.set_secret("second"));  // replaces, never a second item
  EXPECT_EQ(item.get_secret().value(), "second");
  EXPECT_EQ(secret_service().entry(service, "refresh_token").value()->get_secret().value(), std::nullopt);
  EXPECT_EQ(item.delete_item().value(), DeleteOutcome::Deleted);
  EXPECT_EQ(item.get_secret().value(), std::nullopt);

  ASSERT_TRUE(item.set_secret(std::string_view("a\xff\0b", 4)));
  auto invalid = item.get_secret();
  ASSERT_FALSE(invalid) << "a secret that is not UTF-8 is an error, not a missing item";
  EXPECT_EQ(invalid.error().text, "The stored secret is not valid UTF-8");
  EXPECT_EQ(item.delete_item().value(), DeleteOutcome::Deleted);
}

// Nothing is kept between calls: an item that another process deletes is
// gone for the next read.
TEST(SecretServiceKeychain, ReadsSeeWhatAnotherProcessChanged) {
  VELMORA_REQUIRE_SECRET_SERVICE();
  const std::string service = private_service("other-process");
  auto entry = secret_service().entry(service, "access_token");
  ASSERT_TRUE(entry);
  ASSERT_TRUE((*entry)->set_secret("stored here"));
  ASSERT_EQ((*entry)->get_secret().value(), "stored here");
  const std::string clear = "secret-tool clear service '" + service + "' account access_token";
  ASSERT_EQ(std::system(clear.c_str()), 0) << clear;
  EXPECT_EQ((*entry)->get_secret().value(), std::nullopt);
}

// Calls from many threads at once each reach their own item.
TEST(SecretServiceKeychain, CallsFromManyThreadsAtOnce) {
  VELMORA_REQUIRE_SECRET_SERVICE();
  const std::string service = private_service("threads");
  constexpr int kThreads = 8;
  std::vector<std::string> faults(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto entry = secret_service().entry(service, "account-" + std::to_string(t));
      for (int round = 0; round < 5 && entry && faults[t].empty(); ++round) {
        const std::string secret = "secret-" + std::to_string(t) + "-" + std::to_string(round);
        auto read = (*entry)->set_secret(secret) ? (*entry)->get_secret() : err(Error{"set failed"});
        if (!read || *read != secret) faults[t] = "round " + std::to_string(round) + ": read back wrong";
      }
      if (!entry || (*entry)->delete_item().value_or(DeleteOutcome::NoSuchItem) != DeleteOutcome::Deleted) {
        faults[t] += " delete failed";
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(faults[t], "") << "thread " << t;
}

TEST(SecretServiceKeychain, EmptyNamesCannotMakeAnEntry) {
  EXPECT_FALSE(secret_service().entry("", "access_token"));
  EXPECT_FALSE(secret_service().entry("svc", ""));
}

TEST(SecretServiceTokenStore, BothTokensLiveSideBySide) {
  VELMORA_REQUIRE_SECRET_SERVICE();
  using namespace std::chrono_literals;
  const auth::TokenStore store(secret_service(), private_service("store"), auth::Pauses{0ms, 1ms});
  ASSERT_TRUE(store.store_access_token("access-1"));
  ASSERT_TRUE(store.store_refresh_token("refresh-1"));
  ASSERT_TRUE(store.store_access_token("access-2"));
  EXPECT_EQ(store.get_access_token()->token, "access-2");
  EXPECT_EQ(store.get_refresh_token()->token, "refresh-1");
  EXPECT_EQ(store.delete_access_token()->message, "Access token deleted successfully");
  EXPECT_EQ(store.get_access_token().error().message(), "No access token found");
  EXPECT_EQ(store.get_refresh_token()->token, "refresh-1");
  EXPECT_EQ(store.delete_refresh_token()->message, "Refresh token deleted successfully");

  // A secret that is not text is retried and reported, not taken as missing.
  ASSERT_TRUE(secret_service().entry(store.service(), "access_token").value()->set_secret("\xc3"));
  EXPECT_EQ(store.get_access_token().error().message(),
            "Failed to retrieve access token after 3 attempts: The stored secret is not valid UTF-8");
  EXPECT_EQ(store.delete_access_token()->message, "Access token deleted successfully");
}

}  // namespace
}  // namespace corvane::auth
