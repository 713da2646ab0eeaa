/*
 * Maps the three metadata enumerations to and from their stored names, and gives each record type
 * a debug rendering. Every enumeration has one table of value and name pairs; name_of scans it
 * forward for a value and find_variant scans it for a name, so each conversion is a linear search
 * and both directions always agree. The debug renderings build named records from their fields,
 * and enumeration fields appear as their names. insert_environment replaces a stored entry whole
 * and hands back the old one.
 */
#include "metadata/records.hpp"

#include <array>
#include <utility>

namespace corvane::metadata {

namespace {

// First entry whose name matches exactly, so "internal" or "Internal " give none.
template <class E, size_t N>
std::optional<E> find_variant(const std::array<std::pair<E, std::string_view>, N>& table,
                              std::string_view name) {
  for (const auto& [value, text] : table) {
    if (text == name) return value;
  }
  return std::nullopt;
}

// A value not in the table, such as one cast from an out-of-range integer, renders as "?" rather
// than failing.
template <class E, size_t N>
std::string_view name_of(const std::array<std::pair<E, std::string_view>, N>& table, E value) {
  for (const auto& [v, text] : table) {
    if (v == value) return text;
  }
  return "?";
}

// Each table lists every variant once; a new variant needs a row here, or it prints as "?" and
// cannot be parsed back.
constexpr std::array<std::pair<EnvType, std::string_view>, 3> kEnvTypes{{
    {EnvType::Internal, "Internal"},
    {EnvType::Project, "Project"},
    {EnvType::DataView, "DataView"},
}};
constexpr std::array<std::pair<ServiceType, std::string_view>, 3> kServiceTypes{{
    {ServiceType::Server, "Server"},
    {ServiceType::Preview, "Preview"},
    {ServiceType::None, "None"},
}};
constexpr std::array<std::pair<SslStrategy, std::string_view>, 3> kSslStrategies{{
    {SslStrategy::NativeTlsWithCertFile, "NativeTlsWithCertFile"},
    {SslStrategy::NativeTlsSystemCerts, "NativeTlsSystemCerts"},
    {SslStrategy::UvDefaultTls, "UvDefaultTls"},
}};

}  // namespace

std::string_view variant_name(EnvType value) { return name_of(kEnvTypes, value); }
std::string_view variant_name(ServiceType value) { return name_of(kServiceTypes, value); }
std::string_view variant_name(SslStrategy value) { return name_of(kSslStrategies, value); }

std::optional<EnvType> parse_env_type(std::string_view name) { return find_variant(kEnvTypes, name); }
std::optional<ServiceType> parse_service_type(std::string_view name) {
  return find_variant(kServiceTypes, name);
}
std::optional<SslStrategy> parse_ssl_strategy(std::string_view name) {
  return find_variant(kSslStrategies, name);
}

std::optional<EnvType> env_type_from_number(int32_t number) {
  // Relies on the enumerators being exactly 0, 1 and 2: 1 casts to Project, while 3 and -1 give
  // none.
  if (number < 0 || number > 2) return std::nullopt;
  return static_cast<EnvType>(number);
}

debug::Node of(EnvType value) { return debug::Node::leaf(std::string(variant_name(value))); }
debug::Node of(ServiceType value) { return debug::Node::leaf(std::string(variant_name(value))); }
debug::Node of(SslStrategy value) { return debug::Node::leaf(std::string(variant_name(value))); }

debug::Node Service::to_debug() const {
  return debug::Node::record("Service", {
                                            {"service_type", of(service_type)},
                                            {"whl_file", debug::of(whl_file)},
                                            {"uv_command", debug::of(uv_command)},
                                            {"pid", debug::of(pid)},
                                            {"port", debug::of(port)},
                                        });
}

debug::Node EnvDetails::to_debug() const {
  return debug::Node::record("EnvDetails", {
                                               {"path", debug::of(path)},
                                               {"env_type", of(env_type)},
                                               {"services", debug::of(services)},
                                           });
}

debug::Node Corvane::to_debug() const {
  return debug::Node::record("Corvane", {
                                            {"pid", debug::of(pid)},
                                            {"ssl_strategy", debug::of(ssl_strategy)},
                                        });
}

debug::Node EnvData::to_debug() const {
  return debug::Node::record("EnvData", {
                                            {"corvane", corvane.to_debug()},
                                            {"environments", debug::of(environments)},
                                        });
}

// For example, inserting "a" into an empty map returns none. Inserting "a" again returns the first
// details, and the map then holds the second.
std::optional<EnvDetails> EnvData::insert_environment(const std::string& name, EnvDetails details) {
  auto [it, inserted] = environments.try_emplace(name, std::move(details));
  if (inserted) return std::nullopt;
  // try_emplace left `details` untouched when the name was present.
  std::optional<EnvDetails> replaced = std::move(it->second);
  it->second = std::move(details);
  return replaced;
}

std::vector<Service> clone_services(const std::vector<Service>& services) { return services; }

}  // namespace corvane::metadata
