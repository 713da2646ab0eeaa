#include "shell/downloads.hpp"

#include <algorithm>

namespace velmora_studio_lib::shell {

DownloadGate::DownloadGate(UserGestures& gestures, std::chrono::milliseconds window)
    : gestures_(gestures), window_(window) {}

void DownloadGate::navigation(const std::string& uri, bool user_gesture, Clock::time_point now) {
  const bool users = user_gesture && gestures_.claim(GestureUse::Download, now);
  std::lock_guard lock(mutex_);
  if (!users) {
    std::erase_if(navigations_, [&](const Navigation& n) { return n.uri == uri; });
    return;
  }
  if (navigations_.size() >= kKept) navigations_.erase(navigations_.begin());
  navigations_.push_back(Navigation{uri, now});
}

bool DownloadGate::admits(const std::string& uri, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  std::erase_if(navigations_, [&](const Navigation& n) { return now - n.at > window_; });
  const auto found = std::find_if(navigations_.begin(), navigations_.end(), [&](const Navigation& n) { return n.uri == uri; });
  if (found == navigations_.end()) return false;
  navigations_.erase(found);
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
