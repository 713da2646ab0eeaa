// The fs plugin: reads files within the path scope of its grant; writes
// only files the user chose in a save dialog of this run, and never one
// inside the application's data directory. The bytes of write_file arrive
// as the request body, its path (URI-encoded) and options (JSON text) as
// request headers.
#include <glib.h>

#include "shell/plugins/command_plugin.hpp"
#include "shell/plugins/fs/files.hpp"
#include "shell/plugins/plugins.hpp"
#include "shell/scope.hpp"

namespace velmora_studio_lib::shell::plugins::fs {
namespace {

corvane::Result<std::string, std::string> header(const Invoke& invoke, const std::string& name) {
  auto found = invoke.headers.find(name);
  if (found == invoke.headers.end()) return corvane::err("missing request header " + name);
  return found->second;
}

corvane::Result<std::string, std::string> decoded_path(const Invoke& invoke) {
  auto encoded = header(invoke, "path");
  if (!encoded) return corvane::err(encoded.error());
  char* decoded = g_uri_unescape_string(encoded->c_str(), nullptr);
  if (decoded == nullptr) return corvane::err("malformed path header " + *encoded);
  std::string path(decoded);
  g_free(decoded);
  return path;
}

class Files final : public CommandPlugin {
 public:
  explicit Files(std::shared_ptr<common::ChosenPaths> chosen) : CommandPlugin("fs"), chosen_(std::move(chosen)) {
    command("read_file", [this](PluginCall& call) {
      auto path = string_argument(call.invoke, "path");
      if (!path) return answer(call, corvane::err(path.error()));
      answer_off_main(call, [path = *path, scope = path_scope(call.scopes, host()->base_directories())]() -> Answer {
        auto content = read_file(path, scope);
        if (!content) return corvane::err(content.error());
        return Json::binary(std::vector<uint8_t>(content->begin(), content->end()));
      });
    });
    command("write_file", [this](PluginCall& call) {
      if (!call.invoke.arguments.is_binary()) {
        return answer(call, corvane::err(std::string("write_file takes the file's bytes as its body")));
      }
      auto path = decoded_path(call.invoke);
      if (!path) return answer(call, corvane::err(path.error()));
      WriteOptions options;
      if (auto text = header(call.invoke, "options"); text) {
        auto parsed = nlohmann::json::parse(*text, nullptr, false);
        if (parsed.is_discarded()) return answer(call, corvane::err("malformed options header " + *text));
        options = write_options_from_json(parsed);
      }
      auto bytes = std::make_shared<Json::binary_t>(std::move(call.invoke.arguments.get_binary()));
      answer_off_main(call, [path = *path, bytes, options, scope = write_scope()]() -> Answer {
        std::string_view view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        auto written = write_file(path, view, options, scope);
        if (!written) return corvane::err(written.error());
        return Json(nullptr);
      });
    });
    unavailable({"open", "write"});
  }

 private:
  // Narrower than the grant's user folders: see chosen_paths.hpp. The
  // application's data directory holds what start-up trusts and runs (the
  // Python runtime, the environments, the state that picks the start-up's
  // checks, the update record, the logs, the databases, the web view's
  // storage), and the front end writes nothing there; a save dialog whose
  // suggested name points inside it does not open it either.
  common::PathScope write_scope() const {
    common::PathScope scope;
    if (chosen_) {
      for (auto& path : chosen_->all()) scope.allow_exactly(std::move(path));
    }
    const std::string app_data = host()->base_directories().app_data;
    if (auto resolved = common::resolve_path(app_data); resolved) scope.deny_below(std::move(*resolved));
    return scope;
  }

  std::shared_ptr<common::ChosenPaths> chosen_;
};

}  // namespace

std::unique_ptr<Plugin> init(std::shared_ptr<common::ChosenPaths> chosen) {
  return std::make_unique<Files>(std::move(chosen));
}

}  // namespace velmora_studio_lib::shell::plugins::fs
