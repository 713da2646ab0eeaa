#include "shell/plugins/deep_link/deep_links.hpp"

#include <algorithm>
#include <cctype>

namespace velmora_studio_lib::shell::plugins::deep_link {
namespace {

bool has_scheme(const std::string& arg, const std::string& scheme) {
  return arg.size() > scheme.size() + 1 && arg[scheme.size()] == ':' &&
         std::equal(scheme.begin(), scheme.end(), arg.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

}  // namespace

std::vector<std::string> schemes_from_config(const nlohmann::json& config) {
  std::vector<std::string> schemes;
  if (!config.is_object() || !config.contains("desktop") || !config["desktop"].is_object()) return schemes;
  const auto& desktop = config["desktop"];
  if (!desktop.contains("schemes") || !desktop["schemes"].is_array()) return schemes;
  for (const auto& scheme : desktop["schemes"]) {
    if (scheme.is_string()) schemes.push_back(scheme.get<std::string>());
  }
  return schemes;
}

std::vector<std::string> urls_among(const std::vector<std::string>& args, const std::vector<std::string>& schemes) {
  std::vector<std::string> urls;
  for (const auto& arg : args) {
    if (std::any_of(schemes.begin(), schemes.end(), [&](const std::string& s) { return has_scheme(arg, s); })) {
      urls.push_back(arg);
    }
  }
  return urls;
}

DeepLinks::DeepLinks(std::vector<std::string> schemes, const std::vector<std::string>& launch_args, Emit emit)
    : schemes_(std::move(schemes)), emit_(std::move(emit)) {
  auto urls = urls_among(launch_args, schemes_);
  if (!urls.empty()) current_ = std::move(urls);
}

std::optional<std::vector<std::string>> DeepLinks::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

void DeepLinks::handle_launch(const std::vector<std::string>& args) {
  auto urls = urls_among(args, schemes_);
  if (urls.empty()) return;
  {
    std::lock_guard lock(mutex_);
    current_ = urls;
  }
  emit_(urls);
}

}  // namespace velmora_studio_lib::shell::plugins::deep_link
