#pragma once
// The process's limit on open descriptors, which bounds how many
// connections its servers can hold at once.

#include <cstddef>

namespace corvane::util {

// Raises the soft limit on open descriptors to the hard limit, as servers
// do: the soft limit a session hands its programs (often 1024) is a default
// for programs that never need many, not a bound the system asks for. Leaves
// it as it is when the system refuses.
void raise_descriptor_limit();

// The servers' default cap on the connections each holds at once: half the
// descriptors the process may open (so that the backend's other work keeps
// the rest), at most 1024 and at least 16.
size_t default_connection_cap();

}  // namespace corvane::util
