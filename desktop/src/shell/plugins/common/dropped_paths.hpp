#pragma once
// The files the user dropped on the window lately: the only files the page
// may read. The front end reads a file for one thing, the file the user
// drops on it, and reads it at once; a page that could read any file
// could read the user's keys and carry them off through the exits the
// application needs (its backend's relay, the policy's HTTPS hosts, an
// opener's address). So each dropped path may be read for a short while
// after its drop, and no other path ever. Safe to use from any thread.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace velmora_studio_lib::shell::plugins::common {

class DroppedPaths {
 public:
  using Clock = std::chrono::steady_clock;
  // The front end reads a dropped file as soon as the drop reaches it;
  // this leaves a slow machine room for that, and no more.
  static constexpr std::chrono::seconds kDefaultReach{30};
  // The front end takes the first file of a drop; a drop of thousands
  // keeps its first ones only.
  static constexpr std::size_t kKeptPerDrop = 64;

  explicit DroppedPaths(std::chrono::milliseconds reach = kDefaultReach);

  // The user dropped these paths (as the drop named them) on the window.
  // Each is remembered in resolved form; one that does not resolve is not.
  void dropped(const std::vector<std::string>& paths, Clock::time_point now = Clock::now());
  // Whether `resolved` (in resolved form, as resolve_path gives it) was
  // dropped no longer than the reach ago.
  bool readable(const std::filesystem::path& resolved, Clock::time_point now = Clock::now());

 private:
  struct Drop {
    std::filesystem::path resolved;
    Clock::time_point at;
  };
  std::chrono::milliseconds reach_;
  std::mutex mutex_;
  std::vector<Drop> drops_;
};

}  // namespace velmora_studio_lib::shell::plugins::common
