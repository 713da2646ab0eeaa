#include "common/other_user.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <random>
#include <string_view>
#include <vector>

#include "util/socket_address.hpp"

namespace corvane::testing {
namespace {

constexpr std::string_view kNamePrefix = "velmora-test-";

std::string tool(const std::string& name) {
  for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
    const std::string path = dir + name;
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

// Runs `argv` and returns its exit status (-1 when it could not be run)
// and what it wrote.
std::pair<int, std::string> run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {-1, "pipe: " + std::string(std::strerror(errno))};
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(out[0]);
    ::close(out[1]);
    return {-1, "fork: " + std::string(std::strerror(errno))};
  }
  if (child == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(out[1], STDERR_FILENO);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string output;
  char buffer[1024];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    output.append(buffer, static_cast<size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// Accounts of this helper whose test program is gone (killed before its
// clean-up ran): "velmora-test-<pid>-<n>".
void remove_orphans(const std::string& userdel) {
  std::ifstream passwd("/etc/passwd");
  for (std::string line; std::getline(passwd, line);) {
    const std::string name = line.substr(0, line.find(':'));
    if (!name.starts_with(kNamePrefix)) continue;
    const std::string_view rest = std::string_view(name).substr(kNamePrefix.size());
    pid_t pid = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
    if (ec != std::errc() || pid <= 0) continue;
    if (::kill(pid, 0) != 0 && errno == ESRCH) (void)run({userdel, name});
  }
}

// A message of one byte with room for one descriptor beside it, as both ends
// of the passing use it. It points into itself, so it stays where it is made.
struct FdMessage {
  char byte = 0;
  iovec data{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};

  FdMessage() {
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
  }
  FdMessage(const FdMessage&) = delete;
  FdMessage& operator=(const FdMessage&) = delete;
};

bool send_fd(int channel, int fd) {
  FdMessage sent;
  cmsghdr* header = CMSG_FIRSTHDR(&sent.message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
  return ::sendmsg(channel, &sent.message, MSG_NOSIGNAL) == 1;
}

int receive_fd(int channel) {
  FdMessage received;
  if (::recvmsg(channel, &received.message, MSG_CMSG_CLOEXEC) != 1) return -1;
  cmsghdr* header = CMSG_FIRSTHDR(&received.message);
  if (header == nullptr || header->cmsg_type != SCM_RIGHTS) return -1;
  int fd = -1;
  std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
  return fd;
}

}  // namespace

std::unique_ptr<OtherUser> OtherUser::make(std::string& why_not) {
  if (::geteuid() != 0) {
    why_not = "making a second user needs root; this test runs as user " + std::to_string(::geteuid());
    return nullptr;
  }
  const std::string useradd = tool("useradd");
  const std::string userdel = tool("userdel");
  if (useradd.empty() || userdel.empty()) {
    why_not = "useradd and userdel are needed to make a second user";
    return nullptr;
  }
  remove_orphans(userdel);
  static std::atomic<unsigned> made{0};
  // The process id keeps test programs running side by side apart; the
  // random part, a name left by a program that had this id before.
  const std::string name = std::string(kNamePrefix) + std::to_string(::getpid()) + "-" + std::to_string(made++) + "-" +
                           std::to_string(std::random_device()() % 100000);
  const auto [status, output] = run({useradd, "--system", "--no-create-home", "--home-dir", "/nonexistent",
                                     "--no-user-group", "--gid", "nogroup", "--shell", "/usr/sbin/nologin", name});
  if (status != 0) {
    why_not = "useradd " + name + " failed (" + std::to_string(status) + "): " + output;
    return nullptr;
  }
  std::vector<char> buffer(16 * 1024);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    (void)run({userdel, name});
    why_not = "the new user " + name + " cannot be looked up";
    return nullptr;
  }
  return std::unique_ptr<OtherUser>(new OtherUser(name, found->pw_uid, found->pw_gid));
}

OtherUser::~OtherUser() {
  const std::string userdel = tool("userdel");
  if (!userdel.empty()) (void)run({userdel, name_});
}

int connect_as(uid_t uid, gid_t gid, const std::string& address, uint16_t port, const std::string& device) {
  const auto target = util::socket_address(address, port);
  if (!target) return -1;
  int channel[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) return -1;
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(channel[0]);
    ::close(channel[1]);
    return -1;
  }
  if (child == 0) {
    // Only system calls from here: the test program has other threads,
    // whose locks the child inherits held. The raw calls change this one
    // thread, which is all the child has.
    if (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setresgid, gid, gid, gid) != 0 ||
        ::syscall(SYS_setresuid, uid, uid, uid) != 0) {
      ::_exit(2);
    }
    const int fd = ::socket(target->family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) ::_exit(3);
    if (!device.empty() &&
        ::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, device.data(), static_cast<socklen_t>(device.size())) != 0) {
      ::_exit(5);
    }
    if (::connect(fd, target->get(), target->size) != 0) ::_exit(3);
    ::_exit(send_fd(channel[1], fd) ? 0 : 4);
  }
  ::close(channel[1]);
  const int fd = receive_fd(channel[0]);
  ::close(channel[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (fd >= 0 && (!WIFEXITED(status) || WEXITSTATUS(status) != 0)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

Exchange exchange(int fd, const std::string& request, std::chrono::milliseconds limit) {
  Exchange result;
  // A refused connection may be closed before the request is written; what
  // the server answered, if anything, is still read.
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[4096];
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      result.closed = true;
      break;
    }
    result.received.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  return result;
}

}  // namespace corvane::testing
