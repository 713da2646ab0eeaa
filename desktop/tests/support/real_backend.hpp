#pragma once
// The backend's own gRPC server, run in this process the way the desktop
// application runs it.

#include <cstdint>
#include <filesystem>
#include <memory>

namespace velmora_studio_lib::testing {

class RealBackend {
 public:
  // Stores the backend's settings (app data, sidecar and resources all under
  // `app_data`) and listens on a free loopback port.
  explicit RealBackend(const std::filesystem::path& app_data);
  ~RealBackend();
  uint16_t port() const;

 private:
  struct Server;
  std::unique_ptr<Server> server_;
};

}  // namespace velmora_studio_lib::testing
