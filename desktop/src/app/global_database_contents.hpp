#pragma once
// What the user has made in the backend's global database, read without
// changing anything: the move of the former data asks it before it puts
// the former database in place of one the backend created since.
//
// The user's work is a row in one of the tables below: a project, a data
// view or a conversation (with its messages, artifacts and summaries), all
// of which exist only because the user made them and would be lost if the
// database were replaced. So is a choice the user made since: a setting
// that holds a value (privacy mode, the custom context, or the server and
// AI provider addresses, which a sign-in writes and a switch to the cloud
// clears; the session resumed at the next start sends the stored refresh
// token to the server address it reads there), and a selected team. The
// former database's values would undo such a choice. The rest records the
// account and the schema: a settings row with nothing set, the licence
// acceptance (one that is lost is asked for again, never assumed), the
// signed-in user and the teams its session start brings from the cloud.
// A table or column the database lacks holds nothing.

#include <array>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace velmora_studio_lib {

// A table whose rows are the user's work: any row, or, where `choices`
// names columns, a row in which one of them holds a value (the empty text
// too: a cleared address is a choice).
struct UserWorkTable {
  std::string_view table;
  std::span<const std::string_view> choices;
};

inline constexpr std::array<std::string_view, 4> kSettingsChoices = {
    "tb_client_url", "custom_ai_provider_url", "privacy_mode_enabled", "user_context"};
inline constexpr std::array<std::string_view, 1> kAccountChoices = {"selected_team_id"};

inline constexpr std::array<UserWorkTable, 9> kUserWorkTables = {{
    {"project", {}},
    {"project_data_views", {}},
    {"dataviews", {}},
    {"conversations", {}},
    {"conversation_messages", {}},
    {"conversation_artifacts", {}},
    {"conversation_summaries", {}},
    {"settings", kSettingsChoices},
    {"user", kAccountChoices},
}};

// Whether the global database at `database` holds the user's work as
// kUserWorkTables tells it. An error (the text says why) when its content
// cannot be told from the file as it lies: it is not a regular file (a
// named pipe is never opened), it is not a database, or a rollback journal
// or write-ahead log that is not empty lies beside it, so that the file
// alone is not what the backend would read. No file is made or changed.
corvane::Result<bool, std::string> holds_user_work(const std::filesystem::path& database);

}  // namespace velmora_studio_lib
