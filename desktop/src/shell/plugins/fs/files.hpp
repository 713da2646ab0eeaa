#pragma once
// The file-system commands the front end uses: reading a file (a dropped
// one, say) and writing one (an export), each only inside its scope. The
// scope is tested on the resolved path, and the file opened is that resolved
// path, never following a link at its end, so what is tested is what is
// read or written. Bytes travel as they are.
//
// A write never changes the file that was there: it fills a new file of
// mode 0600 beside it and renames that over the old name. So a write never
// keeps an executable bit (overwriting a program leaves a plain file, not a
// program of the page's making), never grants more than the owner, and never
// reaches another name of the old file (a hard link).

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/plugins/common/path_scope.hpp"
#include "util/result.hpp"

namespace velmora_studio_lib::shell::plugins::fs {

struct WriteOptions {
  // The new file starts with the old one's bytes.
  bool append = false;
  // Create the file when it does not exist.
  bool create = true;
  // Refuse to write when the file exists already.
  bool create_new = false;
};

// The write_file options: {"append": bool, "create": bool, "createNew": bool},
// each optional.
WriteOptions write_options_from_json(const nlohmann::json& options);

// The largest file the front end takes (200 MiB) and a margin for one that
// grew a little since its drop told its size: the page refuses a larger
// one unread, and the read refuses it too, whatever the page was told.
inline constexpr std::size_t kMaxReadBytes = (std::size_t{200} << 20) + (std::size_t{1} << 20);

// A file larger than `max_bytes` is refused before a byte of it is read,
// as "too large to read: <bytes> bytes, more than <max_bytes>: <path>".
corvane::Result<std::string, std::string> read_file(const std::string& path, const common::PathScope& scope,
                                                    std::size_t max_bytes = kMaxReadBytes);

corvane::Result<void, std::string> write_file(const std::string& path, std::string_view bytes,
                                              const WriteOptions& options, const common::PathScope& scope);

}  // namespace velmora_studio_lib::shell::plugins::fs
