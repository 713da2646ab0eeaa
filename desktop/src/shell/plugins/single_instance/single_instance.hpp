#pragma once
// One running instance per user. The first launch takes an exclusive lock on
// a file in the user's runtime directory and listens on a Unix socket beside
// it; a later launch finds the lock taken, hands its arguments and working
// directory to the running instance over that socket and then ends (status 0,
// by its caller). The running instance learns of each such launch through a
// callback.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "util/result.hpp"

namespace velmora_studio_lib::shell::plugins::single_instance {

struct Launch {
  std::vector<std::string> args;
  std::string cwd;
};

// Called once per later launch, on a thread of the guard's; launches that
// arrive together may be reported on two threads at once.
using SecondInstanceCallback = std::function<void(const Launch&)>;

struct Options {
  // Names the lock file ("<app_id>.lock") and the socket ("<app_id>.sock").
  std::string app_id = "com.velmora.studio";
  // Where both live; default_runtime_dir() when empty.
  std::filesystem::path runtime_dir;
  // How long a later launch keeps trying to reach an instance that holds the
  // lock but is not listening yet (it may be starting), and waits for its
  // receipt.
  std::chrono::milliseconds reach_limit = std::chrono::seconds(5);
};

// $XDG_RUNTIME_DIR; without it a private directory (mode 0700) of this user
// in the system's temporary directory.
corvane::Result<std::filesystem::path, std::string> default_runtime_dir();

// The first instance's hold on the lock and its listener. Destruction stops
// listening, removes the socket and releases the lock.
class Guard {
 public:
  virtual ~Guard() = default;
};

// The arguments went to the running instance; this process should end.
struct Forwarded {};

// Another instance holds the lock, but did not take this launch (it refused
// it, the hand-over was cut, or it could not be reached). This process
// should end too, with an error: a second instance would share the first
// one's data directory and backend ports.
struct Refused {
  std::string reason;
};

using Acquired = std::variant<std::unique_ptr<Guard>, Forwarded, Refused>;

// The largest launch message a running instance takes.
inline constexpr size_t kMessageLimit = 1 << 20;
// How many later launches a running instance serves at once. One more
// takes the place of the one served longest, so that a process holding
// connections open cannot keep a launch (and its deep link) out.
inline constexpr size_t kMaxConnections = 8;

// Makes this process the running instance, or forwards `launch` to the one
// that is. The error says why no lock could be had at all.
corvane::Result<Acquired, std::string> acquire(const Options& options, const Launch& launch,
                                               SecondInstanceCallback on_second_instance);

}  // namespace velmora_studio_lib::shell::plugins::single_instance
