/*
 * Gathers a description of the Linux host from os-release, /proc and /sys, and turns it into the
 * lines of a "System Information" block written to the debug log. Most reads go through
 * SystemSources paths, and disk space through its optional space function, so other files can
 * stand in for the host's. describe_system collects the parts, system_information_lines formats
 * them, and log_system_information does both.
 */
#include "telemetry/system_info.hpp"

#include <sys/statvfs.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "util/logging.hpp"

namespace velmora_studio_lib {
namespace {

// File systems that are not disks.
constexpr std::array<std::string_view, 26> kVirtualFileSystems = {
    "proc",       "sysfs",     "devtmpfs",        "devpts",      "tmpfs",   "cgroup",    "cgroup2",
    "securityfs", "pstore",    "debugfs",         "tracefs",     "mqueue",  "hugetlbfs", "fusectl",
    "configfs",   "bpf",       "autofs",          "binfmt_misc", "nsfs",    "ramfs",     "efivarfs",
    "rpc_pipefs", "selinuxfs", "fuse.gvfsd-fuse", "fuse.portal", "squashfs"};

// A file that cannot be opened reads as empty text, which the parsers below turn into empty or
// zero values.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string trim(std::string_view text) {
  auto begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string_view::npos) return {};
  auto end = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(begin, end - begin + 1));
}

// The value of a KEY=VALUE line of os-release, quotes removed.
std::string os_release_value(const std::string& text, std::string_view key) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // The '=' check keeps a key from taking a longer one: NAME skips a line such as NAME_X=1.
    if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != '=') continue;
    std::string value = trim(line.substr(key.size() + 1));
    // Only a matching pair of outer quotes is removed: "\"Fedora Linux\"" gives Fedora Linux, a
    // lone quote stays.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  return {};
}

std::vector<Processor> read_processors(const std::filesystem::path& cpuinfo) {
  std::vector<Processor> processors;
  std::istringstream lines(read_text(cpuinfo));
  for (std::string line; std::getline(lines, line);) {
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string key = trim(line.substr(0, colon));
    const std::string value = trim(line.substr(colon + 1));
    // Each "processor" line opens an entry; later model name and cpu MHz lines fill the newest
    // one, and those before the first are ignored. Example: "cpu MHz : 2399.998" gives 2399.
    if (key == "processor") {
      processors.emplace_back();
    } else if (!processors.empty() && key == "model name") {
      processors.back().brand = value;
    } else if (!processors.empty() && key == "cpu MHz") {
      processors.back().frequency_mhz = static_cast<uint64_t>(std::strtod(value.c_str(), nullptr));
    }
  }
  return processors;
}

// MemTotal and MemAvailable in bytes.
std::pair<uint64_t, uint64_t> read_memory(const std::filesystem::path& meminfo) {
  uint64_t total = 0, available = 0;
  std::istringstream lines(read_text(meminfo));
  for (std::string line; std::getline(lines, line);) {
    unsigned long long kib = 0;
    // Example: "MemTotal:       16318480 kB" gives 16710123520 bytes; a missing line leaves 0.
    if (std::sscanf(line.c_str(), "MemTotal: %llu kB", &kib) == 1) total = kib * 1024;
    if (std::sscanf(line.c_str(), "MemAvailable: %llu kB", &kib) == 1) available = kib * 1024;
  }
  return {total, available};
}

// /proc/mounts escapes blanks and the like as octal ("\040").
std::string unescape_mount_field(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    // The escape needs three octal digits after the backslash: "/mnt/my\040disk" gives "/mnt/my
    // disk"; anything else is copied as written.
    if (field[i] == '\\' && i + 3 < field.size()) {
      int value = 0;
      bool octal = true;
      for (size_t j = 1; j <= 3; ++j) {
        if (field[i + j] < '0' || field[i + j] > '7')
          octal = false;
        else
          value = value * 8 + (field[i + j] - '0');
      }
      if (octal) {
        out += static_cast<char>(value);
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

std::string disk_kind(const std::filesystem::path& sys_block, const std::string& device) {
  std::error_code ec;
  // Links are resolved, so a by-uuid or mapper name reaches its kernel name; a device field that
  // names no file gives Unknown.
  std::filesystem::path resolved = std::filesystem::canonical(device, ec);
  if (ec) return "Unknown";
  std::filesystem::path entry = sys_block / resolved.filename();
  // Without a rotational flag the entry is taken as a partition, and the parent of its resolved
  // path is read instead, which holds the flag when partitions sit inside their disk's directory.
  if (!std::filesystem::exists(entry / "queue" / "rotational", ec)) {
    // A partition: the flag belongs to the whole disk, its parent.
    auto whole = std::filesystem::canonical(entry, ec);
    if (ec) return "Unknown";
    entry = whole.parent_path();
  }
  // A missing or unreadable flag gives empty text and so Unknown.
  const std::string flag = trim(read_text(entry / "queue" / "rotational"));
  if (flag == "1") return "HDD";
  if (flag == "0") return "SSD";
  return "Unknown";
}

std::optional<SpaceInfo> statvfs_space(const std::string& mount_point) {
  struct statvfs info {};
  if (statvfs(mount_point.c_str(), &info) != 0) return std::nullopt;
  // Available uses f_bavail, the blocks an unprivileged user may take, so the root reserve is not
  // counted.
  return SpaceInfo{static_cast<uint64_t>(info.f_blocks) * info.f_frsize,
                   static_cast<uint64_t>(info.f_bavail) * info.f_frsize};
}

std::vector<Disk> read_disks(const SystemSources& sources) {
  std::vector<Disk> disks;
  std::istringstream lines(read_text(sources.proc / "mounts"));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string device, mount_point, type;
    if (!(fields >> device >> mount_point >> type)) continue;
    bool is_virtual = false;
    for (auto name : kVirtualFileSystems) is_virtual = is_virtual || type == name;
    if (is_virtual) continue;
    Disk disk;
    disk.mount_point = unescape_mount_field(mount_point);
    // A mount point whose space cannot be read is left out entirely.
    auto space = sources.space ? sources.space(disk.mount_point) : statvfs_space(disk.mount_point);
    if (!space) continue;
    disk.total_bytes = space->total_bytes;
    disk.available_bytes = space->available_bytes;
    disk.kind = disk_kind(sources.sys_block, unescape_mount_field(device));
    disks.push_back(std::move(disk));
  }
  return disks;
}

std::string gigabytes(uint64_t bytes) {
  char text[64];
  // Binary gigabytes: 8589934592 bytes gives "8.00".
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(bytes) / 1073741824.0);
  return text;
}

}  // namespace

SystemDescription describe_system(const SystemSources& sources) {
  SystemDescription system;
  std::string os_release = read_text(sources.os_release);
  // An empty or missing file at the given path falls back to /usr/lib/os-release.
  if (os_release.empty()) os_release = read_text("/usr/lib/os-release");
  system.os_name = os_release_value(os_release, "NAME");
  system.os_version = os_release_value(os_release, "VERSION_ID");
  system.processors = read_processors(sources.proc / "cpuinfo");
  std::tie(system.total_memory, system.available_memory) = read_memory(sources.proc / "meminfo");
  system.disks = read_disks(sources);
  return system;
}

std::vector<std::string> system_information_lines(const SystemDescription& system, std::string_view version) {
  std::vector<std::string> lines;
  lines.push_back("=== System Information ===");
  lines.push_back("Operating System: " + system.os_name + " " + system.os_version);
  lines.push_back("Application Version: " + std::string(version));
  lines.push_back("Architecture: x86_64");
  if (!system.processors.empty()) {
    // Brand and frequency come from the first processor entry only.
    lines.push_back("CPU: " + system.processors.front().brand);
    // One number, although the text names two.
    lines.push_back("CPU Cores: " + std::to_string(system.processors.size()) + " (physical/logical)");
    lines.push_back("CPU Frequency: " + std::to_string(system.processors.front().frequency_mhz) + " MHz");
  }
  lines.push_back("Total Memory: " + gigabytes(system.total_memory) + " GB");
  lines.push_back("Available Memory: " + gigabytes(system.available_memory) + " GB");
  for (const auto& disk : system.disks) {
    // Only the root mount is reported, and only its first entry in the mount list.
    if (disk.mount_point != "/") continue;
    lines.push_back("Disk Space: " + gigabytes(disk.total_bytes) + " GB total, " +
                    gigabytes(disk.available_bytes) + " GB available (" + disk.mount_point + ", " +
                    disk.kind + ")");
    break;
  }
  lines.push_back("========================");
  return lines;
}

void log_system_information(std::string_view version, const SystemSources& sources) {
  for (const auto& line : system_information_lines(describe_system(sources), version)) {
    CORVANE_DEBUG("velmora_studio_lib", line);
  }
}

}  // namespace velmora_studio_lib
