#pragma once
// The native dialogs: file choosers for open and save and message, ask and
// confirm boxes. Each is the page's, so each ignores the keyboard and its
// accepting button for its first second on screen (dialog_guard.hpp); the
// choosers are GTK's own dialog rather than a desktop portal's, which this
// program could not hold so. GTK runs on the main thread only: every
// function here must be called there, and the answer comes through the
// callback once the user has chosen; nothing blocks.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "shell/gtk/dialog_guard.hpp"
#include "shell/plugins/common/save_places.hpp"

namespace velmora_studio_lib::shell::plugins::dialog {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct FileDialogOptions {
  std::optional<std::string> title;
  // A folder to start in, or a file: its folder, and for saving its name.
  std::optional<std::string> default_path;
  std::vector<FileFilter> filters;
  bool multiple = false;
  bool directory = false;
  bool can_create_directories = true;
};

// {"title", "defaultPath", "filters": [{"name", "extensions": [...]}],
// "multiple", "directory", "canCreateDirectories"}, each optional.
FileDialogOptions file_dialog_options_from_json(const nlohmann::json& options);

// Where the save dialog starts and the name it offers. The page picks the
// suggestion, so it is taken only as far as it is safe to accept with one
// press of Return: its folder only when it exists and a save may go there
// (else `fallback`), its name without path parts and leading dots (so no
// hidden file is offered), as the download dialog offers a page's name.
// A suggested folder alone gives no name.
struct SaveStart {
  std::filesystem::path folder;
  std::optional<std::string> name;
};
SaveStart save_start(const std::optional<std::string>& default_path, const common::SavePlaces& places,
                     const std::filesystem::path& fallback);

// The extensions of every filter of the options, in order.
std::vector<std::vector<std::string>> filter_extensions(const FileDialogOptions& options);

// The choosers (GtkFileChooserDialog), configured but not shown, held for
// `hold` once shown.
GtkWidget* make_save_chooser(const FileDialogOptions& options, const SaveStart& start, GtkWindow* parent,
                             std::chrono::milliseconds hold = gtk::kPageDialogHold);
GtkWidget* make_open_chooser(const FileDialogOptions& options, GtkWindow* parent,
                             std::chrono::milliseconds hold = gtk::kPageDialogHold);

using SaveDone = std::function<void(std::optional<std::string> path)>;
using OpenDone = std::function<void(std::optional<std::vector<std::string>> paths)>;

// Shows the chooser; `done` gets the chosen path(s), or nullopt when the
// user cancelled. The returned chooser lives until it has answered.
GtkWidget* show_save_dialog(const FileDialogOptions& options, const SaveStart& start, GtkWindow* parent, SaveDone done,
                            std::chrono::milliseconds hold = gtk::kPageDialogHold);
GtkWidget* show_open_dialog(const FileDialogOptions& options, GtkWindow* parent, OpenDone done,
                            std::chrono::milliseconds hold = gtk::kPageDialogHold);

enum class MessageKind { Message, Ask, Confirm };

struct MessageOptions {
  std::string message;
  std::optional<std::string> title;
  // "info", "warning" or "error".
  std::string kind = "info";
  std::optional<std::string> ok_label;
  std::optional<std::string> cancel_label;
};

// {"message", "title", "kind", "okLabel", "cancelLabel"}; the message may also
// be a bare text.
MessageOptions message_options_from_json(const nlohmann::json& options);

// A message shows one button (answer true); ask shows Yes and No, confirm
// Ok and Cancel (true for the first). Closing the box answers false.
GtkWidget* show_message_dialog(MessageKind kind, const MessageOptions& options, GtkWindow* parent,
                               std::function<void(bool)> done,
                               std::chrono::milliseconds hold = gtk::kPageDialogHold);

}  // namespace velmora_studio_lib::shell::plugins::dialog
