#pragma once
// The waits of the metadata file lock and the seam the file operations use.

#include <chrono>

#include "fs/file_system.hpp"

namespace corvane::metadata {

// Non-blocking attempts at the lock, the pause doubling from first_delay up
// to max_delay, until timeout has passed since the first attempt: attempts at
// about 0, 10, 30, 70, 150, 310, 630 ms and then every 500 ms up to 5 s.
struct LockSchedule {
  std::chrono::milliseconds timeout{5000};
  std::chrono::milliseconds first_delay{10};
  std::chrono::milliseconds max_delay{500};
};

struct StoreOptions {
  LockSchedule lock{};
  const files::FileSystem* fs = &files::system_file_system();
};

}  // namespace corvane::metadata
