#include "shell/downloads.hpp"

#include <algorithm>

namespace velmora_studio_lib::shell {

DownloadGate::DownloadGate(std::chrono::milliseconds window) : window_(window) {}

void DownloadGate::navigation(const std::string& uri, bool user_gesture, Clock::time_point now) {
  if (!user_gesture) return;
  std::lock_guard lock(mutex_);
  if (gestures_.size() >= kKept) gestures_.erase(gestures_.begin());
  gestures_.push_back(Gesture{uri, now});
}

bool DownloadGate::admits(const std::string& uri, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  std::erase_if(gestures_, [&](const Gesture& g) { return now - g.at > window_; });
  const auto found = std::find_if(gestures_.begin(), gestures_.end(), [&](const Gesture& g) { return g.uri == uri; });
  if (found == gestures_.end()) return false;
  gestures_.erase(found);
  return true;
}

std::string offered_file_name(std::string_view suggested) {
  if (const auto slash = suggested.find_last_of("/\\"); slash != std::string_view::npos) {
    suggested.remove_prefix(slash + 1);
  }
  while (!suggested.empty() && (suggested.front() == '.' || suggested.front() == ' ')) suggested.remove_prefix(1);
  while (!suggested.empty() && suggested.back() == ' ') suggested.remove_suffix(1);
  std::string name;
  for (const char c : suggested) {
    const auto byte = static_cast<unsigned char>(c);
    name += byte < 0x20 || byte == 0x7f ? '_' : c;
  }
  return name.empty() ? std::string("download") : name;
}

std::filesystem::path download_folder(const std::filesystem::path& downloads, const std::filesystem::path& home) {
  std::error_code ec;
  if (!downloads.empty() && std::filesystem::is_directory(downloads, ec)) return downloads;
  return home;
}

}  // namespace velmora_studio_lib::shell
