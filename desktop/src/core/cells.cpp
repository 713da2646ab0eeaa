#include "core/cells.hpp"

#include <nlohmann/json.hpp>

namespace velmora_studio_lib {

#define VELMORA_CELL(type, name)   \
  type& name() {                   \
    static type* const cell = new type(); \
    return *cell;                  \
  }

VELMORA_CELL(OnceCell<std::string>, SESSION_ID)
VELMORA_CELL(OnceCell<std::string>, DEVICE_ID)
VELMORA_CELL(OnceCell<std::shared_ptr<shell::AppHandle>>, APP_HANDLE)
VELMORA_CELL(OnceCell<std::filesystem::path>, APP_DATA_DIR)
VELMORA_CELL(OnceCell<bool>, FRONTEND_READY)
VELMORA_CELL(OnceCell<Guarded<bool>>, PREFLIGHT_ACKNOWLEDGED)
VELMORA_CELL(OnceCell<uint16_t>, CORVANE_HTTP_PORT)
VELMORA_CELL(Guarded<std::optional<AppEvent>>, LATEST_APP_EVENT)
VELMORA_CELL(Guarded<std::optional<Services>>, CONNECTION_INFO)
VELMORA_CELL(Guarded<uint32_t>, CONNECTION_INFO_POLLS)
VELMORA_CELL(Guarded<std::optional<std::vector<std::string>>>, PREFLIGHT_PAUSE)
VELMORA_CELL(Guarded<std::optional<std::string>>, MOVE_NOTICE)
VELMORA_CELL(OnceCell<std::shared_ptr<otlp::LoggerProvider>>, OTEL_LOGGER_PROVIDER)

#undef VELMORA_CELL

std::string device_id() {
  if (const auto* id = DEVICE_ID().get()) return *id;
  return session_id();
}

std::string session_id() {
  if (const auto* id = SESSION_ID().get()) return *id;
  return {};
}

Services clone_services(const Services& services) { return services; }

std::string serialize_connection_info(const Services& services) {
  // Members in declaration order (host, port, name), hence ordered_json.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& service : services) {
    nlohmann::ordered_json entry;
    entry["host"] = service.host();
    entry["port"] = service.port();
    entry["name"] = service.has_name() ? nlohmann::ordered_json(service.name()) : nullptr;
    list.push_back(std::move(entry));
  }
  nlohmann::ordered_json root;
  root["services"] = std::move(list);
  return root.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace velmora_studio_lib
