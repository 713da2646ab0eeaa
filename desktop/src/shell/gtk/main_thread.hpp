#pragma once
// GTK and WebKit belong to the main thread. Work from any other thread (an
// answer from the shared runtime, an event from the logger) is queued here
// and runs on the main loop, in the order it was posted.

#include <functional>

namespace velmora_studio_lib::shell::gtk {

// Queues `task` for the main loop; never runs it inline, not even when
// called on the main thread, so GTK is never entered from a worker.
void post_to_main(std::function<void()> task);

}  // namespace velmora_studio_lib::shell::gtk
