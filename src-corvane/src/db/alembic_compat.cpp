#include "db/alembic_compat.hpp"

#include <algorithm>
#include <cctype>
#include <string>

#include "db/migrations.hpp"
#include "db/schema.hpp"
#include "util/logging.hpp"

namespace corvane::db {
namespace {

using db::DbError;
using db::Transaction;

constexpr const char* kTarget = "corvane::alembic_compat";

struct ColumnSpec {
  std::string_view column;
  std::string_view definition;
};

constexpr ColumnSpec kSettingsColumns[] = {
    {"tb_client_url", "tb_client_url VARCHAR"},
    {"custom_ai_provider_url", "custom_ai_provider_url VARCHAR"},
    {"privacy_mode_enabled", "privacy_mode_enabled BOOLEAN"},
    {"user_context", "user_context JSON"},
};

constexpr ColumnSpec kProjectColumns[] = {
    {"original_data_filename", "original_data_filename VARCHAR"},
    {"outline_components_created", "outline_components_created BOOLEAN NOT NULL DEFAULT 0"},
    {"tags", "tags JSON DEFAULT '[]'"},
    {"team_id", "team_id VARCHAR"},
    {"created_by", "created_by VARCHAR"},
};

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

DbResult<void> add_columns(Connection& connection, std::string_view table, std::span<const ColumnSpec> columns) {
  for (const ColumnSpec& spec : columns) {
    auto added = add_column_if_missing(connection, table, spec.column, spec.definition);
    if (!added) return err(std::move(added).error());
  }
  return {};
}

// Runs `sql` as a step whose failure is a MigrationError "<what>: <text>".
DbResult<void> migration_step(Connection& connection, std::string_view sql, const std::string& what) {
  if (auto ran = db::execute_sql(connection, sql); !ran) return err(DbError::migration(what + ": " + ran.error()));
  return {};
}

DbResult<Transaction> begin(Connection& connection, const std::string& what) {
  auto transaction = Transaction::begin(connection);
  if (!transaction) return err(DbError::migration("Failed to begin " + what + ": " + transaction.error()));
  return std::move(transaction).value();
}

DbResult<void> commit(Transaction& transaction, const std::string& what) {
  if (auto committed = transaction.commit(); !committed) {
    return err(DbError::migration("Failed to commit " + what + ": " + committed.error()));
  }
  return {};
}

// Creates settings_new, fills it with `copy_sql`, and puts it in the place of
// settings, all in one transaction: a failing copy must not cost the user's
// settings.
DbResult<void> replace_settings(Connection& connection, std::string_view copy_sql) {
  auto transaction = begin(connection, "settings rebuild");
  if (!transaction) return err(std::move(transaction).error());
  if (auto r = migration_step(connection, db::settings_table_sql("settings_new"), "Failed to create settings_new"); !r) return r;
  if (auto r = migration_step(connection, copy_sql, "Failed to copy settings"); !r) return r;
  if (auto r = migration_step(connection, "DROP TABLE settings", "Failed to drop old settings"); !r) return r;
  if (auto r = migration_step(connection, "ALTER TABLE settings_new RENAME TO settings", "Failed to rename settings_new"); !r) {
    return r;
  }
  return commit(*transaction, "settings rebuild");
}

DbResult<void> settings_step(Connection& connection) {
  auto has_key = column_exists(connection, "settings", "key");
  if (!has_key) return err(std::move(has_key).error());
  auto has_url = column_exists(connection, "settings", "tb_client_url");
  if (!has_url) return err(std::move(has_url).error());

  DbResult<void> rebuilt;
  if (*has_key && *has_url) {
    CORVANE_INFO(kTarget, "Transforming settings table from hybrid → clean column format");
    rebuilt = rebuild_settings_from_hybrid(connection);
  } else if (*has_key) {
    CORVANE_INFO(kTarget, "Transforming settings table from key-value → column format");
    rebuilt = rebuild_settings_from_key_value(connection);
  } else {
    CORVANE_INFO(kTarget, "Settings table has column format — ensuring all columns exist");
  }
  if (!rebuilt) {
    // The rebuild rolled back, so the former table is whole. It is left
    // exactly so: a column added to a key-value table would have the next
    // start take it for the hybrid layout and copy it without its values.
    // The project and conversation tables do not depend on the settings, so
    // their steps still run.
    CORVANE_WARN(kTarget, kSettingsKeptWarning, rebuilt.error().display(),
                 ". The other compatibility steps continue.");
    return {};
  }
  if (auto added = add_columns(connection, "settings", kSettingsColumns); !added) return added;

  auto has_opt_in = column_exists(connection, "settings", "data_sharing_manual_opt_in");
  if (!has_opt_in) return err(std::move(has_opt_in).error());
  if (*has_opt_in) {
    CORVANE_INFO(kTarget, "Migrating data_sharing_manual_opt_in → privacy_mode_enabled (inverted)");
    // The former opt-in flag is the opposite of privacy mode; rows that
    // already say something about privacy keep it.
    (void)db::execute_sql(connection,
                          "UPDATE settings SET privacy_mode_enabled = CASE"
                          " WHEN data_sharing_manual_opt_in IS NULL THEN NULL"
                          " WHEN data_sharing_manual_opt_in = 1 THEN 0"
                          " WHEN data_sharing_manual_opt_in = 0 THEN 1"
                          " ELSE NULL END"
                          " WHERE privacy_mode_enabled IS NULL");
  }
  CORVANE_INFO(kTarget, "✓ Settings table ready");
  return {};
}

DbResult<void> if_table_exists(Connection& connection, std::string_view table, auto&& step) {
  auto exists = db::table_exists(connection, table);
  if (!exists) return err(std::move(exists).error());
  if (!*exists) return {};
  return step();
}

// ---- project databases -----------------------------------------------------

// A fresh version-4 UUID per evaluation, lower-case, 8-4-4-4-12.
#define CORVANE_SQL_UUID4                                                                   \
  "(lower(hex(randomblob(4))) || '-' || lower(hex(randomblob(2))) || '-4' ||"               \
  " substr(lower(hex(randomblob(2))), 2) || '-' ||"                                         \
  " substr('89ab', 1 + (abs(random()) % 4), 1) || substr(lower(hex(randomblob(2))), 2) ||" \
  " '-' || lower(hex(randomblob(6))))"

constexpr std::string_view kCopyComponentMetadata =
    "INSERT OR IGNORE INTO component_metadata"
    " (id, preview_version_id, \"key\", type, code_path, working_code, working_prompt, generation_status)"
    " SELECT id, NULL, \"key\", type, COALESCE(code_path, ''), COALESCE(working_code, ''),"
    " COALESCE(working_prompt, ''), COALESCE(generation_status, 'idle') FROM component";

constexpr std::string_view kCopyComponentVersions =
    "INSERT OR IGNORE INTO component_version"
    " (id, edit_id, order_number, component_id, project_id, code, prompt, spec, name, edit_type, label,"
    " created_at, updated_at, code_updated_at)"
    " SELECT " CORVANE_SQL_UUID4 ", " CORVANE_SQL_UUID4 ", 0, id, ?1,"
    " COALESCE(code, ''), COALESCE(prompt, ''), COALESCE(spec, ''),"
    " COALESCE(name, replace(\"key\", '_', ' '), 'Untitled Component'), 'generated', '',"
    " created_at, updated_at, code_updated_at FROM component";

#undef CORVANE_SQL_UUID4

// Versions of layout components whose prompt is not yet the JSON form.
constexpr std::string_view kLayoutPromptCondition =
    " WHERE component_id IN (SELECT id FROM component_metadata WHERE type IN ('LAYOUT', 'layout'))"
    " AND (CASE WHEN prompt IS NULL THEN 1"
    " WHEN json_valid(prompt) = 0 THEN 1"
    " WHEN json_extract(prompt, '$.editMode') IS NULL THEN 1"
    " ELSE 0 END) = 1";

constexpr std::string_view kDeploymentNewTable =
    "CREATE TABLE IF NOT EXISTS deployment_new ("
    " id VARCHAR NOT NULL PRIMARY KEY,"
    " app_id VARCHAR NOT NULL,"
    " platform VARCHAR NOT NULL,"
    " host VARCHAR,"
    " slug VARCHAR,"
    " created_at DATETIME NOT NULL,"
    " updated_at DATETIME NOT NULL,"
    " CONSTRAINT uq_deployment_app UNIQUE (app_id))";

// What is known of the copy of the former components, kept in the database
// itself: "owed" is written the moment the pass first finds `component`
// without component_metadata, "done" with the finished copy. Only the two
// together tell a copy still to be made from one the user has undone since:
// the same start's migrations create component_metadata empty, and the user
// may empty it later, so neither its presence nor its content says anything.
constexpr std::string_view kCompatibilityStepsTable =
    "CREATE TABLE IF NOT EXISTS __compatibility_steps ("
    " step VARCHAR PRIMARY KEY NOT NULL,"
    " run_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP)";
constexpr std::string_view kComponentCopyOwed = "component_copy_owed";
constexpr std::string_view kComponentCopyDone = "component_copy";

DbResult<void> record_step(Connection& connection, std::string_view step, const std::string& what) {
  if (auto r = migration_step(connection, kCompatibilityStepsTable, what); !r) return r;
  auto insert = connection.prepare("INSERT OR IGNORE INTO __compatibility_steps (step) VALUES (?1)");
  if (!insert) return err(DbError::migration(what + ": " + insert.error()));
  if (auto bound = insert->bind(1, step); !bound) return err(DbError::migration(what + ": " + bound.error()));
  if (auto ran = insert->run(); !ran) return err(DbError::migration(what + ": " + ran.error()));
  return {};
}

DbResult<bool> step_recorded(Connection& connection, std::string_view step) {
  auto has_steps = db::table_exists(connection, "__compatibility_steps");
  if (!has_steps) return err(std::move(has_steps).error());
  if (!*has_steps) return false;
  auto failed = [](const std::string& cause) {
    return err(DbError::connection("Failed to read the compatibility records: " + cause));
  };
  auto query = connection.prepare("SELECT COUNT(*) FROM __compatibility_steps WHERE step = ?1");
  if (!query) return failed(query.error());
  if (auto bound = query->bind(1, step); !bound) return failed(bound.error());
  auto row = query->step();
  if (!row) return failed(row.error());
  return *row && query->int64(0) > 0;
}

// A copy is owed once recorded as owed and until recorded as done. A
// database that has component_metadata and no record was converted before
// records were kept, and its components are the user's as they stand.
DbResult<bool> component_copy_owed(Connection& connection) {
  auto done = step_recorded(connection, kComponentCopyDone);
  if (!done) return err(std::move(done).error());
  if (*done) return false;
  return step_recorded(connection, kComponentCopyOwed);
}

// Records the copy as owed if component_metadata is still absent, asked
// under the write lock: another migration of this database may have made it
// meanwhile. Committed on its own, before the copy, so that a copy that then
// fails (and the migrations that create the tables empty after it) leaves
// the debt for the next start.
DbResult<void> record_copy_owed_if_first(Connection& connection) {
  const std::string what = "Failed to record the component copy as owed";
  auto transaction = begin(connection, "component migration");
  if (!transaction) return err(std::move(transaction).error());
  auto has_metadata = db::table_exists(connection, "component_metadata");
  if (!has_metadata) return err(std::move(has_metadata).error());
  if (!*has_metadata) {
    if (auto recorded = record_step(connection, kComponentCopyOwed, what); !recorded) return recorded;
  }
  return commit(*transaction, "component migration");
}

DbResult<void> components_step(Connection& connection, std::string_view id) {
  const std::string project(id);
  auto has_component = db::table_exists(connection, "component");
  if (!has_component) return err(std::move(has_component).error());
  auto has_metadata = db::table_exists(connection, "component_metadata");
  if (!has_metadata) return err(std::move(has_metadata).error());
  if (!*has_component) return {};

  auto added = add_column_if_missing(connection, "component", "code_updated_at", "code_updated_at DATETIME");
  if (!added) return err(std::move(added).error());
  if (!*has_metadata) {
    if (auto recorded = record_copy_owed_if_first(connection); !recorded) return recorded;
  }
  // Read without the write lock first: at almost every start nothing is owed.
  auto owed = component_copy_owed(connection);
  if (!owed) return err(std::move(owed).error());
  if (!*owed) return {};

  // One transaction with its record: a copy is either whole and recorded,
  // or absent and made again at the next start. Asked again under the
  // write lock, since another migration of this database may have copied
  // meanwhile.
  auto transaction = begin(connection, "component migration");
  if (!transaction) return err(std::move(transaction).error());
  owed = component_copy_owed(connection);
  if (!owed) return err(std::move(owed).error());
  if (!*owed) return commit(*transaction, "component migration");

  CORVANE_INFO(kTarget, "Project ", project, ": Migrating component → component_metadata + component_version");
  if (auto r = migration_step(connection, db::kComponentMetadataTableSql, "Failed to create component_metadata"); !r) return r;
  if (auto r = migration_step(connection, db::kComponentVersionTableSql, "Failed to create component_version"); !r) return r;
  if (auto r = migration_step(connection, kCopyComponentMetadata, "Failed to migrate component → component_metadata"); !r) {
    return r;
  }
  {
    auto copy_failed = [](const std::string& cause) {
      return err(DbError::migration("Failed to migrate component → component_version: " + cause));
    };
    auto copy = connection.prepare(kCopyComponentVersions);
    if (!copy) return copy_failed(copy.error());
    if (auto bound = copy->bind(1, id); !bound) return copy_failed(bound.error());
    if (auto ran = copy->run(); !ran) return copy_failed(ran.error());
  }
  (void)connection.exec(db::kComponentVersionIndexesSql);
  if (auto recorded = record_step(connection, kComponentCopyDone, "Failed to record the component copy"); !recorded) {
    return recorded;
  }
  if (auto committed = commit(*transaction, "component migration"); !committed) return committed;
  CORVANE_INFO(kTarget, "✓ Project ", project, ": Component data migration complete");
  return {};
}

DbResult<void> layout_prompts_step(Connection& connection, std::string_view id) {
  const std::string project(id);
  auto has_versions = db::table_exists(connection, "component_version");
  if (!has_versions) return err(std::move(has_versions).error());
  auto has_metadata = db::table_exists(connection, "component_metadata");
  if (!has_metadata) return err(std::move(has_metadata).error());
  if (!*has_versions || !*has_metadata) return {};

  const std::string count_sql = "SELECT COUNT(*) FROM component_version" + std::string(kLayoutPromptCondition);
  auto counted = db::query_int(connection, count_sql);
  const int32_t count = counted && counted->has_value() ? static_cast<int32_t>(**counted) : 0;
  if (count <= 0) return {};

  CORVANE_INFO(kTarget, "Project ", project, ": Migrating ", count, " layout prompt(s) to JSON format");
  const std::string update_sql =
      "UPDATE component_version SET prompt = json_object('editMode', 'plaintext', 'plaintext',"
      " COALESCE(CAST(prompt AS TEXT), ''))" +
      std::string(kLayoutPromptCondition);
  if (auto r = migration_step(connection, update_sql, "Failed to migrate layout prompts to JSON for project " + project); !r) {
    return r;
  }
  CORVANE_INFO(kTarget, "✓ Project ", project, ": Layout prompt JSON migration complete");
  return {};
}

DbResult<void> deployment_step(Connection& connection, std::string_view id) {
  const std::string project(id);
  auto exists = db::table_exists(connection, "deployment");
  if (!exists) return err(std::move(exists).error());
  if (!*exists) return {};
  auto has_status = column_exists(connection, "deployment", "status");
  if (!has_status) return err(std::move(has_status).error());
  if (!*has_status) return {};

  CORVANE_INFO(kTarget, "Project ", project, ": Rebuilding deployment table to remove deprecated columns");
  auto transaction = begin(connection, "deployment rebuild");
  if (!transaction) return err(std::move(transaction).error());
  if (auto r = migration_step(connection, kDeploymentNewTable, "Failed to create deployment_new"); !r) return r;

  auto total = db::query_int(connection, "SELECT COUNT(*) FROM deployment");
  if (!total) return err(DbError::migration("Failed to copy deployment data: " + total.error()));
  auto copied = db::execute_sql(connection,
                                "INSERT OR IGNORE INTO deployment_new"
                                " (id, app_id, platform, host, slug, created_at, updated_at)"
                                " SELECT id, app_id, platform, host, slug, created_at, updated_at FROM deployment");
  if (!copied) return err(DbError::migration("Failed to copy deployment data: " + copied.error()));
  const int64_t rows = total->value_or(0);
  if (*copied < rows) {
    // Rows with a NULL required value or a repeated app_id do not fit the
    // rebuilt table; the old one stays (the transaction rolls back) so that
    // no deployment record is lost.
    return err(DbError::migration("Kept the deployment table of project " + project + ": " +
                                  std::to_string(rows - *copied) + " of " + std::to_string(rows) +
                                  " rows would be lost by the rebuild"));
  }
  if (auto r = migration_step(connection, "DROP TABLE deployment", "Failed to drop old deployment"); !r) return r;
  if (auto r = migration_step(connection, "ALTER TABLE deployment_new RENAME TO deployment", "Failed to rename deployment_new"); !r) {
    return r;
  }
  (void)connection.exec("CREATE INDEX IF NOT EXISTS idx_deployment_app_id ON deployment (app_id)");
  if (auto committed = commit(*transaction, "deployment rebuild"); !committed) return committed;
  CORVANE_INFO(kTarget, "✓ Project ", project, ": Deployment table rebuild complete");
  return {};
}

}  // namespace

DbResult<bool> column_exists(Connection& connection, std::string_view table, std::string_view column) {
  auto failed = [](const std::string& cause) { return err(DbError::connection("Failed to check column: " + cause)); };
  auto statement = connection.prepare("SELECT name FROM pragma_table_info('" + std::string(table) + "')");
  if (!statement) return failed(statement.error());
  while (true) {
    auto row = statement->step();
    if (!row) return failed(row.error());
    if (!*row) return false;
    if (statement->text(0) == std::optional<std::string>(column)) return true;
  }
}

DbResult<bool> add_column_if_missing(Connection& connection, std::string_view table, std::string_view column,
                                     std::string_view definition) {
  auto exists = column_exists(connection, table, column);
  if (!exists) return err(std::move(exists).error());
  if (*exists) return false;
  const std::string sql = "ALTER TABLE \"" + std::string(table) + "\" ADD COLUMN " + std::string(definition);
  auto altered = db::execute_sql(connection, sql);
  if (!altered) {
    if (lower(altered.error()).find("duplicate column") != std::string::npos) return false;
    return err(DbError::migration("Failed to add column " + std::string(table) + "." + std::string(column) + ": " +
                                  altered.error()));
  }
  CORVANE_INFO(kTarget, "  + Added column ", table, ".", column);
  return true;
}

DbResult<void> rebuild_settings_from_key_value(Connection& connection) {
  return replace_settings(
      connection,
      "INSERT OR IGNORE INTO settings_new"
      " (id, tb_client_url, custom_ai_provider_url, privacy_mode_enabled, user_context)"
      " SELECT"
      " COALESCE((SELECT id FROM settings LIMIT 1), 'default'),"
      " COALESCE((SELECT value FROM settings WHERE \"key\" = 'tb_client_url'), ''),"
      " COALESCE((SELECT value FROM settings WHERE \"key\" = 'custom_ai_provider_url'), ''),"
      " CASE"
      "  WHEN (SELECT value FROM settings WHERE \"key\" = 'privacy_mode_enabled') IS NOT NULL"
      "   THEN CASE WHEN (SELECT value FROM settings WHERE \"key\" = 'privacy_mode_enabled') = 'true' THEN 1 ELSE 0 END"
      "  WHEN (SELECT value FROM settings WHERE \"key\" = 'data_sharing_manual_opt_in') IS NOT NULL"
      "   THEN CASE WHEN (SELECT value FROM settings WHERE \"key\" = 'data_sharing_manual_opt_in') = 'true' THEN 0 ELSE 1 END"
      "  ELSE NULL END,"
      " (SELECT value FROM settings WHERE \"key\" = 'user_context')");
}

DbResult<void> rebuild_settings_from_hybrid(Connection& connection) {
  // Only fixed column names or NULL enter the statement.
  auto source = [&](std::string_view column) {
    auto present = column_exists(connection, "settings", column);
    return present && *present ? std::string(column) : std::string("NULL");
  };
  const std::string copy_sql =
      "INSERT OR IGNORE INTO settings_new"
      " (id, tb_client_url, custom_ai_provider_url, privacy_mode_enabled, user_context)"
      " SELECT id, tb_client_url, custom_ai_provider_url, " +
      source("privacy_mode_enabled") + ", " + source("user_context") + " FROM settings";
  return replace_settings(connection, copy_sql);
}

DbResult<void> global_compatibility_pass(Connection& connection) {
  CORVANE_INFO(kTarget, "Detected Alembic database — running compatibility transformations");

  if (auto r = if_table_exists(connection, "settings", [&] { return settings_step(connection); }); !r) return r;

  auto project = if_table_exists(connection, "project", [&]() -> DbResult<void> {
    CORVANE_INFO(kTarget, "Ensuring project table has all columns");
    if (auto added = add_columns(connection, "project", kProjectColumns); !added) return added;
    CORVANE_INFO(kTarget, "✓ Project table ready");
    return {};
  });
  if (!project) return project;

  auto eula = if_table_exists(connection, "eula_acceptance", [&]() -> DbResult<void> {
    auto has_user_id = column_exists(connection, "eula_acceptance", "user_id");
    if (!has_user_id) return err(std::move(has_user_id).error());
    if (*has_user_id) return {};
    CORVANE_INFO(kTarget, "Fixing eula_acceptance table schema (missing user_id / eula_version)");
    (void)db::execute_sql(connection, "DROP TABLE IF EXISTS eula_acceptance");
    CORVANE_INFO(kTarget, "✓ eula_acceptance dropped for recreation by the embedded migrations");
    return {};
  });
  if (!eula) return eula;

  constexpr ColumnSpec kMessageType[] = {{"message_type", "message_type TEXT"}};
  constexpr ColumnSpec kSupersededBy[] = {{"superseded_by", "superseded_by VARCHAR"}};
  constexpr ColumnSpec kArtifactId[] = {{"artifact_id", "artifact_id VARCHAR"}};
  for (auto [table, columns] : {std::pair{"conversation_messages", std::span<const ColumnSpec>(kMessageType)},
                                std::pair{"conversation_artifacts", std::span<const ColumnSpec>(kSupersededBy)},
                                std::pair{"dataviews", std::span<const ColumnSpec>(kArtifactId)}}) {
    if (auto r = if_table_exists(connection, table, [&] { return add_columns(connection, table, columns); }); !r) return r;
  }

  CORVANE_INFO(kTarget, "✓ Global database compatibility transformations complete");
  return {};
}

DbResult<void> project_compatibility_pass(Connection& connection, std::string_view project_id) {
  const std::string project(project_id);
  CORVANE_INFO(kTarget, "Detected Alembic project database for ", project, " — checking compatibility");
  if (auto r = components_step(connection, project_id); !r) return r;
  if (auto r = layout_prompts_step(connection, project_id); !r) return r;
  if (auto r = deployment_step(connection, project_id); !r) return r;
  CORVANE_INFO(kTarget, "✓ Project ", project, " compatibility transformations complete");
  return {};
}

}  // namespace corvane::db
