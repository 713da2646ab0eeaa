#include "util/socket_tables.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "util/io_error.hpp"

namespace corvane::util {
namespace {

constexpr size_t kReadChunk = 64 * 1024;
// A row is about 150 bytes (tcp) or 180 (tcp6); anything much longer is no
// row, and is skipped without being held.
constexpr size_t kLongestRow = 1024;
// The kernel writes a table a page per read and resumes each read at its
// position within a hash bucket; a socket closed meanwhile earlier in the
// bucket shifts the rest, so one row can be skipped. Under a flood of
// connections that come and go (another user's, refused at once) the
// peer's row may be the one skipped, which a second pass finds.
constexpr int kPasses = 2;

template <class T>
std::optional<T> number(std::string_view digits, int base) {
  T value{};
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// The kernel writes each 32-bit word of an address as the hexadecimal value
// of the word in the machine's byte order ("0100007F" for 127.0.0.1 on
// x86), so the word's bytes in memory are the address's bytes in order.
bool put_word(std::string_view hex, uint8_t* into) {
  const auto word = number<uint32_t>(hex, 16);
  if (hex.size() != 8 || !word) return false;
  std::memcpy(into, &*word, 4);
  return true;
}

// "0100007F:1F90" (tcp) or 32 hexadecimal digits and the port (tcp6).
std::optional<TcpEndpoint> parse_end(std::string_view field) {
  const size_t colon = field.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view address = field.substr(0, colon);
  const std::string_view port_digits = field.substr(colon + 1);
  const auto port = number<uint16_t>(port_digits, 16);
  if (port_digits.size() != 4 || !port) return std::nullopt;
  if (address.size() != 8 && address.size() != 32) return std::nullopt;
  std::array<uint8_t, 16> bytes{};
  for (size_t word = 0; word < address.size() / 8; ++word) {
    if (!put_word(address.substr(word * 8, 8), bytes.data() + word * 4)) return std::nullopt;
  }
  return tcp_endpoint(bytes.data(), address.size() / 2, *port);
}

struct Row {
  TcpEndpoint local;
  TcpEndpoint remote;
  uid_t uid = 0;
  uint64_t inode = 0;
};

// "sl local remote st tx:rx tr:when retrnsmt uid timeout inode ..."; the
// heading and anything malformed give none.
std::optional<Row> parse_row(std::string_view line) {
  std::string_view fields[10];
  size_t count = 0;
  for (size_t at = 0; count < 10;) {
    at = line.find_first_not_of(' ', at);
    if (at == std::string_view::npos) break;
    const size_t end = std::min(line.find(' ', at), line.size());
    fields[count++] = line.substr(at, end - at);
    at = end;
  }
  if (count < 10) return std::nullopt;
  auto local = parse_end(fields[1]);
  auto remote = parse_end(fields[2]);
  const auto uid = number<uint32_t>(fields[7], 10);
  const auto inode = number<uint64_t>(fields[9], 10);
  if (!local || !remote || !uid || !inode) return std::nullopt;
  return Row{*local, *remote, static_cast<uid_t>(*uid), *inode};
}

// The owner of the peer's socket if `line` is its row. A row without an
// inode is a socket no program holds any more (TIME_WAIT, or closed and
// still sending its last bytes); the kernel lists those with user 0,
// whoever owned them.
std::optional<uid_t> match(std::string_view line, const TcpEnds& ends) {
  const auto row = parse_row(line);
  if (row && row->inode != 0 && row->local == ends.peer && row->remote == ends.ours) return row->uid;
  return std::nullopt;
}

// The owner of the peer's socket if `path` lists it.
Result<std::optional<uid_t>, std::string> scan(const std::string& path, const TcpEnds& ends, size_t byte_limit,
                                               bool may_be_missing) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A kernel without IPv6 has no tcp6.
    if (errno == ENOENT && may_be_missing) return std::optional<uid_t>();
    return err("cannot read " + path + ": " + os_error_text(errno));
  }
  std::vector<char> buffer(kReadChunk);
  // The start of a row that the last read cut off, moved to the front.
  size_t kept = 0;
  size_t total = 0;
  bool skipping = false;  // inside a line too long to be a row
  std::optional<uid_t> found;
  std::string failure;
  while (!found) {
    const ssize_t got = ::read(fd, buffer.data() + kept, buffer.size() - kept);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      failure = "cannot read " + path + ": " + os_error_text(errno);
      break;
    }
    if (got == 0) {
      // A last row without its line break (the kernel always ends one).
      if (!skipping && kept > 0) found = match(std::string_view(buffer.data(), kept), ends);
      break;
    }
    total += static_cast<size_t>(got);
    if (total > byte_limit) {
      failure = path + " holds more than " + std::to_string(byte_limit) + " bytes";
      break;
    }
    const size_t filled = kept + static_cast<size_t>(got);
    size_t start = 0;
    while (!found) {
      const void* newline = std::memchr(buffer.data() + start, '\n', filled - start);
      if (newline == nullptr) break;
      const size_t end = static_cast<size_t>(static_cast<const char*>(newline) - buffer.data());
      if (!skipping) found = match(std::string_view(buffer.data() + start, end - start), ends);
      skipping = false;
      start = end + 1;
    }
    kept = filled - start;
    if (kept > kLongestRow) {
      skipping = true;
      kept = 0;
    } else {
      std::memmove(buffer.data(), buffer.data() + start, kept);
    }
  }
  ::close(fd);
  if (!failure.empty()) return err(std::move(failure));
  return found;
}

}  // namespace

Result<uid_t, std::string> owner_in_tables(const TcpEnds& ends, const SocketTables& tables) {
  // An IPv4 peer's socket is in tcp, or in tcp6 when the program made an
  // IPv6 socket and connected it to a v4-mapped address (as dual-stack
  // runtimes do); an IPv6 peer's is in tcp6 only.
  std::vector<std::pair<std::string, bool>> paths;
  if (ends.peer.is_v4()) paths.emplace_back(tables.proc_root + "/net/tcp", false);
  paths.emplace_back(tables.proc_root + "/net/tcp6", true);
  for (int pass = 0; pass < kPasses; ++pass) {
    for (const auto& [path, may_be_missing] : paths) {
      auto owner = scan(path, ends, tables.byte_limit, may_be_missing);
      if (!owner) return err(std::move(owner).error());
      if (*owner) return **owner;
    }
  }
  return err(std::string(kNoSuchSocket));
}

}  // namespace corvane::util
