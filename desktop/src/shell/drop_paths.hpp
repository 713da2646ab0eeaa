#pragma once
// The window's drag-and-drop events and the file paths of a drop.

#include <string>
#include <string_view>
#include <vector>

namespace velmora_studio_lib::shell {

// {"position": {"x", "y"}} while files are dragged over the web view.
inline constexpr std::string_view kDragOverEvent = "window://drag-over";
// {"paths": [...], "position": {"x", "y"}} when files are dropped.
inline constexpr std::string_view kDragDropEvent = "window://drag-drop";
// null when the drag leaves the web view without a drop.
inline constexpr std::string_view kDragLeaveEvent = "window://drag-leave";

// The local paths of the "file:" URIs of a drop, in order; other URIs are
// left out.
std::vector<std::string> file_paths(const std::vector<std::string>& uris);

}  // namespace velmora_studio_lib::shell
