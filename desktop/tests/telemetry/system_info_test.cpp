/*
 * Tests system description against a fake machine under a per-process temp directory, holding
 * os-release, proc files, a sysfs-like block tree and empty device files. SystemSources points
 * describe_system at that tree and fakes free-space queries. The results are checked as parsed
 * disks, as the formatted lines from system_information_lines, and as the Debug records written by
 * log_system_information. Each test writes its own proc/mounts before describing.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "telemetry/system_info.hpp"
#include "util/logging.hpp"

namespace velmora_studio_lib {
namespace {

namespace fs = std::filesystem;

class SystemInfo : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid suffix keeps concurrent test processes apart, and remove_all clears anything left
    // from an earlier run.
    root_ = fs::temp_directory_path() / ("velmora-sysinfo-" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "proc");
    fs::create_directories(root_ / "block/sda/queue");
    fs::create_directories(root_ / "block/sda/sda1");
    fs::create_directories(root_ / "block/nvme0n1/queue");
    write("block/sda/queue/rotational", "1\n");
    write("block/nvme0n1/queue/rotational", "0\n");
    // A partition's entry is a link into its disk's folder, as in /sys/class/block.
    fs::create_directory_symlink(root_ / "block/sda/sda1", root_ / "block/sda1");
    write("dev/sda1", "");
    write("dev/nvme0n1", "");
    write("os-release",
          "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n");
    // Two processor entries yield "CPU Cores: 2". The frequency comes from the first entry,
    // 2999.873, shown as "2999 MHz".
    write("proc/cpuinfo",
          "processor\t: 0\nmodel name\t: Test CPU @ 3.00GHz\ncpu MHz\t\t: 2999.873\n\n"
          "processor\t: 1\nmodel name\t: Test CPU @ 3.00GHz\ncpu MHz\t\t: 1200.000\n");
    // MemTotal of 16384000 kB divided by 1024² gives 15.625, shown as "15.62 GB". MemAvailable
    // gives 7.8125, shown as "7.81 GB". MemFree does not appear in the lines.
    write("proc/meminfo",
          "MemTotal:       16384000 kB\nMemFree:         1000 kB\nMemAvailable:    8192000 kB\n");
  }
  void TearDown() override { fs::remove_all(root_); }

  void write(const std::string& relative, const std::string& text) {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative) << text;
  }

  SystemSources sources() {
    SystemSources s;
    s.os_release = root_ / "os-release";
    s.proc = root_ / "proc";
    s.sys_block = root_ / "block";
    s.space = [](const std::string& mount) -> std::optional<SpaceInfo> {
      // For "/", 500 GiB total and 123456789012 bytes free are shown as "500.00 GB" and "114.98
      // GB". Every other mount reports 1 GiB total with half of it free.
      if (mount == "/") return SpaceInfo{500ull << 30, 123456789012ull};
      return SpaceInfo{1ull << 30, 1ull << 29};
    };
    return s;
  }

  fs::path root_;
};

TEST_F(SystemInfo, TheWholeBlock) {
  // The proc and tmpfs lines yield no disks. The octal escape \040 in /data\040disk is decoded to
  // a space. Disks keep mount order: nvme0n1 first, then sda1. Only the "/" mount appears in the
  // Disk Space line.
  write("proc/mounts", "proc /proc proc rw 0 0\n" + (root_ / "dev/nvme0n1").string() +
                           " /data\\040disk ext4 rw 0 0\n" + (root_ / "dev/sda1").string() +
                           " / ext4 rw 0 0\ntmpfs /tmp tmpfs rw 0 0\n");
  SystemDescription system = describe_system(sources());
  ASSERT_EQ(system.disks.size(), 2u);
  EXPECT_EQ(system.disks[0].mount_point, "/data disk");
  EXPECT_EQ(system.disks[0].kind, "SSD");
  EXPECT_EQ(system.disks[1].kind, "HDD");  // the partition's disk
  EXPECT_EQ(system_information_lines(system, "0.0.60"),
            (std::vector<std::string>{
                "=== System Information ===", "Operating System: Debian GNU/Linux 12",
                "Application Version: 0.0.60", "Architecture: x86_64", "CPU: Test CPU @ 3.00GHz",
                "CPU Cores: 2 (physical/logical)", "CPU Frequency: 2999 MHz", "Total Memory: 15.62 GB",
                "Available Memory: 7.81 GB", "Disk Space: 500.00 GB total, 114.98 GB available (/, HDD)",
                "========================"}));
}

TEST_F(SystemInfo, MissingPartsLeaveTheirRecordsOut) {
  // An overlay mount has no block device under the fake tree, so its one disk is of kind Unknown.
  write("proc/mounts", "overlay /var/lib overlay rw 0 0\n");
  write("proc/cpuinfo", "");
  fs::remove(root_ / "os-release");
  SystemSources s = sources();
  s.os_release = root_ / "absent";
  SystemDescription system = describe_system(s);
  system.os_name.clear();  // the fallback file of the real system may be read
  system.os_version.clear();
  auto lines = system_information_lines(system, "0.0.60");
  // Without cpuinfo data or a root mount, the CPU and Disk Space lines are left out. The Operating
  // System line remains, with empty name and version.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "=== System Information ===", "Operating System:  ", "Application Version: 0.0.60",
                       "Architecture: x86_64", "Total Memory: 15.62 GB", "Available Memory: 7.81 GB",
                       "========================"}));
  ASSERT_EQ(system.disks.size(), 1u);
  EXPECT_EQ(system.disks[0].kind, "Unknown");
}

TEST_F(SystemInfo, LogsEachRecordAtDebug) {
  auto* log = corvane::log::capture();
  write("proc/mounts", (root_ / "dev/sda1").string() + " / ext4 rw 0 0\n");
  log_system_information("0.0.60", sources());
  const auto records = log->records();
  // Eleven records, one per formatted line, as in the full block shown above.
  ASSERT_EQ(records.size(), 11u);
  for (const auto& record : records) {
    EXPECT_EQ(record.level, corvane::log::Level::Debug);
    EXPECT_EQ(record.target, "velmora_studio_lib");
  }
  EXPECT_EQ(records.front().message, "=== System Information ===");
}

}  // namespace
}  // namespace velmora_studio_lib
