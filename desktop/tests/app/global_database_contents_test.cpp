/*
 * Tests holds_user_work, which answers whether the global database file holds anything the user
 * made, or gives an error when it cannot tell. Each test works in its own folder named after the
 * process and the test. The database is built with make_global_database or with plain SQLite.
 * Calls go through check, which snapshots every file in the folder before and after, so any file
 * the check writes or changes is caught. The cases cover which rows count, files in odd states, a
 * project present only in a write-ahead log, and hostile placements of the path.
 */
#include "app/global_database_contents.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>

#include "common/hostile_files.hpp"
#include "support/global_database.hpp"

namespace velmora_studio_lib {
namespace {

namespace fs = std::filesystem;
using testing::make_global_database;

std::string read_file(const fs::path& path) {
  // A file that cannot be opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const fs::path& path, const std::string& text) {
  // Missing parent folders are created first. The temporary stream is flushed and closed at the
  // end of the statement.
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Every file of the folder by name, with its size and a digest of its
// content: what the check must leave exactly as it found it.
std::map<std::string, std::string> files_of(const fs::path& folder) {
  // Keyed by file name, so two snapshots compare equal only if the same names exist with the same
  // sizes and hashes.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string what = "not a file";
    // symlink_status does not follow links, so a symbolic link or a folder is recorded as "not a
    // file" instead of being read through.
    if (fs::is_regular_file(entry.symlink_status())) {
      const std::string content = read_file(entry.path());
      what = std::to_string(content.size()) + " bytes, digest " + std::to_string(std::hash<std::string>{}(content));
    }
    files[entry.path().filename().string()] = what;
  }
  return files;
}

class GlobalDatabaseContents : public ::testing::Test {
 protected:
  void SetUp() override {
    // Joining the process ID and the test name keeps test runs from sharing a folder. Anything
    // left over from an earlier run with the same name is removed first.
    folder_ = fs::temp_directory_path() / ("velmora-contents-" + std::to_string(getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    database_ = folder_ / "velmora_studio.db";
  }
  void TearDown() override { fs::remove_all(folder_); }

  // The answer, and that the check changed nothing in the folder.
  corvane::Result<bool, std::string> check() {
    // Comparing the folder before and after catches any file the check creates, deletes or
    // changes, such as a journal or a -wal or -shm file.
    const auto before = files_of(folder_);
    auto answer = holds_user_work(database_);
    EXPECT_EQ(files_of(folder_), before);
    return answer;
  }

  // Runs `sql` on the database with SQLite alone, as another program would.
  void run_sql(const char* sql) {
    // sqlite3_open creates the file if it is missing. The older-schema cases use this to get a
    // database without the current schema.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database_.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }

  fs::path folder_, database_;
};

TEST_F(GlobalDatabaseContents, OnlyWhatTheUserMadeCounts) {
  struct Case {
    const char* what;
    const char* rows;
    bool holds;
  };
  // Choices in settings count even when set to 0 or to an empty string. A settings row with every
  // column left unset does not count, nor does a project that was deleted again.
  const Case cases[] = {
      {"the schema alone, as the backend's first start leaves it", "", false},
      {"a project", "INSERT INTO project (id, name) VALUES ('p1', 'Sales')", true},
      {"a data view",
       "INSERT INTO dataviews (id, \"key\", conversation_id, name, created_at, updated_at, spec, code, working_code)"
       " VALUES ('d1', 'k1', 'c1', 'Chart', 0, 0, '', '', '')",
       true},
      {"a project's data view", "INSERT INTO project_data_views VALUES ('l1', 'p1', 'd1', 0)", true},
      {"a conversation", "INSERT INTO conversations VALUES ('c1', 0, 0)", true},
      {"a message", "INSERT INTO conversation_messages (id, conversation_id, role, content, created_at)"
                    " VALUES ('m1', 'c1', 'user', 'hello', 0)",
       true},
      {"an artifact", "INSERT INTO conversation_artifacts (id, conversation_id, message_id, code, name, spec, created_at)"
                      " VALUES ('a1', 'c1', 'm1', '', 'Chart', '', 0)",
       true},
      {"a summary", "INSERT INTO conversation_summaries VALUES ('s1', 'c1', 'm1', 'about sales', 0, 0)", true},
      // A choice the user made: the former database's would undo it, and a
      // server address taken back would have the refresh token sent to a
      // server the user left.
      {"privacy mode turned on", "INSERT INTO settings (id, privacy_mode_enabled) VALUES ('s', 1)", true},
      {"privacy mode turned off", "INSERT INTO settings (id, privacy_mode_enabled) VALUES ('s', 0)", true},
      {"the server a sign-in chose", "INSERT INTO settings (id, tb_client_url) VALUES ('s', 'https://new.example')",
       true},
      {"the AI provider a sign-in chose",
       "INSERT INTO settings (id, custom_ai_provider_url) VALUES ('s', 'https://ai.example')", true},
      {"the addresses a switch to the cloud cleared",
       "INSERT INTO settings (id, tb_client_url, custom_ai_provider_url) VALUES ('s', '', '')", true},
      {"a custom context written",
       "INSERT INTO settings (id, user_context) VALUES ('s', '{\"enabled\":true,\"global_context\":\"x\"}')", true},
      {"a team selected",
       "INSERT INTO team (id, external_id, name) VALUES ('t1', 'x1', 'Team');"
       "INSERT INTO \"user\" (id, external_id, auth_method, selected_team_id) VALUES ('u1', 'x1', 'cloud', 't1')",
       true},
      // What a session's start writes without the user choosing anything,
      // and the licence acceptance, which, if lost, is only asked for again.
      {"a settings row with nothing set", "INSERT INTO settings (id) VALUES ('s')", false},
      {"the licence accepted", "INSERT INTO eula_acceptance VALUES ('e1', 'u1', '1.0', 0)", false},
      {"a signed-in account and its teams, none selected",
       "INSERT INTO team (id, external_id, name) VALUES ('t1', 'x1', 'Team');"
       "INSERT INTO \"user\" (id, external_id, auth_method) VALUES ('u1', 'x1', 'cloud');"
       "INSERT INTO user_team (user_id, team_id, role) VALUES ('u1', 't1', 'owner')",
       false},
      {"a project made and deleted again", "INSERT INTO project (id) VALUES ('p1'); DELETE FROM project", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The file is removed first so that rows from one case cannot reach the next.
    fs::remove(database_);
    make_global_database(database_, c.rows);
    auto answer = check();
    // Every case here must give an answer, not an error.
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(*answer, c.holds);
  }
}

TEST_F(GlobalDatabaseContents, TheFileAsItLiesOrNoAnswer) {
  struct Case {
    const char* what;
    std::function<void()> make;
    std::optional<bool> holds;  // none: no answer
  };
  // in_wal_mode and beside return setup functions, so each case's files are made only inside the
  // loop, after the folder has been emptied.
  const auto in_wal_mode = [this](const char* rows) {
    return [this, rows] {
      make_global_database(database_, rows);
      // The rows are written before the switch to WAL, so they already lie in the database file.
      run_sql("PRAGMA journal_mode = WAL");
    };
  };
  const auto beside = [this](const char* suffix, const std::string& content) {
    return [this, suffix, content] {
      make_global_database(database_);
      // The database is made without rows, and what lies beside it decides the case. An empty
      // journal still gives an answer, while a 4096-byte journal or log means no answer.
      write_file(database_.string() + suffix, content);
    };
  };
  const Case cases[] = {
      // A start killed right after the backend created the file.
      {"an empty file", [this] { write_file(database_, ""); }, false},
      {"an older schema with a project",
       [this] { run_sql("CREATE TABLE project (id VARCHAR); INSERT INTO project VALUES ('p1')"); }, true},
      {"an older schema whose settings and account lack the columns of a choice",
       [this] {
         // These tables lack the columns that record a choice, so their bare rows count as nothing
         // made.
         run_sql("CREATE TABLE settings (id VARCHAR); INSERT INTO settings VALUES ('s');"
                 "CREATE TABLE \"user\" (id VARCHAR); INSERT INTO \"user\" VALUES ('u1')");
       },
       false},
      {"write-ahead-log mode, a project", in_wal_mode("INSERT INTO project (id) VALUES ('p1')"), true},
      {"write-ahead-log mode, nothing made", in_wal_mode(""), false},
      {"an empty journal beside it", beside("-journal", ""), false},
      {"not a database", [this] { write_file(database_, std::string(8192, 'x')); }, std::nullopt},
      // The file alone is not what the backend would read.
      {"a journal beside it", beside("-journal", std::string(4096, 'j')), std::nullopt},
      {"a write-ahead log beside it", beside("-wal", std::string(4096, 'w')), std::nullopt},
      {"nothing at all", [] {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Emptying the folder leaves no database, journal or log from an earlier case.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    c.make();
    auto answer = check();
    // ok() must match whether an answer was expected. On a mismatch, the error text, or
    // "answered", is shown.
    ASSERT_EQ(answer.ok(), c.holds.has_value()) << (answer.ok() ? "answered" : answer.error());
    if (c.holds) {
      EXPECT_EQ(*answer, *c.holds);
    } else {
      // The error must name the database path in quotes before giving its reason.
      EXPECT_NE(answer.error().find("Cannot tell what the database \"" + database_.string() + "\" holds: "),
                std::string::npos)
          << answer.error();
    }
  }
}

// In write-ahead-log mode a new row lives in the log until a checkpoint
// copies it into the file; the file alone would show it not made.
TEST_F(GlobalDatabaseContents, AProjectOnlyInTheWriteAheadLogIsNeverTakenForNothingMade) {
  struct Case {
    const char* what;
    bool writer_killed;  // else it still holds the database open
  };
  const Case cases[] = {{"its writer killed", true}, {"its writer still running", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    // The database is made in the default journal mode; the child switches it to WAL.
    make_global_database(database_);
    // The pipe lets the child tell the parent that its insert is done while it still holds the
    // database open.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      sqlite3* db = nullptr;
      // wal_autocheckpoint = 0 stops SQLite from copying the log into the file on its own, so the
      // project stays only in the -wal file.
      const bool made = sqlite3_open(database_.c_str(), &db) == SQLITE_OK &&
                        sqlite3_exec(db,
                                     "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"
                                     "INSERT INTO project (id, name) VALUES ('p1', 'Only in the log')",
                                     nullptr, nullptr, nullptr) == SQLITE_OK;
      // Exit status 1 marks a failed write. _exit skips the atexit handlers the child inherited
      // from the test process.
      if (!made) ::_exit(1);
      // SIGKILL ends the writer without a closing checkpoint, so the log stays unmerged, as after
      // a crash.
      if (c.writer_killed) ::raise(SIGKILL);
      (void)!::write(ready[1], "x", 1);
      ::pause();
      ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    // The parent closed its write end, so a child that dies before writing makes read return 0
    // instead of blocking. In the killed case the pipe is not read at all.
    const bool running = !c.writer_killed && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    // reaped succeeds only for a child ended by SIGKILL. A child that exited with status 1 after a
    // failed write makes it fail.
    const auto reaped = [writer] {
      int status = 0;
      return ::waitpid(writer, &status, 0) == writer && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    };
    if (c.writer_killed) {
      ASSERT_TRUE(reaped()) << "the writer did not write";
    }
    ASSERT_TRUE(c.writer_killed || running) << "the writer did not write";
    // A non-empty -wal file shows the row lives in the log.
    ASSERT_GT(fs::file_size(database_.string() + "-wal"), 0u);
    auto answer = check();
    // An error passes as well as true; the only wrong answer is false, meaning nothing made.
    EXPECT_TRUE(!answer.ok() || *answer) << "the project in the log was missed";
    // The running writer is killed only after the check, so the check ran while another connection
    // held the database open.
    if (running) {
      ::kill(writer, SIGKILL);
      EXPECT_TRUE(reaped());
    }
  }
}

// A database holding a project is placed at the path in each hostile form the helper knows. The
// check must return within the helper's time limit.
TEST_F(GlobalDatabaseContents, EveryHostileKindInPlaceOfTheDatabase) {
  make_global_database(folder_ / "made.db", "INSERT INTO project (id) VALUES ('p1')");
  // The bytes of a real database holding one project, used as the content placed in each hostile
  // form.
  const std::string with_a_project = read_file(folder_ / "made.db");
  fs::remove(folder_ / "made.db");
  for (const auto& [kind, name] : corvane::testing::hostile_kinds()) {
    // SQLite reads only the pages it needs, so no bound applies.
    if (kind == corvane::testing::Hostile::OverBound) continue;
    SCOPED_TRACE(name);
    const fs::path place = folder_ / name / "velmora_studio.db";
    corvane::testing::HostilePlacement placed(kind, place, with_a_project);
    corvane::testing::expect_returns_within(
        [&] {
          corvane::testing::WithoutFileOverrides as_the_user;
          auto answer = holds_user_work(place);
          // Where the kind leaves no readable file, the check must fail; elsewhere it must find
          // the project.
          if (corvane::testing::holds_no_readable_file(kind)) {
            EXPECT_FALSE(answer.ok());
          } else {
            ASSERT_TRUE(answer.ok()) << answer.error();
            EXPECT_TRUE(*answer);
          }
        },
        name);
  }
}

}  // namespace
}  // namespace velmora_studio_lib
