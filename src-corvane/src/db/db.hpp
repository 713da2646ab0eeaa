#pragma once
// The database layer: the global database and one database per project, all
// under the app data directory. Include this header for the whole layer:
//   db/error.hpp              DbError and its HTTP answer
//   db/connection.hpp         connections, statements, transactions, URIs
//   db/paths.hpp              where the database files lie
//   db/pool.hpp               the global connection pool and DbPools
//   db/schema.hpp             table_exists, execute_sql
//   db/migrations.hpp         the embedded migrations and their runner
//   db/global_database.hpp    run_global_migrations (start-up)
//   db/project_databases.hpp  migrate_project_database, migrate_all_project_databases
//
// Start-up calls, once and in this order: run_global_migrations (its error
// ends the start), migrate_all_project_databases (its error is only
// logged), create_global_pool.

#include "db/connection.hpp"
#include "db/error.hpp"
#include "db/global_database.hpp"
#include "db/migrations.hpp"
#include "db/paths.hpp"
#include "db/pool.hpp"
#include "db/project_databases.hpp"
#include "db/schema.hpp"
