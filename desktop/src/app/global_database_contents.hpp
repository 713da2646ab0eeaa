#pragma once
// What the user has made in the backend's global database, read without
// changing anything: the move of the former data asks it before it puts
// the former database in place of one the backend created since.
//
// The user's work is a row in one of the tables below: a project, a data
// view or a conversation (with its messages, artifacts and summaries), all
// of which exist only because the user made them and would be lost if the
// database were replaced. The other tables hold the account and its
// preferences (settings, the licence acceptance, the signed-in user, teams
// and the team selected), which the first screens and a sign-in fill in and
// which the former database holds for the same user too, and the schema's
// own records. A table the database lacks holds nothing.

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace velmora_studio_lib {

inline constexpr std::array<std::string_view, 7> kUserWorkTables = {
    "project",       "project_data_views",    "dataviews",
    "conversations", "conversation_messages", "conversation_artifacts",
    "conversation_summaries",
};

// Whether the global database at `database` holds a row of any table of
// kUserWorkTables. An error (the text says why) when its content cannot be
// told from the file as it lies: it is not a regular file (a named pipe is
// never opened), it is not a database, or a rollback journal or
// write-ahead log that is not empty lies beside it, so that the file alone
// is not what the backend would read. No file is made or changed.
corvane::Result<bool, std::string> holds_user_work(const std::filesystem::path& database);

}  // namespace velmora_studio_lib
