#pragma once
// The window's drag-and-drop events and the file paths of a drop.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora_studio_lib::shell {

// {"position": {"x", "y"}} while files are dragged over the web view.
inline constexpr std::string_view kDragOverEvent = "window://drag-over";
// {"paths": [...], "sizes": [...], "position": {"x", "y"}} when files are
// dropped; see file_sizes.
inline constexpr std::string_view kDragDropEvent = "window://drag-drop";
// null when the drag leaves the web view without a drop.
inline constexpr std::string_view kDragLeaveEvent = "window://drag-leave";

// The local paths of the "file:" URIs of a drop, in order; other URIs are
// left out.
std::vector<std::string> file_paths(const std::vector<std::string>& uris);

// For each of the first `counted` paths, the size in bytes of what it
// names (links followed) when that is a regular file; nothing for anything
// else and for the paths after those. The page learns so, before it reads
// anything, whether a file is too large to take.
std::vector<std::optional<std::uint64_t>> file_sizes(const std::vector<std::string>& paths, std::size_t counted);

}  // namespace velmora_studio_lib::shell
