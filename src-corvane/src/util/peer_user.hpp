#pragma once
// Which user holds the other end of an accepted TCP connection. A loopback
// port is open to every user of the machine, so a server that holds one
// user's secrets (the sign-in tokens) serves only that user's programs. The
// kernel knows the user that owns each socket: its socket diagnostics
// (netlink) look one up by its two ends, and its socket tables list them
// all (socket_tables.hpp).

#include <sys/types.h>

#include <string>
#include <string_view>

#include "util/result.hpp"
#include "util/socket_tables.hpp"
#include "util/tcp_ends.hpp"

namespace corvane::util {

struct PeerLookup {
  // Ask the kernel's socket diagnostics for the one socket, a lookup in its
  // hash of connections that takes microseconds however many sockets the
  // machine has. Reading the tables instead walks every socket: on a
  // machine with thousands of them (each closed connection stays a minute)
  // that takes tens of milliseconds for each connection accepted. The
  // tables serve only where the diagnostics cannot answer (a kernel or a
  // sandbox without them).
  bool ask_kernel = true;
  SocketTables tables;
};

// The user owning the socket at the other end of a connection with `ends`:
// the live socket whose local end is `ends.peer` and whose remote end is
// `ends.ours`. An error text when there is none (its program closed it
// already, or it is on another machine) or the kernel cannot tell.
Result<uid_t, std::string> peer_user(const TcpEnds& ends, const PeerLookup& lookup = {});
// The same for accepted socket `fd`.
Result<uid_t, std::string> peer_user(int fd, const PeerLookup& lookup = {});

// Whether accepted socket `fd` comes from a program of this process's
// effective user. When not, one record under `log_target` names `server`,
// the peer's address and its user, a warning, or why no user was found, a
// debug record when the peer has simply gone; the caller closes the socket.
bool admit_same_user(int fd, std::string_view server, std::string_view log_target, const PeerLookup& lookup = {});

}  // namespace corvane::util
