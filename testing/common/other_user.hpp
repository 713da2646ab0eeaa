#pragma once
// A second user of the machine, made for one test and removed after it, and
// connections opened by a process of that user: what another user's program
// on a shared machine can do to a loopback server.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace corvane::testing {

class OtherUser {
 public:
  // A fresh account (no home, no login shell) under a name no other test
  // program uses; nullptr, with the reason in `why_not`, where the test
  // cannot make one (not root, no useradd). Accounts that a test program
  // killed before it could remove them are removed first.
  static std::unique_ptr<OtherUser> make(std::string& why_not);
  // Removes the account.
  ~OtherUser();
  OtherUser(const OtherUser&) = delete;
  OtherUser& operator=(const OtherUser&) = delete;

  const std::string& name() const { return name_; }
  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }

 private:
  OtherUser(std::string name, uid_t uid, gid_t gid) : name_(std::move(name)), uid_(uid), gid_(gid) {}

  std::string name_;
  uid_t uid_;
  gid_t gid_;
};

// A TCP socket that a child process running as `uid`/`gid` made and
// connected to <address>:<port> ("127.0.0.1" or "::1", or a v4-mapped
// "::ffff:127.0.0.1"), passed back to this process; -1 when it could not
// connect. The kernel records a socket's owner when it is made, so the
// socket stays that user's in this process too. With `device` ("lo") the
// socket is tied to that network device first, as any user may do.
int connect_as(uid_t uid, gid_t gid, const std::string& address, uint16_t port, const std::string& device = "");

// What a peer gets on connected socket `fd` for `request`: every byte until
// the server closes (or resets) the connection, and whether it did so
// within `limit`. Closes `fd`.
struct Exchange {
  std::string received;
  bool closed = false;
};
Exchange exchange(int fd, const std::string& request, std::chrono::milliseconds limit);

}  // namespace corvane::testing
