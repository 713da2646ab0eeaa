#pragma once
// A recording stand-in for the window shell: an application handle that
// keeps every emitted event (and can refuse names), and a responder that
// keeps the answer of an invoke.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shell/shell.hpp"
#include "shell/plugin.hpp"
#include "shell/plugins/common/dropped_paths.hpp"

namespace velmora_studio_lib::testing {

class FakeAppHandle final : public shell::AppHandle {
 public:
  struct Emitted {
    std::string event;
    shell::Json payload;
  };

  corvane::Result<void, std::string> emit(std::string_view event, const shell::Json& payload) override;

  // Later emits of this event fail with `error`.
  void refuse(std::string event, std::string error);
  // Runs on every emit, after recording (for re-entry tests).
  void on_emit(std::function<void(const Emitted&)> hook);

  std::vector<Emitted> emitted() const;
  std::vector<Emitted> emitted(std::string_view event) const;

 private:
  mutable std::mutex mutex_;
  std::vector<Emitted> emitted_;
  std::vector<std::pair<std::string, std::string>> refused_;
  std::function<void(const Emitted&)> hook_;
};

class RecordingResponder final : public shell::Responder {
 public:
  struct Answer {
    bool rejected = false;
    shell::Json value;
  };

  void resolve(shell::Json value) override;
  void reject(shell::Json value) override;

  // The first answer, waiting for it at most `timeout`.
  std::optional<Answer> wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));

 private:
  std::mutex mutex_;
  std::condition_variable answered_;
  std::optional<Answer> answer_;
};

// The application being built, as the setup hook sees it: a data directory
// (or a resolution failure), a menu that is recorded (or refused), and a
// recording handle.
class FakeSetupApp final : public shell::SetupApp {
 public:
  explicit FakeSetupApp(std::filesystem::path app_data_dir);

  corvane::Result<std::filesystem::path, std::string> app_data_dir() override;
  std::string package_version() const override { return "0.0.60"; }
  corvane::Result<void, shell::MenuError> set_menu(const shell::Menu& menu) override;
  std::shared_ptr<shell::AppHandle> handle() override { return handle_; }
  std::vector<std::string> page_origins() const override { return page_origins_; }

  void set_page_origins(std::vector<std::string> origins) { page_origins_ = std::move(origins); }
  void fail_app_data_dir(std::string error) { app_data_error_ = std::move(error); }
  void refuse_menu(shell::MenuError error) { menu_error_ = std::move(error); }

  std::shared_ptr<FakeAppHandle> fake_handle() const { return handle_; }
  const std::optional<shell::Menu>& menu() const { return menu_; }
  // The events of the handle, names only, in order.
  std::vector<std::string> event_names() const;

 private:
  std::filesystem::path app_data_dir_;
  std::optional<std::string> app_data_error_;
  std::optional<shell::MenuError> menu_error_;
  std::optional<shell::Menu> menu_;
  std::shared_ptr<FakeAppHandle> handle_ = std::make_shared<FakeAppHandle>();
  std::vector<std::string> page_origins_{"app://localhost"};
};

// An invoke with its own recording responder.
struct TestInvoke {
  shell::Invoke invoke;
  std::shared_ptr<RecordingResponder> responder;
};
TestInvoke make_invoke(std::string command, shell::Json arguments = shell::Json::object());

// The shell as its plugins see it: a recording handle, fixed folders, no
// window, and later launches handed to the plugins it was given.
class FakePluginHost final : public shell::PluginHost {
 public:
  explicit FakePluginHost(shell::BaseDirectories dirs = {}) : dirs_(std::move(dirs)) {}

  std::shared_ptr<shell::AppHandle> app() override { return handle_; }
  shell::BaseDirectories base_directories() override { return dirs_; }
  _GtkWindow* parent_window() override { return nullptr; }
  void launched_again(const std::vector<std::string>& args, const std::string& cwd) override;
  bool claim_user_gesture(shell::GestureUse use) override { return gestures_.claim(use); }
  bool was_dropped(const std::filesystem::path& resolved) override {
    const bool dropped = dropped_.readable(resolved);
    if (after_drop_lookup_) after_drop_lookup_();
    return dropped;
  }

  // The user's clicks and keys, as the test makes them.
  shell::UserGestures& user_gestures() { return gestures_; }
  // The files the user dropped, as the test drops them.
  shell::plugins::common::DroppedPaths& dropped_paths() { return dropped_; }
  // What changes on disk just after a plugin asked whether a path was
  // dropped (another program's doing, racing the plugin).
  void after_drop_lookup(std::function<void()> change) { after_drop_lookup_ = std::move(change); }
  // Attaches the plugin and hands it later launches.
  void attach(shell::Plugin& plugin);
  std::shared_ptr<FakeAppHandle> fake_handle() const { return handle_; }

 private:
  shell::BaseDirectories dirs_;
  shell::UserGestures gestures_;
  shell::plugins::common::DroppedPaths dropped_;
  std::function<void()> after_drop_lookup_;
  std::shared_ptr<FakeAppHandle> handle_ = std::make_shared<FakeAppHandle>();
  std::mutex mutex_;
  std::vector<shell::Plugin*> plugins_;
};

// Calls "plugin:<plugin>|<command>" with the scopes a grant handed it and
// waits for the answer (none when the plugin has no such command or did not
// answer in time).
std::optional<RecordingResponder::Answer> call_plugin(shell::Plugin& plugin, const std::string& command,
                                                      shell::Json arguments, shell::GrantedScopes scopes = {},
                                                      std::map<std::string, std::string> headers = {});

// Installs a fake handle into APP_HANDLE and returns it.
std::shared_ptr<FakeAppHandle> install_app_handle();

}  // namespace velmora_studio_lib::testing
