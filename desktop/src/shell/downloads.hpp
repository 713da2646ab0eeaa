#pragma once
// What the web view may download, and what the save dialog offers. A page
// (the app's, or the preview's in its frame) gets nothing written by a
// download on its own: a download goes on only when the user's click or key
// in the page brought about the navigation to its address, and then the
// save dialog asks where it goes. Every other download is cancelled before
// it writes anything.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace velmora_studio_lib::shell {

class DownloadGate {
 public:
  using Clock = std::chrono::steady_clock;
  // A server may take its time before its answer turns out to be a
  // download (an export it builds first).
  static constexpr std::chrono::seconds kDefaultWindow{60};

  explicit DownloadGate(std::chrono::milliseconds window = kDefaultWindow);

  // A navigation of the page or one of its frames, and whether the user's
  // gesture brought it about.
  void navigation(const std::string& uri, bool user_gesture, Clock::time_point now = Clock::now());

  // Whether a download of `uri` may go on: the user's gesture led to it no
  // longer than the window ago. Each gesture admits one download.
  bool admits(const std::string& uri, Clock::time_point now = Clock::now());

 private:
  struct Gesture {
    std::string uri;
    Clock::time_point at;
  };
  // A page can be clicked many times; only the recent gestures are kept.
  static constexpr std::size_t kKept = 32;

  std::chrono::milliseconds window_;
  std::mutex mutex_;
  std::vector<Gesture> gestures_;
};

// The name the save dialog offers for the page's suggestion: its last path
// part, without leading dots or blanks (a hidden file such as .bashrc is
// not offered for a single press of Save), control characters replaced by
// "_"; "download" when nothing is left.
std::string offered_file_name(std::string_view suggested);

// Where the save dialog starts: the user's Downloads folder when it exists,
// else the home folder.
std::filesystem::path download_folder(const std::filesystem::path& downloads, const std::filesystem::path& home);

}  // namespace velmora_studio_lib::shell
