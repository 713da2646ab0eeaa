#include "shell/plugins/dialog/dialogs.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>

#include "shell/downloads.hpp"

namespace velmora_studio_lib::shell::plugins::dialog {
namespace {

namespace stdfs = std::filesystem;

std::optional<std::string> text(const nlohmann::json& object, const char* key) {
  if (!object.is_object() || !object.contains(key) || !object[key].is_string()) return std::nullopt;
  return object[key].get<std::string>();
}

bool flag(const nlohmann::json& object, const char* key, bool fallback) {
  if (!object.is_object() || !object.contains(key) || !object[key].is_boolean()) return fallback;
  return object[key].get<bool>();
}

std::string upper(std::string value) {
  std::transform(value.begin(), value.end(), value.begin(), [](unsigned char c) { return std::toupper(c); });
  return value;
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& filter : filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const auto& extension : filter.extensions) {
      // GTK matches patterns by case; the usual spellings of a type are
      // lower and upper case.
      const std::string pattern = extension == "*" ? "*" : "*." + extension;
      gtk_file_filter_add_pattern(gtk_filter, pattern.c_str());
      if (upper(pattern) != pattern) gtk_file_filter_add_pattern(gtk_filter, upper(pattern).c_str());
    }
    gtk_file_chooser_add_filter(chooser, gtk_filter);
  }
}

GtkWidget* make_chooser(const FileDialogOptions& options, GtkWindow* parent, GtkFileChooserAction action,
                        const char* default_title, const char* accept_label, std::chrono::milliseconds hold) {
  const std::string title = options.title.value_or(default_title);
  GtkWidget* dialog = gtk::page_file_chooser(title, parent, action, accept_label, hold);
  add_filters(GTK_FILE_CHOOSER(dialog), options.filters);
  return dialog;
}

// A folder the page names, in resolved form; none when it is no folder.
std::optional<stdfs::path> existing_folder(const stdfs::path& path) {
  std::error_code ec;
  if (path.empty() || !path.is_absolute() || !stdfs::is_directory(path, ec)) return std::nullopt;
  stdfs::path resolved = stdfs::canonical(path, ec);
  if (ec) return std::nullopt;
  return resolved;
}

std::vector<std::string> chosen_files(GtkFileChooser* chooser) {
  std::vector<std::string> paths;
  GSList* files = gtk_file_chooser_get_filenames(chooser);
  for (GSList* item = files; item != nullptr; item = item->next) {
    paths.emplace_back(static_cast<char*>(item->data));
    g_free(item->data);
  }
  g_slist_free(files);
  return paths;
}

// Keeps the callback alive until the chooser answers, then lets go of both.
template <class Done>
struct Pending {
  Done done;
  static void on_response(GtkDialog* dialog, gint response, gpointer self);
};

template <>
void Pending<SaveDone>::on_response(GtkDialog* dialog, gint response, gpointer self) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(self));
  std::optional<std::string> path;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      path = name;
      g_free(name);
    }
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
  pending->done(std::move(path));
}

template <>
void Pending<OpenDone>::on_response(GtkDialog* dialog, gint response, gpointer self) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(self));
  std::optional<std::vector<std::string>> paths;
  if (response == GTK_RESPONSE_ACCEPT) paths = chosen_files(GTK_FILE_CHOOSER(dialog));
  gtk_widget_destroy(GTK_WIDGET(dialog));
  pending->done(std::move(paths));
}

template <class Done>
GtkWidget* show(GtkWidget* dialog, Done done) {
  auto* pending = new Pending<Done>{std::move(done)};
  g_signal_connect(dialog, "response", G_CALLBACK(&Pending<Done>::on_response), pending);
  gtk_widget_show_all(dialog);
  return dialog;
}

GtkMessageType message_type(const std::string& kind) {
  if (kind == "warning") return GTK_MESSAGE_WARNING;
  if (kind == "error") return GTK_MESSAGE_ERROR;
  return GTK_MESSAGE_INFO;
}

struct PendingMessage {
  std::function<void(bool)> done;
  static void on_response(GtkDialog* dialog, gint response, gpointer self) {
    std::unique_ptr<PendingMessage> pending(static_cast<PendingMessage*>(self));
    gtk_widget_destroy(GTK_WIDGET(dialog));
    pending->done(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
  }
};

}  // namespace

FileDialogOptions file_dialog_options_from_json(const nlohmann::json& options) {
  FileDialogOptions parsed;
  parsed.title = text(options, "title");
  parsed.default_path = text(options, "defaultPath");
  parsed.multiple = flag(options, "multiple", false);
  parsed.directory = flag(options, "directory", false);
  parsed.can_create_directories = flag(options, "canCreateDirectories", true);
  if (options.is_object() && options.contains("filters") && options["filters"].is_array()) {
    for (const auto& filter : options["filters"]) {
      FileFilter parsed_filter{text(filter, "name").value_or(""), {}};
      if (filter.is_object() && filter.contains("extensions") && filter["extensions"].is_array()) {
        for (const auto& extension : filter["extensions"]) {
          if (extension.is_string()) parsed_filter.extensions.push_back(extension.get<std::string>());
        }
      }
      parsed.filters.push_back(std::move(parsed_filter));
    }
  }
  return parsed;
}

SaveStart save_start(const std::optional<std::string>& default_path, const common::SavePlaces& places,
                     const stdfs::path& fallback) {
  const auto allowed = [&](const std::optional<stdfs::path>& folder) { return folder && !places.refuses(*folder); };
  SaveStart start{fallback, std::nullopt};
  if (!default_path || default_path->empty()) return start;
  const stdfs::path path(*default_path);
  if (auto folder = existing_folder(path)) {
    if (allowed(folder)) start.folder = *folder;
    return start;
  }
  if (auto folder = existing_folder(path.parent_path()); allowed(folder)) start.folder = *folder;
  start.name = offered_file_name(path.filename().string());
  return start;
}

std::vector<std::vector<std::string>> filter_extensions(const FileDialogOptions& options) {
  std::vector<std::vector<std::string>> lists;
  for (const auto& filter : options.filters) lists.push_back(filter.extensions);
  return lists;
}

GtkWidget* make_save_chooser(const FileDialogOptions& options, const SaveStart& start, GtkWindow* parent,
                             std::chrono::milliseconds hold) {
  GtkWidget* dialog = make_chooser(options, parent, GTK_FILE_CHOOSER_ACTION_SAVE, "Save File", "_Save", hold);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_create_folders(chooser, options.can_create_directories);
  if (!start.folder.empty()) gtk_file_chooser_set_current_folder(chooser, start.folder.c_str());
  if (start.name) gtk_file_chooser_set_current_name(chooser, start.name->c_str());
  return dialog;
}

GtkWidget* make_open_chooser(const FileDialogOptions& options, GtkWindow* parent, std::chrono::milliseconds hold) {
  const auto action = options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkWidget* dialog =
      make_chooser(options, parent, action, options.directory ? "Open Folder" : "Open File", "_Open", hold);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, options.multiple);
  if (options.default_path && !options.default_path->empty()) {
    const stdfs::path path(*options.default_path);
    std::error_code ec;
    if (stdfs::is_directory(path, ec)) {
      gtk_file_chooser_set_current_folder(chooser, path.c_str());
    } else if (stdfs::exists(path, ec)) {
      gtk_file_chooser_set_filename(chooser, path.c_str());
    }
  }
  return dialog;
}

GtkWidget* show_save_dialog(const FileDialogOptions& options, const SaveStart& start, GtkWindow* parent, SaveDone done,
                            std::chrono::milliseconds hold) {
  return show(make_save_chooser(options, start, parent, hold), std::move(done));
}

GtkWidget* show_open_dialog(const FileDialogOptions& options, GtkWindow* parent, OpenDone done,
                            std::chrono::milliseconds hold) {
  return show(make_open_chooser(options, parent, hold), std::move(done));
}

MessageOptions message_options_from_json(const nlohmann::json& options) {
  MessageOptions parsed;
  if (options.is_string()) {
    parsed.message = options.get<std::string>();
    return parsed;
  }
  parsed.message = text(options, "message").value_or("");
  parsed.title = text(options, "title");
  parsed.kind = text(options, "kind").value_or("info");
  parsed.ok_label = text(options, "okLabel");
  parsed.cancel_label = text(options, "cancelLabel");
  return parsed;
}

GtkWidget* show_message_dialog(MessageKind kind, const MessageOptions& options, GtkWindow* parent,
                               std::function<void(bool)> done, std::chrono::milliseconds hold) {
  const auto type = kind == MessageKind::Ask && options.kind == "info" ? GTK_MESSAGE_QUESTION : message_type(options.kind);
  // The text is passed as an argument, never as the format.
  GtkWidget* dialog = gtk_message_dialog_new(parent, parent != nullptr ? GTK_DIALOG_MODAL : GtkDialogFlags(0), type,
                                             GTK_BUTTONS_NONE, "%s", options.message.c_str());
  if (options.title) gtk_window_set_title(GTK_WINDOW(dialog), options.title->c_str());
  switch (kind) {
    case MessageKind::Message:
      gtk_dialog_add_button(GTK_DIALOG(dialog), options.ok_label.value_or("Ok").c_str(), GTK_RESPONSE_OK);
      break;
    case MessageKind::Ask:
      gtk_dialog_add_button(GTK_DIALOG(dialog), options.cancel_label.value_or("No").c_str(), GTK_RESPONSE_NO);
      gtk_dialog_add_button(GTK_DIALOG(dialog), options.ok_label.value_or("Yes").c_str(), GTK_RESPONSE_YES);
      break;
    case MessageKind::Confirm:
      gtk_dialog_add_button(GTK_DIALOG(dialog), options.cancel_label.value_or("Cancel").c_str(), GTK_RESPONSE_CANCEL);
      gtk_dialog_add_button(GTK_DIALOG(dialog), options.ok_label.value_or("Ok").c_str(), GTK_RESPONSE_OK);
      break;
  }
  gtk::hold_input_at_first(GTK_DIALOG(dialog), hold);
  g_signal_connect(dialog, "response", G_CALLBACK(&PendingMessage::on_response), new PendingMessage{std::move(done)});
  gtk_widget_show_all(dialog);
  return dialog;
}

}  // namespace velmora_studio_lib::shell::plugins::dialog
