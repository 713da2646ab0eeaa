// Files dragged over and dropped onto the web view, reported to the page as
// window events with the pointer position and (on a drop) the files'
// paths and sizes, which the page may then read for a while. Only files dragged in
// from another program count: a drag that starts in the web view is of the
// page's own elements, and its data, file addresses included, is whatever
// the page put there. The web view's own drag handling goes on as usual.

#include <optional>
#include <string>
#include <vector>

#include "shell/drop_paths.hpp"
#include "shell/gtk/gtk_shell.hpp"

namespace velmora_studio_lib::shell::gtk {
namespace {

struct DragState {
  GtkShell* shell;
  bool dropping = false;
  int x = 0;
  int y = 0;
  guint pending_leave = 0;
  // The files of the drag under way, once the web view has asked for them:
  // it asks as the drag enters and not again at the drop.
  GdkDragContext* drag = nullptr;
  std::optional<std::vector<std::string>> paths = std::nullopt;
};

Json position(int x, int y) { return Json{{"x", x}, {"y", y}}; }

void forget_drag(DragState& state) {
  state.drag = nullptr;
  state.paths.reset();
}

// A drop that brought no files of the user's ends the drag for the page as
// a leave does: GTK's own leave before it was held back for the drop, and
// a drop zone would otherwise wait on for good.
void end_without_files(DragState& state) {
  state.dropping = false;
  forget_drag(state);
  state.shell->queue_event(std::string(kDragLeaveEvent), nullptr);
}

// The drop with its files and their sizes: readable from now on, before the
// page hears of it.
void report_drop(DragState& state) {
  if (!state.paths || state.paths->empty()) return end_without_files(state);
  state.dropping = false;
  auto paths = std::move(state.paths);
  forget_drag(state);
  state.shell->dropped_paths().dropped(*paths);
  Json sizes = Json::array();
  for (const auto& size : file_sizes(*paths, plugins::common::DroppedPaths::kKeptPerDrop)) {
    sizes.push_back(size ? Json(*size) : Json(nullptr));
  }
  state.shell->queue_event(std::string(kDragDropEvent), Json{{"paths", *paths},
                                                             {"sizes", std::move(sizes)},
                                                             {"position", position(state.x, state.y)}});
}

void cancel_pending_leave(DragState& state) {
  if (state.pending_leave == 0) return;
  g_source_remove(state.pending_leave);
  state.pending_leave = 0;
}

gboolean on_motion(GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer data) {
  auto* state = static_cast<DragState*>(data);
  cancel_pending_leave(*state);
  state->x = x;
  state->y = y;
  state->shell->queue_event(std::string(kDragOverEvent), Json{{"position", position(x, y)}});
  return FALSE;  // the web view decides about the drop itself
}

void on_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
  auto* state = static_cast<DragState*>(data);
  // GTK reports a leave right before every drop; the leave is only sent
  // when no drop follows in the same turn of the loop.
  if (state->pending_leave != 0) return;
  state->pending_leave = g_idle_add(
      [](gpointer data) -> gboolean {
        auto* state = static_cast<DragState*>(data);
        state->pending_leave = 0;
        forget_drag(*state);
        state->shell->queue_event(std::string(kDragLeaveEvent), nullptr);
        return G_SOURCE_REMOVE;
      },
      state);
}

GdkAtom uri_list() { return gdk_atom_intern_static_string("text/uri-list"); }

bool offers_files(GdkDragContext* context) {
  for (GList* target = gdk_drag_context_list_targets(context); target != nullptr; target = target->next) {
    if (GDK_POINTER_TO_ATOM(target->data) == uri_list()) return true;
  }
  return false;
}

gboolean on_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint, gpointer data) {
  auto* state = static_cast<DragState*>(data);
  cancel_pending_leave(*state);
  state->x = x;
  state->y = y;
  // A drag of no files (text, say) brings no file list to wait for.
  if (!offers_files(context)) {
    end_without_files(*state);
    return FALSE;
  }
  state->dropping = true;
  // The files came while the drag was over the view; otherwise they come
  // once the web view asks for them.
  if (state->drag == context && state->paths) report_drop(*state);
  return FALSE;
}

void on_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint, guint,
                      gpointer data) {
  auto* state = static_cast<DragState*>(data);
  // The web view asks for every kind of data the drag offers, the file
  // list among them and in no fixed place; the others say nothing of
  // files and must not take the list's place.
  if (gtk_selection_data_get_target(selection) != uri_list()) return;
  state->drag = context;
  // A source widget is known only for a drag that began in this program.
  if (gtk_drag_get_source_widget(context) != nullptr) {
    state->paths = std::vector<std::string>{};
  } else {
    gchar** uris = gtk_selection_data_get_uris(selection);
    std::vector<std::string> list;
    for (gchar** uri = uris; uri && *uri; ++uri) list.emplace_back(*uri);
    g_strfreev(uris);
    state->paths = file_paths(list);
  }
  if (state->dropping) report_drop(*state);
}

}  // namespace

void connect_drag_and_drop(GtkShell& shell, GtkWidget* web_view) {
  auto* state = new DragState{&shell};  // lives as long as the web view
  g_signal_connect(web_view, "drag-motion", G_CALLBACK(on_motion), state);
  g_signal_connect(web_view, "drag-leave", G_CALLBACK(on_leave), state);
  g_signal_connect(web_view, "drag-drop", G_CALLBACK(on_drop), state);
  g_signal_connect(web_view, "drag-data-received", G_CALLBACK(on_data_received), state);
  g_object_set_data_full(G_OBJECT(web_view), "velmora-drag-state", state,
                         [](gpointer data) { delete static_cast<DragState*>(data); });
}

}  // namespace velmora_studio_lib::shell::gtk
