// Creation of an empty configuration or logging database: every table of the
// schema (DatabaseSchema.h) that the database lacks, with its keys and
// indexes, in the DDL of the connection's server, in one transaction.
#pragma once

#include <cstdint>

#include "Server/Source/model/DatabaseSchema.h"
#include "common/sql/TKTSQLDatabase.h"

namespace server {

// Takes the connection's lock for the whole run. Returns 0 when every table
// exists afterwards; -1 when the connection is down; else the error code of
// the statement that failed, after rolling back (the failure is logged with
// every diagnostic record through the connection list's log). Tables that
// exist already are left as they are.
int32_t CreateEmptyDatabase(common::TSQLDatabaseConnectionItem& connection, TSchemaDatabase database);

}  // namespace server
