#pragma once
// The program under test, run in a session of its own with a home and data
// directory of its own, and how its end is judged. Include it before
// x11_screen.hpp (X11's macros break the test headers).

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "window/session.hpp"

namespace velmora_studio_lib::testing {

namespace fs = std::filesystem;

// A loopback port nothing listens on right now (the kernel's pick, released).
inline uint16_t closed_loopback_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);
  return ntohs(address.sin_port);
}

class RunningApp {
 public:
  // A fresh tree under `root`.
  explicit RunningApp(const fs::path& root) : root_(root) {
    fs::remove_all(root_);
    fs::create_directories(home());
    fs::create_directories(app_data());
    fs::create_directories(install_dir());
    // The single-instance lock of this tree only: a running instance of the
    // user's would otherwise take the launch over.
    fs::create_directories(root_ / "run");
    fs::permissions(root_ / "run", fs::perms::owner_all);
  }

  // Runs `binary` from install_dir(), where it is linked (or copied): the
  // program takes its companion programs and resources from its own
  // directory, and those of the build tree are not the test's.
  // With `closed_streams`, standard output and error are closed at exec, as
  // a launcher may leave them.
  void start(const fs::path& binary, bool closed_streams = false) {
    closed_streams_ = closed_streams;
    installed_ = install_dir() / binary.filename();
    std::error_code ec;
    fs::remove(installed_, ec);
    fs::create_hard_link(binary, installed_, ec);
    if (ec) fs::copy_file(binary, installed_, fs::copy_options::overwrite_existing);
    pid_ = spawn({}, "output.txt");
    session_ = pid_;
  }

  // Launches the started program once more, with `args`, in the same tree;
  // its wait status once it has ended.
  std::optional<int> launch_again(const std::vector<std::string>& args, std::chrono::milliseconds timeout) {
    const pid_t again = spawn(args, "again-output.txt");
    std::optional<int> status;
    wait_until(timeout, [&] {
      int s = 0;
      if (waitpid(again, &s, WNOHANG) == again) status = s;
      return status.has_value();
    });
    if (!status) {
      kill(-again, SIGKILL);
      waitpid(again, nullptr, 0);
    }
    return status;
  }

 private:
  pid_t spawn(const std::vector<std::string>& args, const std::string& output) {
    // What the program sends outside (the log export) goes to a proxy that
    // is not there, so nothing leaves the machine.
    const std::string proxy = "http://127.0.0.1:" + std::to_string(closed_loopback_port());
    const std::string out = (root_ / output).string();
    const pid_t pid = fork();
    if (pid == 0) {
      // A session of its own: the group signal at exit stays inside it,
      // whatever the program does about its process group.
      setsid();
      setenv("HOME", home().c_str(), 1);
      setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
      setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
      setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
      setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
      for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"}) {
        setenv(name, proxy.c_str(), 1);
      }
      setenv("no_proxy", "127.0.0.1,localhost", 1);
      setenv("NO_PROXY", "127.0.0.1,localhost", 1);
      int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 1);
      dup2(fd, 2);
      close(fd);
      if (closed_streams_) {
        close(1);
        close(2);
      }
      std::vector<char*> argv = {const_cast<char*>(installed_.c_str())};
      for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      execv(installed_.c_str(), argv.data());
      _exit(127);
    }
    return pid;
  }

 public:

  // Waits for the program to end; its wait status.
  std::optional<int> wait_for_exit(std::chrono::milliseconds timeout) {
    std::optional<int> status;
    wait_until(timeout, [&] {
      int s = 0;
      if (waitpid(pid_, &s, WNOHANG) == pid_) status = s;
      return status.has_value();
    });
    if (status) pid_ = -1;
    return status;
  }

  // Whatever of the program still runs is killed; its tree goes too.
  ~RunningApp() {
    if (session_ > 0) kill(-session_, SIGKILL);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // The program's pid, which is also its session's and process group's id.
  pid_t pid() const { return session_; }
  fs::path home() const { return root_ / "home"; }
  fs::path install_dir() const { return root_ / "bin"; }
  fs::path app_data() const { return root_ / "data" / "com.velmora.studio"; }
  std::string log() const {
    std::string text;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(app_data() / "logs", ec)) text += read_text_file(entry.path());
    return text;
  }
  std::string output() const { return read_text_file(root_ / "output.txt"); }

 private:
  fs::path root_;
  fs::path installed_;
  bool closed_streams_ = false;
  pid_t pid_ = -1;
  pid_t session_ = -1;
};

// The exit ends the program and its group: with status 0 after a normal
// quit, by `by_signal` when that signal from outside started it; nothing of
// it stays.
inline void expect_group_exit(RunningApp& app, std::chrono::milliseconds exit_limit,
                              std::chrono::milliseconds leftover_limit, int by_signal = 0) {
  const pid_t session = app.pid();
  auto status = app.wait_for_exit(exit_limit);
  ASSERT_TRUE(status.has_value()) << "the program did not end\n" << app.output();
  if (by_signal == 0) {
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status << "\n"
                                                                 << app.output();
  } else {
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == by_signal) << "wait status " << *status << "\n"
                                                                        << app.output();
  }
  EXPECT_TRUE(wait_until(leftover_limit, [&] { return processes_in_session(session).empty(); }))
      << "processes left in the program's session: " << processes_in_session(session).size();
}

}  // namespace velmora_studio_lib::testing
