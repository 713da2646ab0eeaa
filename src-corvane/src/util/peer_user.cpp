#include "util/peer_user.hpp"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/logging.hpp"

namespace corvane::util {
namespace {

// The kernel answers a diagnostics request before the send returns; the
// wait only covers a kernel that does not.
constexpr int kDiagReplyWaitMs = 1000;

enum class Diag { Found, Absent, Unavailable };

struct DiagAnswer {
  Diag outcome;
  uid_t uid = 0;
};

void put_address(const TcpEndpoint& end, bool v4, __be32* into) {
  if (v4) {
    std::memcpy(into, end.address.data() + 12, 4);
  } else {
    std::memcpy(into, end.address.data(), 16);
  }
}

TcpEndpoint end_of(uint8_t family, const __be32* address, __be16 port) {
  return tcp_endpoint(reinterpret_cast<const uint8_t*>(address), family == AF_INET ? 4 : 16, ntohs(port));
}

// A lookup that names no device skips every socket tied to one
// (SO_BINDTODEVICE, which any user may set), while one naming the loopback
// device also matches the sockets tied to none. Only those two kinds reach
// a loopback address.
uint32_t loopback_device() {
  static const uint32_t index = ::if_nametoindex("lo");
  return index;
}

// Asks the kernel for the socket whose local end is `local` and whose
// remote end is `remote`.
DiagAnswer ask_kernel(const TcpEndpoint& local, const TcpEndpoint& remote) {
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return {Diag::Unavailable};
  struct {
    nlmsghdr header;
    inet_diag_req_v2 body;
  } request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.header.nlmsg_seq = 1;
  // An IPv4 connection is looked up by its IPv4 ends, which also finds an
  // IPv6 socket that a program connected to a v4-mapped address.
  const bool v4 = local.is_v4() && remote.is_v4();
  request.body.sdiag_family = v4 ? AF_INET : AF_INET6;
  request.body.sdiag_protocol = IPPROTO_TCP;
  request.body.idiag_states = ~0u;
  auto& id = request.body.id;
  id.idiag_sport = htons(local.port);
  id.idiag_dport = htons(remote.port);
  put_address(local, v4, id.idiag_src);
  put_address(remote, v4, id.idiag_dst);
  id.idiag_if = loopback_device();
  id.idiag_cookie[0] = id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  alignas(nlmsghdr) char reply[8192];
  pollfd ready{fd, POLLIN, 0};
  ssize_t got = -1;
  if (::sendto(fd, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
          static_cast<ssize_t>(sizeof request) &&
      ::poll(&ready, 1, kDiagReplyWaitMs) == 1) {
    got = ::recv(fd, reply, sizeof reply, MSG_DONTWAIT);
  }
  ::close(fd);
  int left = static_cast<int>(got);
  for (auto* message = reinterpret_cast<nlmsghdr*>(reply); got > 0 && NLMSG_OK(message, left);
       message = NLMSG_NEXT(message, left)) {
    if (message->nlmsg_type == NLMSG_ERROR && message->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
      // No such socket is ENOENT; so is a kernel whose TCP diagnostics are
      // missing, which the caller tells apart.
      const auto* failure = static_cast<const nlmsgerr*>(NLMSG_DATA(message));
      return {failure->error == -ENOENT ? Diag::Absent : Diag::Unavailable};
    }
    if (message->nlmsg_type != SOCK_DIAG_BY_FAMILY || message->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
      continue;
    }
    const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(message));
    // With no connection of those ends the kernel may answer a listener on
    // the local end; and a socket without an inode is one no program holds
    // any more (TIME_WAIT, or closed and sending its last bytes), which the
    // kernel reports as user 0, whoever owned it.
    if (end_of(found->idiag_family, found->id.idiag_src, found->id.idiag_sport) != local ||
        end_of(found->idiag_family, found->id.idiag_dst, found->id.idiag_dport) != remote || found->idiag_inode == 0) {
      return {Diag::Absent};
    }
    return {Diag::Found, static_cast<uid_t>(found->idiag_uid)};
  }
  return {Diag::Unavailable};
}

}  // namespace

Result<uid_t, std::string> peer_user(const TcpEnds& ends, const PeerLookup& lookup) {
  if (lookup.ask_kernel) {
    const DiagAnswer peer = ask_kernel(ends.peer, ends.ours);
    if (peer.outcome == Diag::Found) return peer.uid;
    // Our own end of the connection exists for certain: when the kernel
    // finds it, the peer's socket is really gone; when not, the kernel
    // cannot look up TCP sockets, and the tables are read instead.
    if (peer.outcome == Diag::Absent && ask_kernel(ends.ours, ends.peer).outcome == Diag::Found) {
      return err(std::string(kNoSuchSocket));
    }
  }
  return owner_in_tables(ends, lookup.tables);
}

Result<uid_t, std::string> peer_user(int fd, const PeerLookup& lookup) {
  auto ends = tcp_ends(fd);
  if (!ends) return err(std::move(ends).error());
  return peer_user(*ends, lookup);
}

bool admit_same_user(int fd, std::string_view server, std::string_view log_target, const PeerLookup& lookup) {
  const std::string target(log_target);
  auto ends = tcp_ends(fd);
  if (!ends) {
    // Reset by its peer before the accept.
    CORVANE_DEBUG(target, "Refused a connection to the ", server, ": ", ends.error());
    return false;
  }
  // A peer that has already closed can read no answer, whoever it is: it is
  // let go for one system call, before the two lookups its gone socket would
  // cost. A flood of connections opened and closed at once otherwise slows
  // the accept loop that a real request waits behind.
  char next = 0;
  if (::recv(fd, &next, 1, MSG_PEEK | MSG_DONTWAIT) == 0) {
    CORVANE_DEBUG(target, "Refused a connection to the ", server, " from ", ends->peer.to_string(),
                  ": it closed before it was accepted");
    return false;
  }
  const auto owner = peer_user(*ends, lookup);
  const uid_t self = ::geteuid();
  if (owner && *owner == self) return true;
  if (owner) {
    CORVANE_WARN(target, "Refused a connection to the ", server, " from ", ends->peer.to_string(),
                 ": its socket belongs to user ", *owner, ", not to this program's user ", self);
  } else if (owner.error() == kNoSuchSocket) {
    // Mostly a program of the user's that connected and left before the
    // accept (it can read no answer): as common as it is harmless.
    CORVANE_DEBUG(target, "Refused a connection to the ", server, " from ", ends->peer.to_string(), ": ",
                  owner.error());
  } else {
    CORVANE_WARN(target, "Refused a connection to the ", server, " from ", ends->peer.to_string(), ": ", owner.error());
  }
  return false;
}

}  // namespace corvane::util
