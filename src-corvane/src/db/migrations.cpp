/*
 * Holds the SQL of the embedded migrations for the global database and for each project database,
 * together with the runner that applies them. global_migrations and project_migrations return
 * static arrays of Migration entries, each a name, SQL text and columns to add.
 * run_pending_migrations keeps applied versions in __schema_migrations and derives each
 * migration's version from its name. It applies every missing one in version order inside its own
 * write transaction: the SQL, then the column additions, then the record, then COMMIT. Every
 * CREATE here uses IF NOT EXISTS, so SQL that meets tables already made by the former backend
 * leaves them as they are.
 */
#include "db/migrations.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "db/alembic_compat.hpp"

namespace corvane::db {
namespace {

// ---- global database -------------------------------------------------------

constexpr std::string_view kCreateProjectTable = R"sql(
-- The user's projects, most recently changed first in the project list.
CREATE TABLE IF NOT EXISTS project (
    id VARCHAR NOT NULL PRIMARY KEY,
    name VARCHAR NOT NULL DEFAULT '',
    description VARCHAR NOT NULL DEFAULT '',
    original_data_filename VARCHAR,
    outline_components_created BOOLEAN NOT NULL DEFAULT 0,
    tags TEXT NOT NULL DEFAULT '[]',
    created_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    team_id VARCHAR,  -- a team id; deliberately no foreign key
    created_by VARCHAR
);
CREATE INDEX IF NOT EXISTS idx_project_created_at ON project (created_at DESC);
CREATE INDEX IF NOT EXISTS idx_project_updated_at ON project (updated_at DESC);
)sql";

// A user can accept each EULA version only once; a second row with the same user_id and
// eula_version fails the unique constraint. An older eula_acceptance table is left unchanged here,
// and the compatibility pass handles one without user_id.
constexpr std::string_view kCreateEulaAcceptanceTable = R"sql(
CREATE TABLE IF NOT EXISTS eula_acceptance (
    id UUID NOT NULL PRIMARY KEY,
    user_id VARCHAR NOT NULL,
    eula_version VARCHAR NOT NULL,
    accepted_at DATETIME NOT NULL,
    CONSTRAINT unique_user_eula_version UNIQUE (user_id, eula_version)
);
)sql";

// Each connection turns foreign keys on, so deleting a user or team also removes its user_team
// rows. selected_team_id must name an existing team or be NULL.
constexpr std::string_view kAddTeamsSupport = R"sql(
CREATE TABLE IF NOT EXISTS team (
    id VARCHAR NOT NULL PRIMARY KEY,
    external_id VARCHAR NOT NULL,
    name VARCHAR NOT NULL DEFAULT '',
    description VARCHAR,
    created_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE UNIQUE INDEX IF NOT EXISTS ix_team_external_id ON team (external_id);

CREATE TABLE IF NOT EXISTS "user" (
    id VARCHAR NOT NULL PRIMARY KEY,
    external_id VARCHAR NOT NULL,
    auth_method VARCHAR NOT NULL,
    selected_team_id VARCHAR REFERENCES team (id),
    created_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE UNIQUE INDEX IF NOT EXISTS ix_user_external_id_auth_method ON "user" (external_id, auth_method);

CREATE TABLE IF NOT EXISTS user_team (
    user_id VARCHAR NOT NULL REFERENCES "user" (id) ON DELETE CASCADE,
    team_id VARCHAR NOT NULL REFERENCES team (id) ON DELETE CASCADE,
    role VARCHAR NOT NULL,
    created_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    PRIMARY KEY (user_id, team_id)
);
)sql";

// dataviews already has use_duckdb here. Artifacts and summaries reference conversations and
// messages, so with foreign keys on, those rows must exist before an artifact or summary is
// inserted. conversation_messages itself has no reference to conversations. Each conversation has
// at most one summary.
constexpr std::string_view kCreateConversationAndDataviewTables = R"sql(
CREATE TABLE IF NOT EXISTS dataviews (
    id VARCHAR NOT NULL PRIMARY KEY,
    "key" VARCHAR NOT NULL UNIQUE,
    conversation_id VARCHAR NOT NULL,
    name VARCHAR NOT NULL,
    created_at DATETIME NOT NULL,
    updated_at DATETIME NOT NULL,
    code_updated_at DATETIME,
    spec VARCHAR NOT NULL,
    code VARCHAR NOT NULL,
    working_code VARCHAR NOT NULL,
    credentials TEXT,
    artifact_id VARCHAR,
    use_duckdb BOOLEAN NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS conversations (
    id VARCHAR NOT NULL PRIMARY KEY,
    created_at DATETIME NOT NULL,
    updated_at DATETIME NOT NULL
);

CREATE TABLE IF NOT EXISTS conversation_messages (
    id VARCHAR NOT NULL PRIMARY KEY,
    conversation_id VARCHAR NOT NULL,
    role TEXT NOT NULL,
    content TEXT NOT NULL,
    tool_calls TEXT,
    tool_call_id VARCHAR,
    created_at DATETIME NOT NULL,
    message_type TEXT
);
CREATE INDEX IF NOT EXISTS ix_conversation_messages_conversation_id ON conversation_messages (conversation_id);

-- The execution columns come with the next migration.
CREATE TABLE IF NOT EXISTS conversation_artifacts (
    id VARCHAR NOT NULL PRIMARY KEY,
    conversation_id VARCHAR NOT NULL REFERENCES conversations (id),
    message_id VARCHAR NOT NULL REFERENCES conversation_messages (id),
    code TEXT NOT NULL,
    name TEXT NOT NULL,
    spec TEXT NOT NULL,
    credentials TEXT,
    created_at DATETIME NOT NULL,
    superseded_by VARCHAR
);
CREATE INDEX IF NOT EXISTS ix_conversation_artifacts_conversation_id ON conversation_artifacts (conversation_id);
CREATE INDEX IF NOT EXISTS ix_conversation_artifacts_message_id ON conversation_artifacts (message_id);

CREATE TABLE IF NOT EXISTS project_data_views (
    id VARCHAR NOT NULL PRIMARY KEY,
    project_id VARCHAR NOT NULL REFERENCES project (id),
    data_view_id VARCHAR NOT NULL REFERENCES dataviews (id),
    created_at DATETIME NOT NULL,
    CONSTRAINT unique_project_data_view UNIQUE (project_id, data_view_id)
);
CREATE INDEX IF NOT EXISTS ix_project_data_views_project_id ON project_data_views (project_id);
CREATE INDEX IF NOT EXISTS ix_project_data_views_data_view_id ON project_data_views (data_view_id);

CREATE TABLE IF NOT EXISTS conversation_summaries (
    id VARCHAR NOT NULL PRIMARY KEY,
    conversation_id VARCHAR NOT NULL REFERENCES conversations (id),
    message_id VARCHAR NOT NULL REFERENCES conversation_messages (id),
    summary_text TEXT NOT NULL,
    created_at DATETIME NOT NULL,
    updated_at DATETIME NOT NULL,
    CONSTRAINT unique_conversation_summary UNIQUE (conversation_id)
);
CREATE UNIQUE INDEX IF NOT EXISTS ix_conversation_summaries_conversation_id ON conversation_summaries (conversation_id);
CREATE INDEX IF NOT EXISTS ix_conversation_summaries_message_id ON conversation_summaries (message_id);
)sql";

// Databases of the former backend may carry some of these already, so each
// is added only when missing.
constexpr std::array kArtifactExecutionColumns = {
    ColumnAddition{"conversation_artifacts", "execution_status", "execution_status VARCHAR NOT NULL DEFAULT 'pending'"},
    ColumnAddition{"conversation_artifacts", "execution_error", "execution_error TEXT"},
    ColumnAddition{"conversation_artifacts", "executed_at", "executed_at DATETIME"},
};

// ---- project databases -----------------------------------------------------

constexpr std::string_view kComponentMetadataTable = R"sql(
CREATE TABLE IF NOT EXISTS component_metadata (
    id VARCHAR NOT NULL PRIMARY KEY,
    preview_version_id VARCHAR,
    "key" VARCHAR NOT NULL UNIQUE,
    type VARCHAR NOT NULL,
    code_path VARCHAR NOT NULL DEFAULT '',
    working_code VARCHAR NOT NULL DEFAULT '',
    working_prompt VARCHAR NOT NULL DEFAULT '',
    generation_status VARCHAR NOT NULL DEFAULT 'idle'
);
)sql";

// Kept apart from the table text so the table alone can be exported below; the migration joins the
// two.
constexpr std::string_view kComponentMetadataIndexes = R"sql(
CREATE INDEX IF NOT EXISTS idx_component_metadata_key ON component_metadata ("key");
CREATE INDEX IF NOT EXISTS idx_component_metadata_type ON component_metadata (type);
CREATE INDEX IF NOT EXISTS idx_component_metadata_status ON component_metadata (generation_status);
)sql";

// A component has at most one version per order_number and at most one per edit_id. No foreign key
// ties component_id to component_metadata.
constexpr std::string_view kComponentVersionTable = R"sql(
CREATE TABLE IF NOT EXISTS component_version (
    id VARCHAR NOT NULL PRIMARY KEY,
    edit_id VARCHAR NOT NULL,
    order_number INTEGER NOT NULL,
    component_id VARCHAR NOT NULL,
    project_id VARCHAR NOT NULL,
    code VARCHAR NOT NULL DEFAULT '',
    prompt VARCHAR NOT NULL DEFAULT '',
    spec VARCHAR NOT NULL DEFAULT '',
    name VARCHAR NOT NULL,
    edit_type VARCHAR NOT NULL,
    label VARCHAR,
    created_at DATETIME NOT NULL,
    updated_at DATETIME NOT NULL,
    code_updated_at DATETIME,
    CONSTRAINT uq_edit_component UNIQUE (edit_id, component_id),
    CONSTRAINT uq_component_version UNIQUE (component_id, order_number)
);
)sql";

constexpr std::string_view kComponentVersionIndexes = R"sql(
CREATE INDEX IF NOT EXISTS ix_component_version_edit_id ON component_version (edit_id);
CREATE INDEX IF NOT EXISTS ix_component_version_component_id ON component_version (component_id);
CREATE INDEX IF NOT EXISTS ix_component_version_order_number ON component_version (order_number);
CREATE INDEX IF NOT EXISTS ix_component_version_project_id ON component_version (project_id);
)sql";

// This layout has no status column; the project compatibility pass rebuilds deployment tables that
// still carry one.
constexpr std::string_view kCreateDeploymentTable = R"sql(
CREATE TABLE IF NOT EXISTS deployment (
    id VARCHAR NOT NULL PRIMARY KEY,
    app_id VARCHAR NOT NULL UNIQUE,
    platform VARCHAR NOT NULL,
    host VARCHAR,
    slug VARCHAR,
    created_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS idx_deployment_app_id ON deployment (app_id);
CREATE INDEX IF NOT EXISTS idx_deployment_created_at ON deployment (created_at DESC);
)sql";

// There is at most one row per project_id; custom_packages defaults to an empty string.
constexpr std::string_view kCreatePackagesTable = R"sql(
CREATE TABLE IF NOT EXISTS packages (
    id VARCHAR NOT NULL PRIMARY KEY,
    project_id VARCHAR NOT NULL UNIQUE,
    custom_packages TEXT NOT NULL DEFAULT '',
    created_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS idx_packages_project_id ON packages (project_id);
)sql";

// The link table holds plain ids without foreign keys, so no cascade removes links when a
// component or suggestion row goes.
constexpr std::string_view kCreateChartSuggestionTables = R"sql(
CREATE TABLE IF NOT EXISTS chart_suggestion (
    id VARCHAR NOT NULL PRIMARY KEY,
    prompt VARCHAR,
    category VARCHAR,
    display_order INTEGER,
    created_at DATETIME NOT NULL
);

CREATE TABLE IF NOT EXISTS component_suggestion_link (
    id VARCHAR NOT NULL PRIMARY KEY,
    component_id VARCHAR NOT NULL,
    suggestion_id VARCHAR NOT NULL,
    created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS idx_component_suggestion_link_component ON component_suggestion_link (component_id);
CREATE INDEX IF NOT EXISTS idx_component_suggestion_link_suggestion ON component_suggestion_link (suggestion_id);
)sql";

// Joins the parts with nothing between them. This works because each SQL text above starts with a
// newline and ends its statements with ";".
std::string concat_sql(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (auto part : parts) text += part;
  return text;
}

// Built once, on the first call, as a function-local static; the returned reference stays valid
// for the whole program, so the migration arrays can refer to it.
const std::string& settings_migration_sql() {
  static const std::string sql = settings_table_sql("settings");
  return sql;
}

const std::string& component_metadata_migration_sql() {
  static const std::string sql = concat_sql({kComponentMetadataTable, kComponentMetadataIndexes});
  return sql;
}

const std::string& component_version_migration_sql() {
  static const std::string sql = concat_sql({kComponentVersionTable, kComponentVersionIndexes});
  return sql;
}

// Yields true when a row comes back, false when none does, and the error text when the query
// fails.
SqlResult<bool> is_recorded(Connection& connection, const std::string& version) {
  auto statement = connection.prepare("SELECT 1 FROM __schema_migrations WHERE version = ?");
  if (!statement) return err(std::move(statement).error());
  if (auto bound = statement->bind(1, version); !bound) return err(std::move(bound).error());
  return statement->step();
}

}  // namespace

// Views of the file-local literals, with static storage, made visible to other files.
const std::string_view kComponentMetadataTableSql = kComponentMetadataTable;
const std::string_view kComponentVersionTableSql = kComponentVersionTable;
const std::string_view kComponentVersionIndexesSql = kComponentVersionIndexes;

// table_name is spliced into the SQL as it is, so it must be a fixed name. Every column but id
// accepts NULL.
std::string settings_table_sql(std::string_view table_name) {
  std::string sql = "CREATE TABLE IF NOT EXISTS ";
  sql += table_name;
  sql += R"sql( (
    id VARCHAR NOT NULL PRIMARY KEY,
    tb_client_url VARCHAR,
    custom_ai_provider_url VARCHAR,
    privacy_mode_enabled BOOLEAN,
    user_context JSON
);
)sql";
  return sql;
}

// Built on the first call. The runner sorts by version, so the order of this array does not decide
// the order of application. The last entry has empty SQL and only adds columns.
std::span<const Migration> global_migrations() {
  static const std::array migrations = {
      Migration{"2026-01-22-200536-0000_create_project_table", kCreateProjectTable, {}},
      Migration{"2026-01-22-200554-0000_create_settings_table", settings_migration_sql(), {}},
      Migration{"2026-01-22-200609-0000_create_eula_acceptance_table", kCreateEulaAcceptanceTable, {}},
      Migration{"2026-02-05-205630-0000_add_teams_support", kAddTeamsSupport, {}},
      Migration{"2026-02-05-205631-0000_create_conversation_and_dataview_tables", kCreateConversationAndDataviewTables, {}},
      Migration{"2026-02-13-103506-0000_add_execution_status_to_artifacts", "", kArtifactExecutionColumns},
  };
  return migrations;
}

std::span<const Migration> project_migrations() {
  static const std::array migrations = {
      Migration{"2026-01-22-200628-0000_create_component_metadata_table", component_metadata_migration_sql(), {}},
      Migration{"2026-01-22-200645-0000_create_component_version_table", component_version_migration_sql(), {}},
      Migration{"2026-01-22-200702-0000_create_deployment_table", kCreateDeploymentTable, {}},
      Migration{"2026-01-22-200802-0000_create_packages_table", kCreatePackagesTable, {}},
      Migration{"2026-02-05-205632-0000_create_chart_suggestion_tables", kCreateChartSuggestionTables, {}},
  };
  return migrations;
}

// The part before the first "_", with "-" removed. For example, "1-2-3_x" gives "123", and a name
// without "_" is used whole, because find returns npos.
std::string migration_version(std::string_view name) {
  std::string version;
  for (char c : name.substr(0, name.find('_'))) {
    if (c != '-') version += c;
  }
  return version;
}

// Returns the versions this call applied, in the order applied; the result is empty when every
// version is already recorded. Failures are text naming the step or migration.
SqlResult<std::vector<std::string>> run_pending_migrations(Connection& connection, std::span<const Migration> set) {
  // Created first so that a fresh database can be read below.
  if (auto created = connection.exec(
          "CREATE TABLE IF NOT EXISTS __schema_migrations ("
          " version VARCHAR(50) PRIMARY KEY NOT NULL,"
          " run_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP)");
      !created) {
    return err("Failed to create " + std::string(kMigrationsTable) + ": " + created.error());
  }

  std::set<std::string> recorded;
  {
    auto read = connection.prepare("SELECT version FROM __schema_migrations ORDER BY version DESC");
    if (!read) return err("Failed to read applied migrations: " + read.error());
    while (true) {
      auto row = read->step();
      if (!row) return err("Failed to read applied migrations: " + row.error());
      if (!*row) break;
      // A NULL version is skipped.
      if (auto version = read->text(0)) recorded.insert(*version);
    }
  }

  std::vector<std::pair<std::string, const Migration*>> pending;
  for (const Migration& migration : set) {
    std::string version = migration_version(migration.name);
    if (!recorded.contains(version)) pending.emplace_back(std::move(version), &migration);
  }
  // Sorted in character order, which matches numeric order for versions with the same number of
  // digits.
  std::sort(pending.begin(), pending.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  std::vector<std::string> applied;
  for (const auto& [version, migration] : pending) {
    // Wraps a cause as "Migration <name> failed: <cause>".
    auto failed = [&name = migration->name](const std::string& cause) {
      return err("Migration " + std::string(name) + " failed: " + cause);
    };
    // Each migration commits on its own, so ones applied before a later failure stay applied.
    auto transaction = Transaction::begin(connection);
    if (!transaction) return failed(transaction.error());
    // Another connection (a project activation meeting the start-up sweep)
    // may have applied it since the versions were read.
    auto recorded_now = is_recorded(connection, version);
    if (!recorded_now) return failed(recorded_now.error());
    // Leaving the iteration destroys the transaction, which rolls back the empty transaction and
    // releases the write lock.
    if (*recorded_now) continue;
    // Empty SQL is skipped, as for the migration that only adds artifact columns.
    if (!migration->up_sql.empty()) {
      if (auto ran = connection.exec(migration->up_sql); !ran) return failed(ran.error());
    }
    // A false result, meaning the column was already there, is not a failure. Only the message is
    // passed on, so the kind's prefix does not appear inside the migration text.
    for (const ColumnAddition& column : migration->added_columns) {
      auto added = db::add_column_if_missing(connection, column.table, column.column, column.definition);
      if (!added) return failed(added.error().message());
    }
    // The record goes into the same transaction, so the schema change and its record commit
    // together, and any failing return rolls both back through the Transaction destructor.
    auto record = connection.prepare("INSERT INTO __schema_migrations (version) VALUES (?)");
    if (!record) return failed(record.error());
    if (auto bound = record->bind(1, version); !bound) return failed(bound.error());
    if (auto ran = record->run(); !ran) return failed(ran.error());
    if (auto committed = transaction->commit(); !committed) return failed(committed.error());
    applied.push_back(version);
  }
  return applied;
}

}  // namespace corvane::db
