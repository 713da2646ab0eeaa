/*
 * Writes a shell script that appends its arguments to a log, then puts its folder first on PATH so
 * that programs started by this name afterwards run it. calls() parses the log back into argument
 * lists, and wait_for_calls polls it.
 */
#include "support/recording_program.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace velmora_studio_lib::testing {

namespace fs = std::filesystem;

RecordingProgram::RecordingProgram(const fs::path& bin_dir, const std::string& name, const fs::path& hold_until)
    : log_(bin_dir / (name + ".calls")) {
  fs::create_directories(bin_dir);
  const fs::path script = bin_dir / name;
  {
    std::ofstream out(script);
    // One write per call: programs started together (openers run detached)
    // must not interleave their records.
    out << "#!/bin/sh\nprintf '%s\\n' \"$@\" -- >> '" << log_.string() << "'\n";
    // At most 30 s, so that a failed test leaves nothing running.
    if (!hold_until.empty()) {
      // 600 turns of 0.05 s bound the wait at 30 s.
      out << "i=0; while [ ! -e '" << hold_until.string() << "' ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n";
    }
  }
  // owner_all replaces the mode, making the script executable by its owner only.
  fs::permissions(script, fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  // With PATH unset, "/usr/bin:/bin" is kept after `bin_dir` so system programs still resolve.
  const std::string new_path = bin_dir.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin");
  ::setenv("PATH", new_path.c_str(), 1);
}

std::vector<std::vector<std::string>> RecordingProgram::calls() const {
  // A log not yet written opens as failed, and the loop yields no calls.
  std::ifstream in(log_);
  std::vector<std::vector<std::string>> calls;
  std::vector<std::string> current;
  for (std::string line; std::getline(in, line);) {
    // Each "--" closes one call; lines after the last "--" are left out of the result.
    if (line == "--") {
      calls.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(line);
    }
  }
  return calls;
}

std::vector<std::vector<std::string>> RecordingProgram::wait_for_calls(size_t count,
                                                                       std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto seen = calls();
  // Rereads every 10 ms; at the deadline it returns what it saw, possibly fewer than `count`.
  while (seen.size() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    seen = calls();
  }
  return seen;
}

}  // namespace velmora_studio_lib::testing
