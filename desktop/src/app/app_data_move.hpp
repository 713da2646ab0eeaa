#pragma once
// The move of the former application's data: earlier versions kept their
// data under the identifier "com.velmora-studio.app". The whole former
// directory is copied into the current one once, when the former holds the
// global database and the current does not, and the backend's metadata file
// is pointed at the new location. The former directory is left as it is.
//
// Whole or nothing: the copy is made in a staging folder inside the current
// directory, and only a finished copy is moved into place, the global
// database last. A start that dies while it copies leaves the current
// directory as it was (the next start removes the half-made copy and begins
// again); one that dies while it moves the finished copy into place is
// completed by the next start. A move that fails while it places the copy
// takes back every entry placed of it, also those a start killed before it
// placed, and leaves the current directory as it was; a log file this start
// is already writing is never replaced. Once the move is done (recorded in
// the current directory) or the current database exists, no start copies
// anything again, so what the user removes since stays removed.
//
// One exception keeps a failed move from being lost for good: the backend
// creates a fresh database at the start whose move failed. A move found
// needed is recorded as owed before its copy begins, and a later start that
// finds it owed and not done tries it again from the start over such a
// database, as long as it holds nothing the user made or chose (see
// global_database_contents.hpp). Once it does hold the user's work, the
// former data is not moved: a warning names the former directory, and the
// move is recorded as done. So it is when such an attempt is stopped by an
// entry of the current directory of another kind than the one the copy
// brings (a link the session's environment made where the former tree has
// a folder), or by a former database that is no file: either would stop
// every later attempt too.
//
// Links in the former tree are copied as what they lead to: a link to a
// folder as a real folder with its contents, a link to a file as a regular
// file. Entries that are no file or folder (named pipes, sockets, devices,
// links whose target is gone or that loop, links back to a folder the copy
// is already in) are left out with a warning naming each. A file or folder
// that is there but cannot be read fails the move before anything is
// copied (it stays owed, and is tried again at every start until the user
// mends it): the user's data must not stay behind unnoticed.
//
// Nor is a copy begun that the disk has no room for: the move first
// measures what it would copy (links followed, as the copy follows them)
// and begins only where that fits with room to spare. A move owed after a
// full disk would otherwise fill the disk and take its copy back at every
// start before the window shows; it warns once a start instead, copies
// nothing, and stays owed.
//
// A move that fails, or is given up, emits "migration:failed" with what
// the log says of it (which entry stopped it, where the former data
// stays, whether it is tried again), for the start-up screen; analytics
// hears only whether it stays owed (kMoveOwedTracked, kMoveGivenUpTracked).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.hpp"
#include "util/result.hpp"

namespace velmora_studio_lib {

inline constexpr std::string_view kFormerIdentifier = "com.velmora-studio.app";
inline constexpr std::string_view kCurrentIdentifier = "com.velmora.studio";
inline constexpr std::string_view kDatabaseMarker = "databases/velmora_studio.db";
inline constexpr std::string_view kMetadataFile = ".corvane-metadata";
// In the current directory: the copy while it is made and moved into place,
// and the record of a finished move.
inline constexpr std::string_view kMoveStagingFolder = ".app-data-migration-staging";
inline constexpr std::string_view kMoveDoneRecord = ".app-data-migration-done";
// Written before the copy of a move found needed; the done record ends it.
inline constexpr std::string_view kMoveOwedRecord = ".app-data-migration-owed";
// The mark of a move in progress that earlier versions kept, and the prefix
// of the files they wrote beside their place while copying; both are
// removed once the move is recorded as done.
inline constexpr std::string_view kEarlierMoveMark = ".app-data-migration-incomplete";
inline constexpr std::string_view kEarlierMoveTemporaryPrefix = ".velmora-move-";

inline constexpr std::string_view kLeftOutWarning = "Left out of the app data migration: ";
// Followed by the former directory (quoted).
inline constexpr std::string_view kNotMovedWarning =
    "The former app data was not moved, as the current app data holds projects, conversations or settings made "
    "since; it stays in ";
// Followed by the former directory (quoted).
inline constexpr std::string_view kBlockedWarning =
    "The former app data is not moved again, as the current app data holds an entry of another kind where it "
    "brings one; it stays in ";
// Followed by the former directory (quoted).
inline constexpr std::string_view kUnreadableDatabaseWarning =
    "The former app data is not moved again, as its database is no file that can be copied; it stays in ";
// What analytics hears of a "migration:failed" in place of its text, which
// names the user's files: whether the move stays owed or was given up.
inline constexpr std::string_view kMoveOwedTracked = "not moved at this start; tried again at the next";
inline constexpr std::string_view kMoveGivenUpTracked = "not moved; given up";
inline constexpr std::string_view kCompletingMoveRecord =
    "An earlier app data migration stopped while moving its finished copy into place; completing it";

// Places in the move where a test may stop it: called with the point's name
// and the path it is about; a non-zero result is taken as the error number
// of a failure at that point. Points: "read" (a chunk of a former file is
// about to be read), "write" (about to be written to the copy), "staged"
// (the copy is finished and about to be marked so), "place" (an entry is
// about to be moved into place), "take back" (an entry placed by a failed
// move is about to be taken back), "discard" (a copy that will not be
// placed, or is placed already, is about to be removed), "recorded" (about
// to record the move as done).
using MoveFaultPoint = std::function<int(std::string_view point, const std::filesystem::path& path)>;

// What a disk has room for: free bytes, free entries (nothing where the
// file system counts none), and the block each file's size is rounded up to
// there.
struct Room {
  std::uint64_t bytes = 0;
  std::optional<std::uint64_t> entries;
  std::uint64_t block = 4096;
};

// What a move leaves free beyond its copy on the data folder's disk: the
// start that follows it writes its database, its log and its environments.
inline constexpr std::uint64_t kMoveSpaceMargin = std::uint64_t{64} << 20;
inline constexpr std::uint64_t kMoveEntryMargin = 256;

struct MoveOptions {
  MoveFaultPoint fault_point;
  std::uint64_t space_margin = kMoveSpaceMargin;
  std::uint64_t entry_margin = kMoveEntryMargin;
  // The room on the disk holding a folder; the file system's own answer
  // (statvfs) when unset.
  std::function<corvane::Result<Room, int>(const std::filesystem::path& folder)> room_of;
};

// Success when nothing had to be moved or the move finished; the error text
// otherwise (the caller logs it).
corvane::Result<void, std::string> migrate_app_data(shell::SetupApp& app);
corvane::Result<void, std::string> migrate_app_data(shell::SetupApp& app, const MoveOptions& options);

namespace utils {

// Copies the tree under `source` (a directory, or a link to one) into
// `destination`, which is created (0700, with its missing parents) and must
// not hold any of the names copied. Links are followed. Folders are made
// 0700, files keep their permission bits (a link's, its target's). An entry
// that leads nowhere, leads back to a folder on the way to it or into the
// copy itself, or is no file or folder is left out with a warning; a file
// or folder that cannot be read ("Cannot read <path>: <error>") and a
// failure to write the copy end it with an error.
corvane::Result<void, std::string> copy_dir_recursive(const std::filesystem::path& source,
                                                      const std::filesystem::path& destination,
                                                      const MoveFaultPoint& fault_point = {});

// What copy_dir_recursive would write of a tree: its files' bytes, each
// file rounded up to whole blocks and each folder one block, and its files
// and folders.
struct TreeSize {
  std::uint64_t bytes = 0;
  std::uint64_t entries = 0;
};

// Walks the tree under `source` as copy_dir_recursive copies it, opening
// each file without reading it: what the copy would write with blocks of
// `block` bytes, or the error the copy would meet first in reading the tree.
corvane::Result<TreeSize, std::string> survey_tree(const std::filesystem::path& source, std::uint64_t block);

}  // namespace utils
}  // namespace velmora_studio_lib
