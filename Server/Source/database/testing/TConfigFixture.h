// The configuration fixture: fills a configuration database, made with the
// schema's own DDL, with rows of every configuration table, for the tests of
// the configuration load and of the code that reads the loaded
// configuration, and with a generated configuration of any size for the
// benchmarks.
//
// Rows are written by column name; each value goes into the statement text
// as the schema's column type says (texts and date-times escaped between
// apostrophes, integers checked to be integers), never raw. Every helper
// throws std::runtime_error with the database's diagnostics when a statement
// fails, so a broken fixture stops the test at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/sql/TKTSQLDatabase.h"

namespace server::testing {

// One column value of a row; no value writes NULL.
struct TColumnValue {
    std::string Column;
    std::optional<std::string> Value;
};
using TRowValues = std::vector<TColumnValue>;

// Creates every configuration table (throws when that fails).
void CreateConfigurationSchema(common::TSQLDatabaseConnectionItem& connection);

// Inserts one row into `table` (a table of the schema).
void InsertRow(common::TSQLDatabaseConnectionItem& connection, const std::string& table, const TRowValues& row);
// Inserts rows that all name the same columns, several per statement, in one
// transaction.
void InsertRows(common::TSQLDatabaseConnectionItem& connection, const std::string& table,
                const std::vector<std::string>& columns, const std::vector<std::vector<std::string>>& rows);
// Runs one statement that returns no rows.
void Execute(common::TSQLDatabaseConnectionItem& connection, const std::string& sql);

// The fixture configuration: every configuration table with rows that load,
// rows whose parent is missing, NULL columns, over-long texts and flags
// other than exactly "Y". Its content is listed in TConfigFixture.cpp; the
// tests name its keys.
void FillConfiguration(common::TSQLDatabaseConnectionItem& connection);

// A generated configuration of the given size, with its links (agents with
// options, skills and filters; queues with skills, filters, messages,
// business hours and overflows; devices in resource groups; internal
// contacts with numbers and items).
struct TGeneratedSize {
    int Agents = 0;
    int Queues = 0;
    int Devices = 0;
    int ContactRows = 0;  // Contact_Items rows of internal contacts
    // The number of the first key of each kind (QUE000001 at 1): a database
    // that has rows of its own keeps its keys clear of the generated ones.
    int FirstNumber = 1;
};
void GenerateConfiguration(common::TSQLDatabaseConnectionItem& connection, const TGeneratedSize& size);

}  // namespace server::testing
