#include "support/sandbox.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "app/lib.hpp"
#include "metadata/store.hpp"

namespace corvane::testing {

namespace fs = std::filesystem;

Sandbox::Sandbox()
    : app_data_(fs::canonical(root_.path()) / "app"),
      sidecar_(fs::canonical(root_.path()) / "sidecar"),
      resources_(fs::canonical(root_.path()) / "resources"),
      uv_(sidecar_) {
  fs::create_directories(app_data_);
  fs::create_directories(resources_ / "resources");
  app::init_global_state(app_data_.string(), sidecar_.string(), resources_.string(), 50051, "127.0.0.1");
  if (!metadata::write_env_data_in(app_data_.string(), metadata::EnvData{}).ok()) {
    throw std::runtime_error("cannot write the sandbox's metadata file");
  }
}

void Sandbox::record_environment(const std::string& name, const metadata::EnvDetails& details) const {
  metadata::EnvData data = metadata();
  data.environments[name] = details;
  if (!metadata::write_env_data_in(app_data_.string(), data).ok()) {
    throw std::runtime_error("cannot record environment " + name);
  }
}

fs::path Sandbox::add_project(const std::string& name, std::vector<metadata::Service> services) const {
  const fs::path dir = app_data_ / "uploads" / name;
  fs::create_directories(dir);
  metadata::EnvDetails details;
  details.path = dir.string();
  details.env_type = metadata::EnvType::Project;
  details.services = std::move(services);
  record_environment(name, details);
  return dir;
}

metadata::EnvData Sandbox::metadata() const {
  auto data = metadata::read_env_data_in(app_data_.string());
  if (!data.ok()) throw std::runtime_error("cannot read the sandbox's metadata file");
  return *data;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

bool process_gone(uint32_t pid) {
  if (::kill(static_cast<pid_t>(pid), 0) != 0) return true;
  const auto text = process::proc_stat_text(static_cast<process::Pid>(pid));
  if (!text) return true;
  const auto close = text->rfind(')');
  return close != std::string::npos && close + 2 < text->size() && (*text)[close + 2] == 'Z';
}

std::vector<uint32_t> read_pids(const process::Child& child, size_t count) {
  std::vector<uint32_t> pids;
  std::string line;
  char c;
  while (pids.size() < count && ::read(child.stdout_pipe.get(), &c, 1) == 1) {
    if (c != '\n') {
      line += c;
      continue;
    }
    pids.push_back(static_cast<uint32_t>(std::stoul(line)));
    line.clear();
  }
  return pids;
}

bool port_accepts(uint16_t port) {
  const int fd = connect_loopback(port);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

int connect_loopback(uint16_t port, int receive_buffer) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (receive_buffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace corvane::testing
