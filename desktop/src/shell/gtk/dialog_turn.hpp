#pragma once
// One dialog at a time in a window. A page that asks for dialogs by the
// hundred would otherwise get a window for each, all at once, that the user
// must close one by one while the main loop draws them; with one turn per
// window, every later ask is refused until the open dialog has answered.
// The native dialogs of the plugins and the download's save dialog share
// the turn. Main thread only.

#include <gtk/gtk.h>

#include <optional>

namespace velmora_studio_lib::shell::gtk {

class DialogTurn {
 public:
  // The window's turn, while no other dialog of it holds one; none for no
  // window. It ends when the turn is destroyed (once its dialog answered),
  // or with the window.
  static std::optional<DialogTurn> take(GtkWindow* window);

  DialogTurn(DialogTurn&& other) noexcept;
  DialogTurn& operator=(DialogTurn&&) = delete;
  DialogTurn(const DialogTurn&) = delete;
  DialogTurn& operator=(const DialogTurn&) = delete;
  ~DialogTurn();

 private:
  explicit DialogTurn(GtkWindow* window);
  // Cleared by GObject when the window goes.
  GtkWindow* window_ = nullptr;
};

// The refusal of a dialog asked for while another is open.
inline constexpr const char* kDialogAlreadyOpen = "a dialog is already open in this window; answer it first";

}  // namespace velmora_studio_lib::shell::gtk
