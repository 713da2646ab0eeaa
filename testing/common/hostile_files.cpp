#include "common/hostile_files.hpp"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace corvane::testing {

namespace fs = std::filesystem;

namespace {

void write_whole(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void bind_socket(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (fd < 0 || text.size() >= sizeof address.sun_path) throw std::runtime_error("cannot make a socket at " + text);
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  ::close(fd);
  if (bound != 0) throw std::runtime_error("cannot bind a socket at " + text);
}

}  // namespace

const std::vector<HostileKind>& hostile_kinds() {
  static const std::vector<HostileKind> kinds = {
      {Hostile::Fifo, "a named pipe"},
      {Hostile::LinkToDevZero, "a link to /dev/zero"},
      {Hostile::Directory, "a directory"},
      {Hostile::Socket, "a socket"},
      {Hostile::DanglingLink, "a link whose target is gone"},
      {Hostile::OverBound, "a file over the bound"},
      {Hostile::ReadOnlyFile, "a read-only file"},
      {Hostile::ReadOnlyFolder, "a file in a read-only folder"},
      {Hostile::LongNamedLinkTarget, "a link to a file of a long name"},
  };
  return kinds;
}

bool holds_no_readable_file(Hostile kind) {
  return kind != Hostile::ReadOnlyFile && kind != Hostile::ReadOnlyFolder && kind != Hostile::LongNamedLinkTarget;
}

HostilePlacement::HostilePlacement(Hostile kind, const fs::path& path, const std::string& content, size_t bound)
    : kind_(kind), path_(path), target_(path) {
  fs::create_directories(path.parent_path());
  switch (kind) {
    case Hostile::Fifo:
      if (::mkfifo(path.c_str(), 0644) != 0) throw std::runtime_error("cannot make a FIFO at " + path.string());
      break;
    case Hostile::LinkToDevZero:
      fs::create_symlink("/dev/zero", path);
      break;
    case Hostile::Directory:
      fs::create_directories(path);
      break;
    case Hostile::Socket:
      bind_socket(path);
      break;
    case Hostile::DanglingLink:
      // The file the link named was deleted; its folder is still there.
      target_ = path.parent_path() / ("gone-" + path.filename().string());
      fs::create_symlink(target_, path);
      break;
    case Hostile::OverBound: {
      std::string text = content;
      if (text.size() <= bound) text.append(bound + 1 - text.size(), ' ');
      write_whole(path, text);
      break;
    }
    case Hostile::ReadOnlyFile:
      write_whole(path, content);
      fs::permissions(path, fs::perms(0444));
      break;
    case Hostile::ReadOnlyFolder:
      write_whole(path, content);
      fs::permissions(path, fs::perms(0644));
      fs::permissions(path.parent_path(), fs::perms(0555));
      break;
    case Hostile::LongNamedLinkTarget:
      target_ = path.parent_path() / "long-target" / std::string(240, 'n');
      fs::create_directories(target_.parent_path());
      write_whole(target_, content);
      fs::create_symlink(target_, path);
      break;
  }
}

HostilePlacement::~HostilePlacement() {
  if (kind_ == Hostile::ReadOnlyFolder) {
    std::error_code ignored;
    fs::permissions(path_.parent_path(), fs::perms(0755), ignored);
  }
}

mode_t HostilePlacement::mode() const {
  struct stat status {};
  if (::stat(target_.c_str(), &status) != 0) return 0;
  return status.st_mode & 07777;
}

void expect_returns_within(const std::function<void()>& call, const std::string& what,
                           std::chrono::seconds limit) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
  };
  auto shared = std::make_shared<Shared>();
  std::thread worker([call, shared] {
    call();
    std::lock_guard lock(shared->mutex);
    shared->done = true;
    shared->changed.notify_all();
  });
  std::unique_lock lock(shared->mutex);
  if (!shared->changed.wait_for(lock, limit, [&] { return shared->done; })) {
    std::fprintf(stderr, "FAILED: %s did not return within %lld s; it hangs there, so the test program ends now\n",
                 what.c_str(), static_cast<long long>(limit.count()));
    std::fflush(stderr);
    std::_Exit(1);
  }
  lock.unlock();
  worker.join();
}

WithoutFileOverrides::WithoutFileOverrides() {
  if (::geteuid() != 0) return;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &header, data) != 0) throw std::runtime_error("capget failed");
  effective_[0] = data[0].effective;
  effective_[1] = data[1].effective;
  constexpr unsigned kOverrides = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);
  data[0].effective &= ~kOverrides;
  // Only this thread's credentials change: capset is per thread.
  if (::syscall(SYS_capset, &header, data) != 0) throw std::runtime_error("capset failed");
  dropped_ = true;
}

WithoutFileOverrides::~WithoutFileOverrides() {
  if (!dropped_) return;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &header, data) != 0) return;
  data[0].effective = effective_[0];
  data[1].effective = effective_[1];
  (void)::syscall(SYS_capset, &header, data);
}

pid_t pid_of_ended_process() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  if (child < 0) throw std::runtime_error("fork failed");
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

}  // namespace corvane::testing
