#pragma once
// The application's URL schemes at run time: which launch arguments are
// deep links, the URLs of the latest launch (what get_current answers), and
// the event the front end receives when a later launch brings new ones.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora_studio_lib::shell::plugins::deep_link {

// The event whose payload is the list of new URLs.
inline constexpr const char* kNewUrlEvent = "deep-link://new-url";

// The "desktop" schemes of the deep-link plugin settings
// ({"desktop": {"schemes": [...]}}), in their order; none when absent.
std::vector<std::string> schemes_from_config(const nlohmann::json& config);

// The arguments that are URLs of one of `schemes` (compared without regard
// to case, as URL schemes are), in their order.
std::vector<std::string> urls_among(const std::vector<std::string>& args, const std::vector<std::string>& schemes);

class DeepLinks {
 public:
  using Emit = std::function<void(const std::vector<std::string>& urls)>;

  // `launch_args` are this process's own arguments; `emit` sends the
  // new-URL event. Every operation may be called from any thread.
  DeepLinks(std::vector<std::string> schemes, const std::vector<std::string>& launch_args, Emit emit);

  // The URLs of the latest launch that brought any, or nullopt when none has.
  std::optional<std::vector<std::string>> current() const;

  // A later launch's arguments (handed over by the single-instance guard):
  // their URLs become current and are emitted. Arguments without a URL
  // change nothing.
  void handle_launch(const std::vector<std::string>& args);

 private:
  std::vector<std::string> schemes_;
  Emit emit_;
  mutable std::mutex mutex_;
  std::optional<std::vector<std::string>> current_;
};

}  // namespace velmora_studio_lib::shell::plugins::deep_link
