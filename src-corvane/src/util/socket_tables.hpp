#pragma once
// The kernel's tables of TCP sockets, <proc>/net/tcp and <proc>/net/tcp6:
// every socket of the network namespace with its two ends and the user that
// owns it. Reading them walks every socket of the machine, so they serve
// only where the kernel cannot be asked for one socket (peer_user.hpp).

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "util/result.hpp"
#include "util/tcp_ends.hpp"

namespace corvane::util {

struct SocketTables {
  // The folder that holds net/tcp and net/tcp6; tests give tables of their own.
  std::string proc_root = "/proc";
  // Most bytes read of each table: a row is about 150 bytes, so the default
  // covers some 400,000 sockets, and a lookup never runs without end.
  size_t byte_limit = 64u << 20;
};

// The owner of the socket at the other end of a connection with `ends`: the
// row, held by a program, whose local end is `ends.peer` and whose remote
// end is `ends.ours`. An error text when no row is (its program closed it
// already, or it is on another machine) or a table cannot be read.
Result<uid_t, std::string> owner_in_tables(const TcpEnds& ends, const SocketTables& tables = {});

// The error text for a peer whose socket is not found.
inline constexpr const char* kNoSuchSocket =
    "no socket of this machine has that address (its program may have closed it, or it is on another machine)";

}  // namespace corvane::util
