// The schema of the configuration and logging databases: one definition of
// every table, taken from the statement classes' column lists (tables, columns
// in order, widths, keys) and, for the tables that the statements do not
// name column by column, from the rows that the journal, the key allocation
// and the contact fetches write and read. The DDL for each database server is
// made from it by the server's dialect.
//
// The logging database holds the configuration tables as well (the server
// mirrors the configuration's keys into it), plus the history, statistics and
// key counter tables.
#pragma once

#include <string_view>
#include <vector>

#include "common/sql/TSQLTableDef.h"

namespace server {

enum class TSchemaDatabase { Configuration, Logging };

// Every table of the schema with the databases it belongs to.
struct TSchemaTable {
    common::TSQLTableDef Table;
    bool InConfiguration = false;
    bool InLogging = false;
};

const std::vector<TSchemaTable>& DatabaseSchema();
// The tables of one database, in schema order.
std::vector<common::TSQLTableDef> SchemaTables(TSchemaDatabase database);
// The table of that name (exact), or nullptr.
const common::TSQLTableDef* FindSchemaTable(std::string_view name);

}  // namespace server
