#pragma once
// What the web view may download, and what the save dialog offers. A page
// (the app's, or the preview's in its frame) gets nothing written by a
// download on its own: a download goes on only when the user's click or key
// in the page brought about the navigation to its address, and then the
// save dialog asks where it goes. Every other download is cancelled before
// it writes anything. Each click or key admits one navigation (the first
// that claims it): the page's script, which runs within its reach, gets no
// more than that.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/user_gestures.hpp"

namespace velmora_studio_lib::shell {

class DownloadGate {
 public:
  using Clock = std::chrono::steady_clock;
  // A server may take its time before its answer turns out to be a
  // download (an export it builds first).
  static constexpr std::chrono::seconds kDefaultWindow{60};

  // The navigations claim the user's gestures from `gestures`, which must
  // outlive the gate.
  explicit DownloadGate(UserGestures& gestures, std::chrono::milliseconds window = kDefaultWindow);

  // A navigation of the page or one of its frames, and whether the web view
  // counts it as brought about by the user's gesture. It is the user's only
  // when it also claims one of the user's clicks or keys; any other
  // navigation to the address takes away what an earlier one of the user's
  // left there, since what it brings is the page's.
  void navigation(const std::string& uri, bool user_gesture, Clock::time_point now = Clock::now());

  // Whether a download of `uri` may go on: the user's navigation to it came
  // no longer than the window ago, and admitted no download before.
  bool admits(const std::string& uri, Clock::time_point now = Clock::now());

 private:
  struct Navigation {
    std::string uri;
    Clock::time_point at;
  };
  // A page can be clicked many times; only the recent navigations are kept.
  static constexpr std::size_t kKept = 32;

  UserGestures& gestures_;
  std::chrono::milliseconds window_;
  std::mutex mutex_;
  std::vector<Navigation> navigations_;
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
