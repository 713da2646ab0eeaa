#pragma once
// Handing URLs and files to the desktop's default applications: open_url and
// open_path through xdg-open, reveal_item_in_dir through the desktop's file
// manager. Each is started and left running among `programs` (which bounds
// how many run at once for each asker: the page's own calls, and those on
// the user's click or key); the plugin's commands answer once it has run
// for a moment without failing.

#include <string>

#include "shell/plugins/common/path_scope.hpp"
#include "shell/plugins/common/spawn.hpp"
#include "shell/plugins/common/url_scope.hpp"
#include "util/result.hpp"

namespace velmora_studio_lib::shell::plugins::opener {

// Opens the URL with its default handler when the scope admits it.
// `on_end` learns how xdg-open ended, its failure in words the user reads.
corvane::Result<void, std::string> open_url(const std::string& url, const common::UrlScope& scope,
                                            common::RunningPrograms& programs,
                                            common::Asker asker = common::Asker::Page,
                                            common::RunningPrograms::OnEnd on_end = {});

// Opens the file or folder with its default application when its resolved
// path lies within the scope; `on_end` as for open_url.
corvane::Result<void, std::string> open_path(const std::string& path, const common::PathScope& scope,
                                             common::RunningPrograms& programs,
                                             common::Asker asker = common::Asker::Page,
                                             common::RunningPrograms::OnEnd on_end = {});

// Shows the item selected in its folder, when its resolved path lies within
// the scope: through the file manager's ShowItems call on the session bus,
// or, where no file manager answers it, by opening the folder that holds
// the item. The file manager's call holds a place among `programs` while
// it lasts, as the opener it stands for would: it opens a window too.
corvane::Result<void, std::string> reveal_item_in_dir(const std::string& path, const common::PathScope& scope,
                                                      common::RunningPrograms& programs,
                                                      common::Asker asker = common::Asker::Page);

}  // namespace velmora_studio_lib::shell::plugins::opener
