#pragma once
// Installing a verified release archive over the installed application
// directory. The archive is unpacked into a new directory beside the
// installed one; only when it is complete, and holds the application's
// executable, is it swapped in by two renames. The previous directory is kept
// until the new one is in place, and put back when the second rename fails,
// so a broken install leaves the old application runnable.

#include <filesystem>
#include <string>

#include "util/result.hpp"

namespace velmora_studio_lib::shell::plugins::updater {

// Unpacks `archive` (any tar, zip or similar format libarchive reads, plain or
// compressed) into `destination`, which must exist. Entries with absolute
// paths, ".." components or links that lead outside are refused.
corvane::Result<void, std::string> unpack_archive(const std::filesystem::path& archive,
                                                  const std::filesystem::path& destination);

// Replaces `app_dir` with the content of `archive`. `executable_name` is the
// file, relative to the application directory, that the new release must
// contain as an executable file.
corvane::Result<void, std::string> install_release(const std::filesystem::path& archive,
                                                   const std::filesystem::path& app_dir,
                                                   const std::string& executable_name);

}  // namespace velmora_studio_lib::shell::plugins::updater
