#pragma once
// The clipboard-manager plugin's write_text: the system clipboard (not the
// primary selection) gets the text. GTK runs on the main thread only, so this
// must be called there.

#include <string>

namespace velmora_studio_lib::shell::plugins::clipboard {

void write_text(const std::string& text);

}  // namespace velmora_studio_lib::shell::plugins::clipboard
