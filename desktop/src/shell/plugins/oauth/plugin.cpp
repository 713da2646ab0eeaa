// The oauth plugin: the loopback server that receives an OAuth redirect and
// hands its URL to the page as "oauth://url".
#include "shell/plugins/oauth/oauth_server.hpp"

#include "shell/plugins/command_plugin.hpp"
#include "shell/plugins/plugins.hpp"
#include "util/logging.hpp"

namespace velmora_studio_lib::shell::plugins::oauth {
namespace {

constexpr const char* kTarget = "velmora_studio_lib::shell::plugins::oauth";

class OAuth final : public CommandPlugin {
 public:
  OAuth() : CommandPlugin("oauth") {
    // Both the ports and the expected redirect are read from the same config. No "ports" key gives
    // an empty list, meaning any free port. A missing or short state fails here, before any server
    // starts.
    command("start", [this](PluginCall& call) {
      const nlohmann::json config(optional_argument(call.invoke, "config"));
      auto ports = ports_from_config(config);
      if (!ports) return answer(call, corvane::err(ports.error()));
      auto expected = expected_from_config(config);
      if (!expected) return answer(call, corvane::err(expected.error()));
      auto port = servers_->start(*ports, std::move(*expected));
      answer(call, port ? Answer(Json(*port)) : Answer(corvane::err(port.error())));
    });
    command("cancel", [this](PluginCall& call) {
      auto port = unsigned_argument(call.invoke, "port");
      if (!port) return answer(call, corvane::err(port.error()));
      // The check comes before the narrowing cast, which would otherwise wrap: 65536 would become
      // port 0.
      if (*port > 65535) return answer(call, corvane::err("no port: " + std::to_string(*port)));
      servers_->cancel(static_cast<uint16_t>(*port));
      answer(call, Json(nullptr));
    });
  }

  // servers_ is made here because its callback needs the host's app, so both commands rely on
  // attach having run first.
  void attach(PluginHost& host) override {
    CommandPlugin::attach(host);
    servers_ = std::make_unique<OAuthServers>([app = host.app()](const std::string& url) {
      // A failed emit is only logged: the browser has already been answered 200 by then.
      if (auto sent = app->emit(kUrlEvent, Json(url)); !sent) {
        CORVANE_WARN(kTarget, "The sign-in redirect did not reach the page: ", sent.error());
      }
    });
  }

 private:
  std::unique_ptr<OAuthServers> servers_;
};

}  // namespace

std::unique_ptr<Plugin> init() { return std::make_unique<OAuth>(); }

}  // namespace velmora_studio_lib::shell::plugins::oauth
