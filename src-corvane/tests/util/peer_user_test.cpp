// Finding the user behind the other end of an accepted connection: in
// socket tables written as the kernel writes them, and on real loopback
// connections of this user and of a second one, through the kernel's socket
// diagnostics and through its tables.

#include "util/peer_user.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/netlink.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/loopback.hpp"
#include "common/other_user.hpp"
#include "common/temp_dir.hpp"
#include "util/logging.hpp"
#include "util/socket_address.hpp"
#include "util/socket_tables.hpp"
#include "util/tcp_ends.hpp"

namespace corvane::util {
namespace {

using testing::TempDir;
using testing::write_file;

TcpEndpoint end(const std::string& address, uint16_t port) {
  TcpEndpoint e;
  e.port = port;
  in_addr v4{};
  if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) {
    e.address[10] = e.address[11] = 0xff;
    std::memcpy(e.address.data() + 12, &v4, 4);
  } else {
    EXPECT_EQ(::inet_pton(AF_INET6, address.c_str(), e.address.data()), 1) << address;
  }
  return e;
}

constexpr char kTcpHeading[] =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
constexpr char kTcp6Heading[] =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
    "tm->when retrnsmt   uid  timeout inode\n";

// A row as the kernel writes it; the addresses already in its hexadecimal
// form ("0100007F:1F90").
std::string row(const std::string& local, const std::string& remote, const std::string& state, unsigned uid,
                unsigned long inode) {
  return "   0: " + local + " " + remote + " " + state + " 00000000:00000000 00:00000000 00000000 " +
         std::to_string(uid) + "        0 " + std::to_string(inode) + " 1 0000000000000000 20 4 30 10 -1\n";
}

std::string without_line_break(std::string line) {
  line.pop_back();
  return line;
}

// The server at 127.0.0.1:8080, its peer at 127.0.0.1:41234 ([::1] for v6),
// in the kernel's hexadecimal form on a little-endian machine.
constexpr char kServer4[] = "0100007F:1F90";
constexpr char kPeer4[] = "0100007F:A112";
constexpr char kServer6[] = "00000000000000000000000001000000:1F90";
constexpr char kPeer6[] = "00000000000000000000000001000000:A112";
constexpr char kServerMapped[] = "0000000000000000FFFF00000100007F:1F90";
constexpr char kPeerMapped[] = "0000000000000000FFFF00000100007F:A112";

const TcpEnds kEnds4{end("127.0.0.1", 8080), end("127.0.0.1", 41234)};
const TcpEnds kEnds6{end("::1", 8080), end("::1", 41234)};

struct Tables {
  std::optional<std::string> tcp, tcp6;  // absent: no such file
};

Result<uid_t, std::string> lookup(const Tables& tables, const TcpEnds& ends, size_t byte_limit = 64u << 20) {
  TempDir proc;
  if (tables.tcp) write_file(proc.path() / "net" / "tcp", *tables.tcp);
  if (tables.tcp6) write_file(proc.path() / "net" / "tcp6", *tables.tcp6);
  return owner_in_tables(ends, SocketTables{proc.str(), byte_limit});
}

class SocketTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::endian::native != std::endian::little)
      GTEST_SKIP() << "the tables are written as a little-endian kernel writes them";
  }
};

TEST_F(SocketTableTest, FindsTheRowWhoseEndsMirrorTheConnection) {
  // Every table also lists the listener and the server's own accepted
  // socket (ours, with the ends the other way round): neither is the peer.
  const std::string listener4 = row(kServer4, "00000000:0000", "0A", 1000, 100);
  const std::string accepted4 = row(kServer4, kPeer4, "01", 1000, 101);
  const std::string accepted6 = row(kServer6, kPeer6, "01", 1000, 101);
  const struct {
    const char* name;
    Tables tables;
    TcpEnds ends;
    std::optional<uid_t> owner;  // none: not found
  } cases[] = {
      {"IPv4 peer",
       {kTcpHeading + listener4 + accepted4 + row(kPeer4, kServer4, "01", 1001, 102), kTcp6Heading},
       kEnds4,
       1001},
      {"IPv6 peer", {kTcpHeading, kTcp6Heading + accepted6 + row(kPeer6, kServer6, "01", 1002, 102)}, kEnds6, 1002},
      {"words of an IPv6 address each in the machine's order",
       {kTcpHeading, kTcp6Heading + row("B80D0120000000000000000001000000:A112",
                                        "B80D0120000000000000000002000000:1F90", "01", 1003, 102)},
       {end("2001:db8::2", 8080), end("2001:db8::1", 41234)},
       1003},
      {"IPv4 peer whose program made an IPv6 socket (v4-mapped, listed in tcp6)",
       {kTcpHeading + listener4 + accepted4, kTcp6Heading + row(kPeerMapped, kServerMapped, "01", 1004, 102)},
       kEnds4,
       1004},
      {"IPv4 peer of a server on a dual-stack IPv6 socket",
       {kTcpHeading + row(kPeer4, kServer4, "01", 1005, 102),
        kTcp6Heading + row(kServerMapped, kPeerMapped, "01", 1000, 101)},
       kEnds4,
       1005},
      {"lower-case digits",
       {kTcpHeading + row("0100007f:a112", "0100007f:1f90", "01", 1006, 102), kTcp6Heading},
       kEnds4,
       1006},
      {"a last row without its line break",
       {kTcpHeading + without_line_break(row(kPeer4, kServer4, "01", 1007, 102)), kTcp6Heading},
       kEnds4,
       1007},
      {"only the server's own socket", {kTcpHeading + listener4 + accepted4, kTcp6Heading}, kEnds4, std::nullopt},
      {"the peer on another port",
       {kTcpHeading + row("0100007F:A113", kServer4, "01", 1001, 102), kTcp6Heading},
       kEnds4,
       std::nullopt},
      {"a peer of another server of ours",
       {kTcpHeading + row(kPeer4, "0100007F:1F91", "01", 1001, 102), kTcp6Heading},
       kEnds4,
       std::nullopt},
      // TIME_WAIT rows have no inode and read user 0, whoever owned them; a
      // later row with the same ends is a live socket.
      {"a socket no program holds any more",
       {kTcpHeading + row(kPeer4, kServer4, "06", 0, 0), kTcp6Heading},
       kEnds4,
       std::nullopt},
      {"a closed socket before a live one",
       {kTcpHeading + row(kPeer4, kServer4, "06", 0, 0) + row(kPeer4, kServer4, "01", 1008, 102), kTcp6Heading},
       kEnds4,
       1008},
      {"no tcp6 (a kernel without IPv6)",
       {kTcpHeading + row(kPeer4, kServer4, "01", 1009, 102), std::nullopt},
       kEnds4,
       1009},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto owner = lookup(c.tables, c.ends);
    if (c.owner) {
      ASSERT_TRUE(owner) << owner.error();
      EXPECT_EQ(*owner, *c.owner);
    } else {
      ASSERT_FALSE(owner) << "found user " << *owner;
      EXPECT_NE(owner.error().find("no socket of this machine has that address"), std::string::npos) << owner.error();
    }
  }
}

TEST_F(SocketTableTest, MalformedLinesAreSkipped) {
  const std::string peer = row(kPeer4, kServer4, "01", 1001, 102);
  // The columns after the addresses: state, queues, timer, retransmits.
  const std::string middle = " 01 00000000:00000000 00:00000000 00000000 ";
  const std::string ends = std::string(kPeer4) + " " + kServer4;
  const std::vector<std::string> malformed = {
      "\n",
      "   0: " + ends + "\n",                          // cut short
      "   0: " + ends + middle + "1001        0\n",    // no inode
      "   0: " + ends + middle + "-1        0 102\n",  // no user
      "   0: " + ends + middle + "x        0 102\n",
      "   0: " + ends + middle + "1001        0 1x2\n",
      row("0100007G:A112", kServer4, "01", 1001, 102),                         // not hexadecimal
      row("100007F:A112", kServer4, "01", 1001, 102),                          // seven digits
      row("0100007F:A1120", kServer4, "01", 1001, 102),                        // five-digit port
      row("0100007F", kServer4, "01", 1001, 102),                              // no port
      row("+100007F:A112", kServer4, "01", 1001, 102),                         // signed
      row("0000000000000000FFFF0000100007F:A112", kServer4, "01", 1001, 102),  // 31 digits
      // Far longer than a row and than one read: its end, which looks like
      // the peer's row, is no row.
      std::string(100'000, 'x') + " " + ends + middle + "1001        0 102 1\n",
  };
  for (const auto& line : malformed) {
    SCOPED_TRACE(line.substr(0, 80));
    EXPECT_FALSE(lookup({kTcpHeading + line, kTcp6Heading}, kEnds4));
    const auto owner = lookup({kTcpHeading + line + peer, kTcp6Heading}, kEnds4);
    ASSERT_TRUE(owner) << owner.error();
    EXPECT_EQ(*owner, 1001u);
  }
}

TEST_F(SocketTableTest, ALargeTableIsReadAcrossReadsAndWithinItsLimit) {
  // Rows enough to span several reads, each a peer on a port of its own, so
  // that some of the rows looked up straddle the end of a read.
  constexpr uint16_t kRows = 1200;
  std::string table = kTcpHeading;
  char local[16];
  for (uint16_t port = 1; port <= kRows; ++port) {
    std::snprintf(local, sizeof local, "0100007F:%04X", port);
    table += row(local, kServer4, "01", 5000u + port, port);
  }
  TempDir proc;
  write_file(proc.path() / "net" / "tcp", table);
  for (uint16_t port = 1; port <= kRows; ++port) {
    const auto owner =
        owner_in_tables(TcpEnds{end("127.0.0.1", 8080), end("127.0.0.1", port)}, SocketTables{proc.str()});
    ASSERT_TRUE(owner) << "port " << port << ": " << owner.error();
    ASSERT_EQ(*owner, 5000u + port) << "port " << port;
  }

  const auto limited =
      owner_in_tables(TcpEnds{end("127.0.0.1", 8080), end("127.0.0.1", kRows)}, SocketTables{proc.str(), 100'000});
  ASSERT_FALSE(limited);
  EXPECT_NE(limited.error().find("holds more than 100000 bytes"), std::string::npos) << limited.error();
}

TEST_F(SocketTableTest, NoTableToReadIsAnError) {
  const auto owner = lookup({std::nullopt, kTcp6Heading}, kEnds4);
  ASSERT_FALSE(owner);
  EXPECT_NE(owner.error().find("cannot read"), std::string::npos) << owner.error();
}

// Connections through the loopback interface, the peer's socket made by this
// process (and so this user), or by a child running as another user.
class LoopbackPeerTest : public ::testing::Test {
 protected:
  // A listener at the numeric address (dual-stack for "::").
  static int listen_at(const std::string& address) {
    const auto at = socket_address(address, 0);
    if (!at) return -1;
    const int fd = ::socket(at->family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (at->family() == AF_INET6) {
      const int off = 0;
      ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    }
    if (::bind(fd, at->get(), at->size) != 0 || ::listen(fd, 8) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  static uint16_t port_of(int listener) {
    sockaddr_storage storage{};
    socklen_t size = sizeof storage;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&storage), &size);
    return ntohs(storage.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(storage).sin6_port
                                               : reinterpret_cast<sockaddr_in&>(storage).sin_port);
  }

  // A client socket tied to the loopback device, connected to the numeric
  // address.
  static int connect_bound_to_loopback(const std::string& address, uint16_t port) {
    const auto to = socket_address(address, port);
    if (!to) return -1;
    const int fd = ::socket(to->family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, "lo", 2) != 0 || ::connect(fd, to->get(), to->size) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  void TearDown() override {
    for (const int fd : fds_) ::close(fd);
  }

  int keep(int fd) {
    if (fd >= 0) fds_.push_back(fd);
    return fd;
  }

  std::vector<int> fds_;
};

// Both ways of asking: the kernel's diagnostics (with no tables to fall back
// on, so that they alone answer), and its tables alone.
const struct {
  const char* name;
  PeerLookup lookup;
} kLookups[] = {{"socket diagnostics", PeerLookup{true, SocketTables{"/nonexistent"}}},
                {"socket tables", PeerLookup{false, SocketTables{}}}};

TEST_F(LoopbackPeerTest, AConnectionOfThisUserIsThisUsers) {
  const struct {
    const char* listen_at;
    const char* connect_to;
    bool needs_ipv6;
    // A client socket tied to the loopback device (SO_BINDTODEVICE, open
    // to every user), which the kernel matches only where a lookup names
    // that device.
    bool bound_to_loopback = false;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1", false},
      {"::1", "::1", true},
      // A dual-stack server sees the IPv4 client as ::ffff:127.0.0.1.
      {"::", "127.0.0.1", true},
      // A client's IPv6 socket connected to a v4-mapped address.
      {"127.0.0.1", "::ffff:127.0.0.1", true},
      {"127.0.0.1", "127.0.0.1", false, true},
      {"::1", "::1", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.listen_at) + " <- " + c.connect_to + (c.bound_to_loopback ? " bound to lo" : ""));
    if (c.needs_ipv6 && !testing::has_ipv6_loopback()) continue;
    const int listener = keep(listen_at(c.listen_at));
    ASSERT_GE(listener, 0);
    const int client = keep(c.bound_to_loopback ? connect_bound_to_loopback(c.connect_to, port_of(listener))
                                                : testing::connect_to_loopback(c.connect_to, port_of(listener)));
    ASSERT_GE(client, 0);
    const int accepted = keep(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_GE(accepted, 0);
    for (const auto& way : kLookups) {
      SCOPED_TRACE(way.name);
      const auto owner = peer_user(accepted, way.lookup);
      ASSERT_TRUE(owner) << owner.error();
      EXPECT_EQ(*owner, ::geteuid());
      EXPECT_TRUE(admit_same_user(accepted, "test server", "corvane::test", way.lookup));
    }
  }
}

TEST_F(LoopbackPeerTest, AConnectionOfAnotherUserIsRefusedWithALogLine) {
  std::string why_not;
  const auto other = testing::OtherUser::make(why_not);
  if (!other) GTEST_SKIP() << why_not;
  auto* log = log::capture();
  ASSERT_NE(log, nullptr);
  const struct {
    std::string address;
    std::string device;
  } cases[] = {{"127.0.0.1", ""}, {"::1", ""}, {"127.0.0.1", "lo"}, {"::1", "lo"}};
  for (const auto& [address, device] : cases) {
    SCOPED_TRACE(address + (device.empty() ? "" : " bound to " + device));
    if (address == "::1" && !testing::has_ipv6_loopback()) continue;
    const int listener = keep(listen_at(address));
    ASSERT_GE(listener, 0);
    const int client = keep(testing::connect_as(other->uid(), other->gid(), address, port_of(listener), device));
    ASSERT_GE(client, 0);
    const int accepted = keep(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_GE(accepted, 0);
    const auto ends = tcp_ends(accepted);
    ASSERT_TRUE(ends);
    for (const auto& way : kLookups) {
      SCOPED_TRACE(way.name);
      log->clear();
      const auto owner = peer_user(accepted, way.lookup);
      ASSERT_TRUE(owner) << owner.error();
      EXPECT_EQ(*owner, other->uid());
      EXPECT_FALSE(admit_same_user(accepted, "test server", "corvane::test", way.lookup));
      EXPECT_TRUE(log->contains("Refused a connection to the test server from " + ends->peer.to_string() +
                                ": its socket belongs to user " + std::to_string(other->uid()) +
                                ", not to this program's user " + std::to_string(::geteuid())));
    }
  }
}

TEST_F(LoopbackPeerTest, APeerWhoseSocketIsGoneIsRefused) {
  auto* log = log::capture();
  ASSERT_NE(log, nullptr);
  const int listener = keep(listen_at("127.0.0.1"));
  ASSERT_GE(listener, 0);
  // Its program closed it: what is left of it (FIN_WAIT, then TIME_WAIT)
  // no program holds.
  const int client = testing::connect_to_loopback(port_of(listener));
  ASSERT_GE(client, 0);
  ::close(client);
  const int accepted = keep(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_GE(accepted, 0);
  const auto ends = tcp_ends(accepted);
  ASSERT_TRUE(ends);
  for (const auto& way : kLookups) {
    SCOPED_TRACE(way.name);
    const auto owner = peer_user(*ends, way.lookup);
    ASSERT_FALSE(owner);
    EXPECT_EQ(owner.error(), kNoSuchSocket);
    // Its end of file is seen before either lookup is made.
    log->clear();
    EXPECT_FALSE(admit_same_user(accepted, "test server", "corvane::test", way.lookup));
    EXPECT_TRUE(log->contains("Refused a connection to the test server from " + ends->peer.to_string() +
                              ": it closed before it was accepted"));
  }
  // Tables that do not list a peer still there, as when it closed between
  // the accept and the lookup.
  keep(testing::connect_to_loopback(port_of(listener)));
  const int live = keep(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_GE(live, 0);
  TempDir proc;
  write_file(proc.path() / "net" / "tcp", kTcpHeading);
  EXPECT_FALSE(admit_same_user(live, "test server", "corvane::test", PeerLookup{false, SocketTables{proc.str()}}));
}

// Refuses netlink sockets to the calling thread from here on, as a sandbox
// may refuse them to a whole program; the rest of the process keeps them.
bool deny_netlink_to_this_thread() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_NETLINK, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAFNOSUPPORT),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0) {
    return false;
  }
  const int probe = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (probe >= 0) ::close(probe);
  return probe < 0 && errno == EAFNOSUPPORT;
}

TEST_F(LoopbackPeerTest, WhereNetlinkIsRefusedTheTablesAnswer) {
  std::string why_not;
  const auto other = testing::OtherUser::make(why_not);
  const testing::LoopbackListener listener = testing::listen_on_loopback();
  keep(listener.fd);
  struct Peer {
    const char* name;
    int accepted;
    std::optional<uid_t> owner;  // none: refused as gone
  };
  std::vector<Peer> peers;
  keep(testing::connect_to_loopback(listener.port));
  peers.push_back({"this user's", keep(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC)), ::geteuid()});
  if (other) {
    keep(testing::connect_as(other->uid(), other->gid(), "127.0.0.1", listener.port));
    peers.push_back({"another user's", keep(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC)), other->uid()});
  }
  ::close(testing::connect_to_loopback(listener.port));
  peers.push_back({"gone", keep(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC)), std::nullopt});

  std::thread([&] {
    ASSERT_TRUE(deny_netlink_to_this_thread());
    for (const auto& peer : peers) {
      SCOPED_TRACE(peer.name);
      ASSERT_GE(peer.accepted, 0);
      const auto owner = peer_user(peer.accepted);
      if (peer.owner) {
        ASSERT_TRUE(owner) << owner.error();
        EXPECT_EQ(*owner, *peer.owner);
      } else {
        ASSERT_FALSE(owner) << "found user " << *owner;
        EXPECT_EQ(owner.error(), kNoSuchSocket);
      }
    }
  }).join();
  if (!other) GTEST_SKIP() << "only this user's connections were tried: " << why_not;
}

TEST(TcpEndpointTest, WritesAddressesAsTheyAreTyped) {
  EXPECT_EQ(end("127.0.0.1", 80).to_string(), "127.0.0.1:80");
  EXPECT_EQ(end("::1", 61234).to_string(), "[::1]:61234");
  EXPECT_EQ(end("::ffff:10.0.0.1", 1).to_string(), "10.0.0.1:1");
  EXPECT_TRUE(end("::ffff:10.0.0.1", 1).is_v4());
  EXPECT_FALSE(end("::1", 1).is_v4());
}

}  // namespace
}  // namespace corvane::util
