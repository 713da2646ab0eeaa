// The fs plugin: reads only files the user dropped on the window lately
// (within the path scope of its grant); writes only files the user chose in
// a save dialog of this run, once each, of a bounded size and of the kinds
// that dialog offered (save_kinds.hpp), and never one inside the
// application's data directory or a place whose files run at login or start
// (save_places.hpp). The bytes of write_file arrive as the request body,
// its path (URI-encoded) and options (JSON text) as request headers.
#include <glib.h>

#include "shell/plugins/command_plugin.hpp"
#include "shell/plugins/common/save_kinds.hpp"
#include "shell/plugins/common/save_places.hpp"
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
  Files(std::shared_ptr<common::ChosenPaths> chosen, std::size_t max_save_bytes)
      : CommandPlugin("fs"), chosen_(std::move(chosen)), max_save_bytes_(max_save_bytes) {
    command("read_file", [this](PluginCall& call) {
      auto path = string_argument(call.invoke, "path");
      if (!path) return answer(call, corvane::err(path.error()));
      PluginHost* host = this->host();
      auto scope = path_scope(call.scopes, host->base_directories());
      answer_off_main(call, [path = *path, scope = std::move(scope), host]() -> Answer {
        // A file the user dropped on the window lately, and no other: see
        // dropped_paths.hpp.
        auto resolved = common::resolve_path(path);
        if (!resolved || !scope.allows(*resolved) || !host->was_dropped(*resolved)) {
          return corvane::err(common::forbidden_path(path));
        }
        // The read admits that resolved path alone: should the file have
        // been replaced by a link since (to the user's key, say), the path
        // now resolves elsewhere and is refused, and a link put there
        // after that is not followed.
        common::PathScope dropped;
        dropped.allow_exactly(std::move(*resolved));
        auto content = read_file(path, dropped);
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
      if (call.invoke.arguments.get_binary().size() > max_save_bytes_) {
        return answer(call, corvane::err(too_large_to_save(call.invoke.arguments.get_binary().size(), max_save_bytes_)));
      }
      auto scope = write_scope(*path);
      if (!scope) return answer(call, corvane::err(scope.error()));
      auto bytes = std::make_shared<Json::binary_t>(std::move(call.invoke.arguments.get_binary()));
      answer_off_main(call, [path = *path, bytes, options, scope = std::move(*scope)]() -> Answer {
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
  // scope admits `path` alone, once it has taken that path's one save. The
  // application's data directory holds what start-up trusts and runs (the
  // Python runtime, the environments, the state that picks the start-up's
  // checks, the update record, the logs, the databases, the web view's
  // storage), and the front end writes nothing there; nor in a place whose
  // files run at login or start. Those are refused before a save is taken.
  corvane::Result<common::PathScope, std::string> write_scope(const std::string& path) const {
    auto resolved = common::resolve_path(path);
    if (!resolved) return corvane::err(common::forbidden_path(path));
    const BaseDirectories dirs = host()->base_directories();
    common::PathScope scope;
    if (auto app_data = common::resolve_path(dirs.app_data); app_data) scope.deny_below(std::move(*app_data));
    scope.allow_exactly(*resolved);
    const common::SavePlaces places(dirs.home, dirs.config_home, dirs.data_home);
    if (!scope.allows(*resolved) || places.refuses(*resolved) || !chosen_) {
      return corvane::err(common::forbidden_path(path));
    }
    auto extensions = chosen_->take(*resolved);
    if (!extensions) return corvane::err(common::forbidden_path(path));
    // Again at the write: what lies at the chosen place may have changed
    // since the dialog.
    if (auto refusal = common::save_target_refusal(*resolved, *extensions)) return corvane::err(*refusal);
    return scope;
  }

  std::shared_ptr<common::ChosenPaths> chosen_;
  std::size_t max_save_bytes_;
};

}  // namespace

std::string too_large_to_save(std::size_t bytes, std::size_t limit) {
  return "too large to save: " + std::to_string(bytes) + " bytes, more than " + std::to_string(limit);
}

std::unique_ptr<Plugin> init(std::shared_ptr<common::ChosenPaths> chosen, std::size_t max_save_bytes) {
  return std::make_unique<Files>(std::move(chosen), max_save_bytes);
}

}  // namespace velmora_studio_lib::shell::plugins::fs
