#pragma once
// Free-port search: the first port, counting up from a start, on which
// nothing accepts connections on 127.0.0.1 or [::1] and on which a listener
// can be created on both. A loopback address the machine does not have
// (IPv6 turned off, or absent) holds no port for anybody and is passed
// over; at least one of the two must take the listener. A probe, not a
// reservation: the caller (or the child it starts) binds the port later,
// and another process may take it first. Progress lines go to standard
// error.

#include <chrono>
#include <cstdint>
#include <optional>

namespace corvane::services {

struct PortSearchOptions {
  // Candidates are start .. start + range, inclusive.
  uint16_t range = 1000;
  // How long a connection attempt may take before it counts as not accepted.
  std::chrono::milliseconds connect_timeout{100};
};

// The chosen port, or none when every candidate is taken. Blocks the calling
// thread. `start` + options.range must not exceed 65535 (callers pass 8050,
// 8080, 9000 or 50051).
std::optional<uint16_t> find_available_port(uint16_t start, const PortSearchOptions& options = {});

}  // namespace corvane::services
