#pragma once
// The move of the former application's data: earlier versions kept their
// data under the identifier "com.velmora-studio.app". At every start the
// whole former directory is copied into the current one once, when the
// former holds the global database and the current does not, and the
// backend's metadata file is pointed at the new location. The former
// directory is left as it is.
//
// A move in progress is marked by a file in the current directory, removed
// once the copy succeeded (a metadata edit that fails is only logged). A
// start that finds the mark takes the move as unfinished, even when the
// database file itself already arrived, and copies again, adding only what
// the current directory lacks: whatever it holds by then may be the user's
// newer work, and is never replaced.

#include <filesystem>
#include <string>
#include <string_view>

#include "shell/shell.hpp"
#include "util/result.hpp"

namespace velmora_studio_lib {

inline constexpr std::string_view kFormerIdentifier = "com.velmora-studio.app";
inline constexpr std::string_view kCurrentIdentifier = "com.velmora.studio";
inline constexpr std::string_view kDatabaseMarker = "databases/velmora_studio.db";
inline constexpr std::string_view kMetadataFile = ".corvane-metadata";
inline constexpr std::string_view kMoveInProgressFile = ".app-data-migration-incomplete";
inline constexpr std::string_view kUnfinishedMoveRecord =
    "An earlier app data migration did not finish; adding what is still missing";

// Success when nothing had to be moved or the move finished; the error text
// otherwise (the caller logs it).
corvane::Result<void, std::string> migrate_app_data(shell::SetupApp& app);

namespace utils {

// What a copy does where the destination already holds an entry.
enum class Existing {
  Replace,  // a file takes its place (a link there is replaced, not followed)
  Keep,     // it stays as it is, whatever it is; folders are entered
};

// Copies the tree under `source` into `destination` (created as needed).
// Links in the source are followed: a link to a directory is copied as a
// directory, a link to a file as a file. Any other kind of entry, and a
// link that leads back into the tree being copied, ends the copy with an
// error. Each file is written beside its place and renamed into it, so a
// copy that stops, or a second copy running at the same time, never leaves
// a part of a file under its name.
corvane::Result<void, std::string> copy_dir_recursive(const std::filesystem::path& source,
                                                      const std::filesystem::path& destination,
                                                      Existing existing = Existing::Replace);

}  // namespace utils
}  // namespace velmora_studio_lib
