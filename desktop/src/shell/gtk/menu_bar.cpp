// The application menu as a GTK menu bar above the web view. Custom items
// reach the menu-event handler by their id; predefined items do their
// standard thing. The predefined items that only macOS has (Services, Hide
// Others, Show All) have no counterpart here and are left out.

#include "shell/accelerator.hpp"
#include "shell/gtk/about_dialog.hpp"
#include "shell/gtk/gtk_shell.hpp"

namespace velmora_studio_lib::shell::gtk {
namespace {

using Kind = MenuItem::Kind;

// One row of kPredefined: the label and GTK-syntax key that build_menu_bar gives an item of this
// kind.
struct Predefined {
  Kind kind;
  const char* label;
  const char* accelerator;  // GTK syntax; nullptr for none
  // Editing keys belong to the focused page element (a code editor keeps
  // its own undo history), so these accelerators are shown but not taken.
  bool shown_only;
};

// A kind with no row here gets nullptr from predefined(), and build_menu_bar drops its items. Hide
// has no key of its own and, in activate, iconifies the window just as Minimize does.
constexpr Predefined kPredefined[] = {
    {Kind::About, "About Velmora Studio", nullptr, false},
    {Kind::Hide, "Hide Velmora Studio", nullptr, false},
    {Kind::Quit, "Quit Velmora Studio", "<Control>q", false},
    {Kind::Undo, "Undo", "<Control>z", true},
    {Kind::Redo, "Redo", "<Shift><Control>z", true},
    {Kind::Cut, "Cut", "<Control>x", true},
    {Kind::Copy, "Copy", "<Control>c", true},
    {Kind::Paste, "Paste", "<Control>v", true},
    {Kind::SelectAll, "Select All", "<Control>a", true},
    {Kind::Fullscreen, "Toggle Full Screen", "F11", false},
    {Kind::Minimize, "Minimize", nullptr, false},
    {Kind::Maximize, "Maximize", nullptr, false},
    {Kind::CloseWindow, "Close Window", "<Control>w", false},
};

// A linear search of the static table, so the pointer it returns stays valid for the whole run.
const Predefined* predefined(Kind kind) {
  for (const auto& item : kPredefined) {
    if (item.kind == kind) return &item;
  }
  return nullptr;
}

// The WebKit editing command for each editing kind. Every other kind gets nullptr, which makes
// activate's default branch a no-op.
const char* editing_command(Kind kind) {
  switch (kind) {
    case Kind::Undo:
      return WEBKIT_EDITING_COMMAND_UNDO;
    case Kind::Redo:
      return WEBKIT_EDITING_COMMAND_REDO;
    case Kind::Cut:
      return WEBKIT_EDITING_COMMAND_CUT;
    case Kind::Copy:
      return WEBKIT_EDITING_COMMAND_COPY;
    case Kind::Paste:
      return WEBKIT_EDITING_COMMAND_PASTE;
    case Kind::SelectAll:
      return WEBKIT_EDITING_COMMAND_SELECT_ALL;
    default:
      return nullptr;
  }
}

// One is allocated for each menu widget and freed when its signal closure is destroyed. activate
// dereferences shell, so the shell has to outlive the menu bar.
struct Activation {
  GtkShell* shell;
  Kind kind;
  std::string id;
};

// The shell may have no window yet. Every window action checks for null, and the About dialog then
// opens without a parent.
void activate(GtkMenuItem*, gpointer data) {
  auto* what = static_cast<Activation*>(data);
  GtkShell& shell = *what->shell;
  GtkWindow* window = shell.window() ? GTK_WINDOW(shell.window()) : nullptr;
  switch (what->kind) {
    case Kind::Custom:
      shell.on_menu_item(what->id);
      return;
    case Kind::About:
      show_about_dialog(shell.context(), window);
      return;
    case Kind::Quit:
      shell.quit();
      return;
    case Kind::Hide:
    case Kind::Minimize:
      if (window) gtk_window_iconify(window);
      return;
    case Kind::Maximize:
      if (window) {
        if (gtk_window_is_maximized(window))
          gtk_window_unmaximize(window);
        else
          gtk_window_maximize(window);
      }
      return;
    case Kind::Fullscreen:
      if (window) {
        // Before the window is realized it has no GdkWindow, so full stays false and the toggle
        // goes to full screen.
        GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
        bool full = native && (gdk_window_get_state(native) & GDK_WINDOW_STATE_FULLSCREEN);
        if (full)
          gtk_window_unfullscreen(window);
        else
          gtk_window_fullscreen(window);
      }
      return;
    case Kind::CloseWindow:
      if (window) gtk_window_close(window);
      return;
    // The editing kinds land here. Their keys are shown only, so a key press reaches the page
    // directly; this branch runs only when the item is clicked, and only while a web view exists.
    default:
      if (const char* command = editing_command(what->kind); command && shell.web_view()) {
        webkit_web_view_execute_editing_command(shell.web_view(), command);
      }
      return;
  }
}

// gtk_accelerator_parse leaves key at 0 when it cannot read the string, and that becomes a Build
// error. Shown-only keys are only drawn on the item's accel label. Other keys are bound in the
// accelerator group, where pressing them emits the item's "activate".
corvane::Result<void, MenuError> add_accelerator(GtkWidget* item, const std::string& gtk_accelerator,
                                                 bool shown_only, GtkAccelGroup* accel_group) {
  guint key = 0;
  GdkModifierType modifiers{};
  gtk_accelerator_parse(gtk_accelerator.c_str(), &key, &modifiers);
  if (key == 0)
    return corvane::err(
        MenuError{MenuError::Stage::Build, "GTK cannot use the accelerator " + gtk_accelerator});
  if (shown_only) {
    gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(item))), key, modifiers);
  } else {
    gtk_widget_add_accelerator(item, "activate", accel_group, key, modifiers, GTK_ACCEL_VISIBLE);
  }
  return {};
}

}  // namespace

// Submenus are built in order. On any error, fail destroys the whole bar, including the submenus
// already appended, and returns only the error. The menus share accel_group, so bound keys work
// when the window holds that group.
corvane::Result<GtkWidget*, MenuError> build_menu_bar(GtkShell& shell, const Menu& menu,
                                                      GtkAccelGroup* accel_group) {
  GtkWidget* bar = gtk_menu_bar_new();
  auto fail = [&](MenuError error) -> corvane::Result<GtkWidget*, MenuError> {
    gtk_widget_destroy(bar);
    return corvane::err(std::move(error));
  };
  for (const auto& submenu : menu.submenus) {
    GtkWidget* top = gtk_menu_item_new_with_label(submenu.title.c_str());
    GtkWidget* items = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(items), accel_group);
    // Separators collapse as the loop runs. For example, items [Separator, Copy, Separator,
    // Separator, a macOS-only item, Paste] yield Copy, one separator, Paste: the leading separator
    // is skipped, the second separator is appended, the third is skipped, and the dropped item
    // leaves the flag set.
    bool last_was_separator = true;  // no separator at the top
    for (const auto& item : submenu.items) {
      if (item.kind == Kind::Separator) {
        if (!last_was_separator) gtk_menu_shell_append(GTK_MENU_SHELL(items), gtk_separator_menu_item_new());
        last_was_separator = true;
        continue;
      }
      std::string label;
      std::optional<std::string> accelerator;
      bool shown_only = false;
      if (item.kind == Kind::Custom) {
        label = item.title;
        if (item.accelerator) {
          auto converted = to_gtk_accelerator(*item.accelerator);
          // A custom accelerator that cannot be converted fails the whole bar, not just this item.
          if (!converted) return fail(MenuError{MenuError::Stage::Build, converted.error()});
          accelerator = *converted;
        }
      } else if (const Predefined* known = predefined(item.kind)) {
        label = known->label;
        if (known->accelerator) accelerator = known->accelerator;
        shown_only = known->shown_only;
      } else {
        continue;  // macOS only
      }
      GtkWidget* widget = gtk_menu_item_new_with_label(label.c_str());
      gtk_widget_set_sensitive(widget, item.enabled);
      if (accelerator) {
        // The widget is not yet in the menu, so it is destroyed here; fail only destroys what the
        // bar already holds.
        if (auto added = add_accelerator(widget, *accelerator, shown_only, accel_group); !added) {
          gtk_widget_destroy(widget);
          return fail(added.error());
        }
      }
      // g_signal_connect_data takes ownership through the destroy callback, which frees the
      // Activation when the widget's handler goes away.
      auto* activation = new Activation{&shell, item.kind, item.id};
      g_signal_connect_data(
          widget, "activate", G_CALLBACK(activate), activation,
          [](gpointer data, GClosure*) { delete static_cast<Activation*>(data); }, GConnectFlags(0));
      gtk_menu_shell_append(GTK_MENU_SHELL(items), widget);
      last_was_separator = false;
    }
    // A trailing separator left by a dropped item goes too.
    GList* children = gtk_container_get_children(GTK_CONTAINER(items));
    // For example, [Copy, Separator, a macOS-only item] leaves Copy followed by a separator, and
    // that separator is destroyed here. A submenu whose items were all dropped still appears, with
    // an empty menu.
    if (GList* last = g_list_last(children); last && GTK_IS_SEPARATOR_MENU_ITEM(last->data)) {
      gtk_widget_destroy(GTK_WIDGET(last->data));
    }
    g_list_free(children);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), items);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  }
  return bar;
}

}  // namespace velmora_studio_lib::shell::gtk
