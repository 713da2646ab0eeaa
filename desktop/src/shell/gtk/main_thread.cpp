#include "shell/gtk/main_thread.hpp"

#include <glib.h>

namespace velmora_studio_lib::shell::gtk {

void post_to_main(std::function<void()> task) {
  auto* boxed = new std::function<void()>(std::move(task));
  GSource* source = g_idle_source_new();
  // Default priority, above redraws: answers and events should not wait
  // for idle time.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

}  // namespace velmora_studio_lib::shell::gtk
