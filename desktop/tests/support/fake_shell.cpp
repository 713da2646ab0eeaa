#include "support/fake_shell.hpp"

#include "core/cells.hpp"

namespace velmora_studio_lib::testing {

corvane::Result<void, std::string> FakeAppHandle::emit(std::string_view event,
                                                       const shell::Json& payload) {
  std::function<void(const Emitted&)> hook;
  Emitted emitted{std::string(event), payload};
  {
    std::lock_guard lock(mutex_);
    for (const auto& [name, error] : refused_) {
      if (name == event) return corvane::err(error);
    }
    emitted_.push_back(emitted);
    hook = hook_;
  }
  if (hook) hook(emitted);
  return {};
}

void FakeAppHandle::refuse(std::string event, std::string error) {
  std::lock_guard lock(mutex_);
  refused_.emplace_back(std::move(event), std::move(error));
}

void FakeAppHandle::on_emit(std::function<void(const Emitted&)> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

std::vector<FakeAppHandle::Emitted> FakeAppHandle::emitted() const {
  std::lock_guard lock(mutex_);
  return emitted_;
}

std::vector<FakeAppHandle::Emitted> FakeAppHandle::emitted(std::string_view event) const {
  std::lock_guard lock(mutex_);
  std::vector<Emitted> matching;
  for (const auto& e : emitted_) {
    if (e.event == event) matching.push_back(e);
  }
  return matching;
}

void RecordingResponder::resolve(shell::Json value) {
  {
    std::lock_guard lock(mutex_);
    if (answer_) return;
    answer_ = Answer{false, std::move(value)};
  }
  answered_.notify_all();
}

void RecordingResponder::reject(shell::Json value) {
  {
    std::lock_guard lock(mutex_);
    if (answer_) return;
    answer_ = Answer{true, std::move(value)};
  }
  answered_.notify_all();
}

std::optional<RecordingResponder::Answer> RecordingResponder::wait(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  answered_.wait_for(lock, timeout, [&] { return answer_.has_value(); });
  return answer_;
}

FakeSetupApp::FakeSetupApp(std::filesystem::path app_data_dir) : app_data_dir_(std::move(app_data_dir)) {}

corvane::Result<std::filesystem::path, std::string> FakeSetupApp::app_data_dir() {
  if (app_data_error_) return corvane::err(*app_data_error_);
  return app_data_dir_;
}

corvane::Result<void, shell::MenuError> FakeSetupApp::set_menu(const shell::Menu& menu) {
  if (menu_error_) return corvane::err(*menu_error_);
  menu_ = menu;
  return {};
}

std::vector<std::string> FakeSetupApp::event_names() const {
  std::vector<std::string> names;
  for (const auto& emitted : handle_->emitted()) names.push_back(emitted.event);
  return names;
}

TestInvoke make_invoke(std::string command, shell::Json arguments) {
  auto responder = std::make_shared<RecordingResponder>();
  return {shell::Invoke{std::move(command), std::move(arguments), responder}, responder};
}

void FakePluginHost::launched_again(const std::vector<std::string>& args, const std::string& cwd) {
  std::vector<shell::Plugin*> plugins;
  {
    std::lock_guard lock(mutex_);
    plugins = plugins_;
  }
  for (auto* plugin : plugins) plugin->launched_again(args, cwd);
}

void FakePluginHost::attach(shell::Plugin& plugin) {
  {
    std::lock_guard lock(mutex_);
    plugins_.push_back(&plugin);
  }
  plugin.attach(*this);
}

std::optional<RecordingResponder::Answer> call_plugin(shell::Plugin& plugin, const std::string& command,
                                                      shell::Json arguments, shell::GrantedScopes scopes,
                                                      std::map<std::string, std::string> headers) {
  auto invoke = make_invoke("plugin:" + std::string(plugin.name()) + "|" + command, std::move(arguments));
  invoke.invoke.headers = std::move(headers);
  if (!plugin.handle(shell::PluginCall{command, invoke.invoke, std::move(scopes)})) return std::nullopt;
  return invoke.responder->wait();
}

std::shared_ptr<FakeAppHandle> install_app_handle() {
  auto handle = std::make_shared<FakeAppHandle>();
  APP_HANDLE().set(handle);
  return handle;
}

}  // namespace velmora_studio_lib::testing
