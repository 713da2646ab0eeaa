#pragma once
// A Secret Service of one test's own, which the test may lock: a private
// D-Bus session bus, a gnome-keyring-daemon on it whose login keyring has a
// password the test knows, and a stand-in for the desktop's password
// prompt that answers as the test says. The keyring that the test runner
// shares between parallel tests is never locked: another test would meet
// it locked.
//
// Starting one makes the private bus this process's session bus, so it
// must come before anything in the process talks to the session bus (the
// test runner gives every test case a process of its own).

#include <memory>
#include <string>

#include "common/temp_dir.hpp"
#include "process/process.hpp"

namespace corvane::testing {

class PrivateKeyring {
 public:
  // Null, with the reason in `why_not`, when a program or library it needs
  // is missing or a daemon does not come up.
  static std::unique_ptr<PrivateKeyring> start(std::string& why_not);
  ~PrivateKeyring();
  PrivateKeyring(const PrivateKeyring&) = delete;
  PrivateKeyring& operator=(const PrivateKeyring&) = delete;

  // Locks the login keyring, as the screen lock does; false when the
  // service refused.
  bool lock();
  // Unlocks it through its password prompt, answered with the right
  // password; false when it stays locked.
  bool unlock();
  bool locked() const;

  // How the service's next password prompt is answered: with the keyring's
  // password, or dismissed, as a user who closes the dialog does.
  enum class Answer { Password, Dismiss };
  void answer_next_prompt(Answer answer);
  // Whether an answer is still waiting for its prompt.
  bool answer_pending() const;

  // The items stored under (service, account), locked or not.
  int items(const std::string& service, const std::string& account) const;

 private:
  PrivateKeyring() = default;

  TempDir dir_;
  process::Pid bus_pid_ = 0;
  process::Pid daemon_pid_ = 0;
};

}  // namespace corvane::testing
