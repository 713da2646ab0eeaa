// The dialog plugin: native message, open and save dialogs, one at a time
// in the window (a later call is refused until the open one answered), each
// on one click or key press of the user's in the window: a page that asked
// again the moment the user answered would otherwise keep the window's
// dialogs up for good. A save dialog offers only the application's export
// kinds, and what the user chose in it must be of one of them
// (save_kinds.hpp). They run on the main thread without blocking it; the
// answer comes when the user has chosen.
#include "shell/plugins/dialog/dialogs.hpp"

#include <memory>

#include "shell/downloads.hpp"
#include "shell/gtk/dialog_turn.hpp"
#include "shell/plugins/command_plugin.hpp"
#include "shell/plugins/common/path_scope.hpp"
#include "shell/plugins/common/save_kinds.hpp"
#include "shell/plugins/plugins.hpp"

namespace velmora_studio_lib::shell::plugins::dialog {
namespace {

// Held by the dialog's answer, so the turn ends once the dialog answered.
using Turn = std::shared_ptr<gtk::DialogTurn>;

class Dialogs final : public CommandPlugin {
 public:
  explicit Dialogs(std::shared_ptr<common::ChosenPaths> chosen) : CommandPlugin("dialog"), chosen_(std::move(chosen)) {
    command("save", [this](PluginCall& call) {
      auto turn = take_turn();
      if (!turn) return answer(call, corvane::err(turn.error()));
      auto options = file_dialog_options_from_json(nlohmann::json(optional_argument(call.invoke, "options")));
      auto extensions = common::save_extensions(filter_extensions(options));
      if (!extensions) return answer(call, corvane::err(extensions.error()));
      if (auto gesture = claim_gesture(); !gesture) return answer(call, corvane::err(gesture.error()));
      const BaseDirectories dirs = host()->base_directories();
      auto places = std::make_shared<common::SavePlaces>(dirs.home, dirs.config_home, dirs.data_home);
      const SaveStart start = save_start(options.default_path, *places, download_folder(dirs.download, dirs.home));
      show_save_dialog(options, start, host()->parent_window(),
                       [responder = call.invoke.responder, chosen = chosen_, places, extensions = *extensions,
                        turn = *turn](auto path) {
                         if (!path) return responder->resolve(Json(nullptr));
                         auto named = common::named_as_export(*path, extensions);
                         if (!named) return responder->reject(Json(named.error()));
                         path = named->string();
                         // The user may still have gone there by hand.
                         auto resolved = common::resolve_path(*path);
                         if (!resolved || places->refuses(*resolved)) {
                           return responder->reject(Json(common::forbidden_path(*path)));
                         }
                         if (auto refusal = common::save_target_refusal(*path, extensions)) {
                           return responder->reject(Json(*refusal));
                         }
                         // Remembered before the page hears of it, so its write finds it.
                         if (chosen) chosen->remember(*path, extensions);
                         responder->resolve(Json(*path));
                       });
    });
    command("open", [this](PluginCall& call) {
      auto turn = take_turn();
      if (!turn) return answer(call, corvane::err(turn.error()));
      if (auto gesture = claim_gesture(); !gesture) return answer(call, corvane::err(gesture.error()));
      auto options = file_dialog_options_from_json(nlohmann::json(optional_argument(call.invoke, "options")));
      const bool multiple = options.multiple;
      show_open_dialog(options, host()->parent_window(),
                       [responder = call.invoke.responder, multiple, turn = *turn](auto paths) {
                         if (!paths || paths->empty()) return responder->resolve(Json(nullptr));
                         responder->resolve(multiple ? Json(*paths) : Json(paths->front()));
                       });
    });
    for (auto [name, kind] : {std::pair{"message", MessageKind::Message}, std::pair{"ask", MessageKind::Ask},
                              std::pair{"confirm", MessageKind::Confirm}}) {
      command(name, [this, kind](PluginCall& call) {
        auto turn = take_turn();
        if (!turn) return answer(call, corvane::err(turn.error()));
        if (auto gesture = claim_gesture(); !gesture) return answer(call, corvane::err(gesture.error()));
        auto options = message_options_from_json(nlohmann::json(call.invoke.arguments));
        show_message_dialog(kind, options, host()->parent_window(),
                            [responder = call.invoke.responder, turn = *turn](bool yes) { responder->resolve(Json(yes)); });
      });
    }
  }

 private:
  corvane::Result<Turn, std::string> take_turn() const {
    GtkWindow* window = host()->parent_window();
    if (window == nullptr) return corvane::err(std::string("no window to show a dialog in"));
    auto turn = gtk::DialogTurn::take(window);
    if (!turn) return corvane::err(std::string(gtk::kDialogAlreadyOpen));
    return std::make_shared<gtk::DialogTurn>(std::move(*turn));
  }

  // Asked once the turn is taken and the call is sound, so that a refused
  // call spends none of the user's gestures.
  corvane::Result<void, std::string> claim_gesture() const {
    if (!host()->claim_user_gesture(GestureUse::Dialog)) return corvane::err(std::string(kDialogNeedsGesture));
    return {};
  }

  std::shared_ptr<common::ChosenPaths> chosen_;
};

}  // namespace

std::unique_ptr<Plugin> init(std::shared_ptr<common::ChosenPaths> chosen) {
  return std::make_unique<Dialogs>(std::move(chosen));
}

}  // namespace velmora_studio_lib::shell::plugins::dialog
