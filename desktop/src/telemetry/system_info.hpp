#pragma once
// The system's description for the log: operating system, processors,
// memory and the disk mounted at "/", read from /etc/os-release, /proc,
// statvfs and /sys.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora_studio_lib {

struct Processor {
  std::string brand;
  uint64_t frequency_mhz = 0;
};

struct Disk {
  std::string mount_point;
  uint64_t total_bytes = 0;
  uint64_t available_bytes = 0;
  std::string kind;  // "HDD", "SSD" or "Unknown"
};

struct SystemDescription {
  std::string os_name;
  std::string os_version;
  std::vector<Processor> processors;  // one per logical processor
  uint64_t total_memory = 0;
  uint64_t available_memory = 0;
  std::vector<Disk> disks;  // in mount order
};

struct SpaceInfo {
  uint64_t total_bytes = 0;
  uint64_t available_bytes = 0;
};

// Where the description comes from; tests point these at fixtures.
struct SystemSources {
  std::filesystem::path os_release = "/etc/os-release";
  std::filesystem::path proc = "/proc";
  std::filesystem::path sys_block = "/sys/class/block";
  std::function<std::optional<SpaceInfo>(const std::string& mount_point)> space;  // statvfs when unset
};

SystemDescription describe_system(const SystemSources& sources = {});

// The records of the log block, "=== System Information ===" to the line of
// equals signs.
std::vector<std::string> system_information_lines(const SystemDescription& system, std::string_view version);

// Writes the block as debug records (target velmora_studio_lib).
void log_system_information(std::string_view version, const SystemSources& sources = {});

}  // namespace velmora_studio_lib
