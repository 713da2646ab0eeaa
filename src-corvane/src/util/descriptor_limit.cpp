/*
 * Reads the process's RLIMIT_NOFILE limits with getrlimit, both to raise the soft limit and to
 * derive the connection cap from it.
 */
#include "util/descriptor_limit.hpp"

#include <sys/resource.h>

#include <algorithm>

namespace corvane::util {
namespace {

constexpr size_t MAX_DEFAULT_CONNECTIONS = 1024;
constexpr size_t MIN_DEFAULT_CONNECTIONS = 16;

}  // namespace

void raise_descriptor_limit() {
  rlimit limit{};
  // Does nothing when the limits cannot be read or the soft limit already reaches the hard one.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

size_t default_connection_cap() {
  rlimit limit{};
  // A soft limit of 1024 gives 512, 20 gives 16, and 65536 gives 1024.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return MAX_DEFAULT_CONNECTIONS;
  return std::clamp<size_t>(static_cast<size_t>(limit.rlim_cur) / 2, MIN_DEFAULT_CONNECTIONS,
                            MAX_DEFAULT_CONNECTIONS);
}

}  // namespace corvane::util
