#pragma once
// An in-memory keychain whose next operations can be told to fail, for the
// token store's fault paths and for HTTP tests that need no Secret Service.

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "auth/keychain.hpp"

namespace corvane::testing {

class FaultyKeychain final : public auth::Keychain {
 public:
  // Items by "<service>/<account>".
  std::map<std::string, std::string> items;
  // The next failures of each operation, consumed front first.
  std::deque<std::string> set_errors, get_errors, delete_errors;
  std::optional<std::string> entry_error;
  int gets = 0, sets = 0, deletes = 0;

  Result<std::unique_ptr<auth::Entry>, auth::Error> entry(std::string_view service,
                                                                   std::string_view account) override {
    std::lock_guard lock(mutex_);
    if (entry_error) return err(auth::Error{*entry_error});
    return std::unique_ptr<auth::Entry>(
        std::make_unique<FakeEntry>(*this, std::string(service) + "/" + std::string(account)));
  }

  std::optional<std::string> item(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto it = items.find(key);
    return it == items.end() ? std::nullopt : std::optional(it->second);
  }

 private:
  class FakeEntry final : public auth::Entry {
   public:
    FakeEntry(FaultyKeychain& owner, std::string key) : owner_(owner), key_(std::move(key)) {}
    Result<void, auth::Error> set_secret(std::string_view secret) override {
      std::lock_guard lock(owner_.mutex_);
      ++owner_.sets;
      if (auto e = take(owner_.set_errors)) return err(auth::Error{*e});
      owner_.items[key_] = std::string(secret);
      return {};
    }
    Result<std::optional<std::string>, auth::Error> get_secret() override {
      std::lock_guard lock(owner_.mutex_);
      ++owner_.gets;
      if (auto e = take(owner_.get_errors)) return err(auth::Error{*e});
      auto it = owner_.items.find(key_);
      if (it == owner_.items.end()) return std::optional<std::string>{};
      return std::optional<std::string>(it->second);
    }
    Result<auth::DeleteOutcome, auth::Error> delete_item() override {
      std::lock_guard lock(owner_.mutex_);
      ++owner_.deletes;
      if (auto e = take(owner_.delete_errors)) return err(auth::Error{*e});
      return owner_.items.erase(key_) ? auth::DeleteOutcome::Deleted : auth::DeleteOutcome::NoSuchItem;
    }

   private:
    static std::optional<std::string> take(std::deque<std::string>& queue) {
      if (queue.empty()) return std::nullopt;
      auto e = queue.front();
      queue.pop_front();
      return e;
    }
    FaultyKeychain& owner_;
    std::string key_;
  };

  std::mutex mutex_;
};

}  // namespace corvane::testing
