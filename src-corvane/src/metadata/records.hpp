#pragma once
// The records of the metadata file: the backend's own process record and
// every environment with its service processes. Plain values: copying one
// copies all of it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/debug.hpp"

namespace corvane::metadata {

// Travels in gRPC messages as 0, 1 and 2.
enum class EnvType : int32_t { Internal = 0, Project = 1, DataView = 2 };

// `None` is a real kind (that of data-view environments), not an absence.
enum class ServiceType { Server, Preview, None };

// The TLS choice for uv runs; the last one that worked is saved.
enum class SslStrategy { NativeTlsWithCertFile, NativeTlsSystemCerts, UvDefaultTls };

// The variant names, as the file stores them and debug renderings show them.
std::string_view variant_name(EnvType value);
std::string_view variant_name(ServiceType value);
std::string_view variant_name(SslStrategy value);

// Exact (case-sensitive) inverse of variant_name; none for any other text.
std::optional<EnvType> parse_env_type(std::string_view name);
std::optional<ServiceType> parse_service_type(std::string_view name);
std::optional<SslStrategy> parse_ssl_strategy(std::string_view name);

// The gRPC number of a kind; none for a number outside 0..2.
std::optional<EnvType> env_type_from_number(int32_t number);

struct Service {
  ServiceType service_type = ServiceType::None;
  // The wheel in the resources directory the service runs from.
  std::optional<std::string> whl_file;
  // What uv's run subcommand starts ("server" for the application's service).
  std::string uv_command;
  // Both none while the service is not running.
  std::optional<uint32_t> pid;
  std::optional<uint16_t> port;

  debug::Node to_debug() const;
  bool operator==(const Service&) const = default;
};

struct EnvDetails {
  // The environment's directory (holds pyproject.toml and .venv).
  std::string path;
  EnvType env_type = EnvType::Internal;
  // None and an empty list are different values and stay so through the file.
  std::optional<std::vector<Service>> services;

  debug::Node to_debug() const;
  bool operator==(const EnvDetails&) const = default;
};

struct Corvane {
  // The backend process that last claimed the file; 0 in a new file.
  uint32_t pid = 0;
  std::optional<SslStrategy> ssl_strategy;

  debug::Node to_debug() const;
  bool operator==(const Corvane&) const = default;
};

// Environment name -> details. Nothing may depend on the iteration order.
using Environments = std::map<std::string, EnvDetails>;

struct EnvData {
  Corvane corvane;
  Environments environments;

  // Stores `details` under `name`, replacing a stored entry whole; hands back
  // the replaced details, or none when the name was new.
  std::optional<EnvDetails> insert_environment(const std::string& name, EnvDetails details);

  debug::Node to_debug() const;
  bool operator==(const EnvData&) const = default;
};

// An independent copy of a service list.
std::vector<Service> clone_services(const std::vector<Service>& services);

// Enumerations render as their variant names (found by argument lookup from
// the generic renderings of corvane::debug).
debug::Node of(EnvType value);
debug::Node of(ServiceType value);
debug::Node of(SslStrategy value);

}  // namespace corvane::metadata
