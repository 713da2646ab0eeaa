// The http plugin: HTTP requests made for the web view, within the URL scope
// of its grant. Sending and reading the body wait on the network, so they
// run on the shared runtime.
#include "shell/plugins/command_plugin.hpp"
#include "shell/plugins/http/http_client.hpp"
#include "shell/plugins/plugin_settings.hpp"
#include "shell/plugins/plugins.hpp"
#include "shell/scope.hpp"

namespace velmora_studio_lib::shell::plugins::http {
namespace {

class Http final : public CommandPlugin {
 public:
  // The client sits behind a shared pointer so that each blocking command's task can hold its own
  // copy of it.
  explicit Http(ClientSettings settings) : CommandPlugin("http"), client_(std::make_shared<HttpClient>(settings)) {
    command("fetch", [this](PluginCall& call) {
      // A missing "clientConfig" still goes through request_from_json, which refuses it for lack
      // of a "url". A refusal answers the call before anything is registered.
      auto request = request_from_json(nlohmann::json(optional_argument(call.invoke, "clientConfig")));
      if (!request) return answer(call, corvane::err(request.error()));
      // The scope check happens inside fetch, against the scopes of this call's grant. The answer
      // is the new request id, or the refusal's text.
      auto rid = client_->fetch(std::move(*request), url_scope(call.scopes));
      answer(call, rid ? Answer(Json(*rid)) : Answer(corvane::err(rid.error())));
    });
    command("fetch_send", [this](PluginCall& call) {
      // The lambda captures the client pointer, not `this`, so send runs on a client that the
      // runtime's task itself keeps alive.
      with_rid(call, [client = client_](uint64_t rid) -> Answer {
        auto head = client->send(rid);
        if (!head) return corvane::err(head.error());
        return Json(head_json(*head));
      });
    });
    command("fetch_read_body", [this](PluginCall& call) {
      with_rid(call, [client = client_](uint64_t rid) -> Answer {
        auto chunk = client->read_body(rid);
        if (!chunk) return corvane::err(chunk.error());
        Json data = Json::array();
        // Each byte becomes a JSON number from 0 to 255; reading it as unsigned char keeps bytes
        // above 127 from turning negative. For example, the bytes 0x01 0xFF answer {"data": [1,
        // 255], "done": ...}.
        for (unsigned char byte : chunk->bytes) data.push_back(byte);
        return Json{{"data", std::move(data)}, {"done", chunk->done}};
      });
    });
    // cancel and cancel_body answer on the calling thread with null. Only send and read_body go
    // through with_rid and off the main thread.
    command("fetch_cancel", [this](PluginCall& call) {
      auto rid = unsigned_argument(call.invoke, "rid");
      if (!rid) return answer(call, corvane::err(rid.error()));
      client_->cancel(*rid);
      answer(call, Json(nullptr));
    });
    command("fetch_cancel_body", [this](PluginCall& call) {
      auto rid = unsigned_argument(call.invoke, "rid");
      if (!rid) return answer(call, corvane::err(rid.error()));
      client_->cancel_body(*rid);
      answer(call, Json(nullptr));
    });
  }

 private:
  // The rid is parsed on the caller's thread, so a missing or bad rid answers at once. Only valid
  // ids reach `work`, whose return value is the answer.
  void with_rid(PluginCall& call, std::function<Answer(uint64_t)> work) {
    auto rid = unsigned_argument(call.invoke, "rid");
    if (!rid) return answer(call, corvane::err(rid.error()));
    answer_off_main(call, [work = std::move(work), rid = *rid] { return work(rid); });
  }

  // Shared with the runtime's tasks, which may outlive a call.
  std::shared_ptr<HttpClient> client_;
};

}  // namespace

std::unique_ptr<Plugin> init(ClientSettings settings) { return std::make_unique<Http>(std::move(settings)); }
std::unique_ptr<Plugin> init() { return init(ClientSettings{}); }

}  // namespace velmora_studio_lib::shell::plugins::http
