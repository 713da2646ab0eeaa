/*
 * Marks a window with a data key while one of its dialogs holds the turn, so take refuses a second
 * turn until that holder is destroyed; a weak pointer lets a turn outlive its window.
 */
#include "shell/gtk/dialog_turn.hpp"

namespace velmora_studio_lib::shell::gtk {
namespace {

// The mark on the window while one of its dialogs is open.
constexpr const char* kOpenDialog = "velmora-open-dialog";

}  // namespace

std::optional<DialogTurn> DialogTurn::take(GtkWindow* window) {
  if (window == nullptr || g_object_get_data(G_OBJECT(window), kOpenDialog) != nullptr) return std::nullopt;
  return DialogTurn(window);
}

DialogTurn::DialogTurn(GtkWindow* window) : window_(window) {
  g_object_set_data(G_OBJECT(window_), kOpenDialog, GINT_TO_POINTER(1));
  g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
}

DialogTurn::DialogTurn(DialogTurn&& other) noexcept : window_(other.window_) {
  if (window_ == nullptr) return;
  // The weak pointer moves to this object's field; the emptied source's destructor then does
  // nothing.
  g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&other.window_));
  other.window_ = nullptr;
  g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
}

DialogTurn::~DialogTurn() {
  if (window_ == nullptr) return;
  g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  // Clearing the mark lets the next take succeed.
  g_object_set_data(G_OBJECT(window_), kOpenDialog, nullptr);
}

}  // namespace velmora_studio_lib::shell::gtk
