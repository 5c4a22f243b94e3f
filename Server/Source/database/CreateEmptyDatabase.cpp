/*
 * Runs the dialect's statements table by table in one transaction and stops at the first nonzero
 * code, so a partial schema is never committed.
 */
#include "Server/Source/database/CreateEmptyDatabase.h"

#include <mutex>

namespace server {

int32_t CreateEmptyDatabase(common::TSQLDatabaseConnectionItem& connection, TSchemaDatabase database)
{
    // Taken before the connection check, so check and transaction fall under one lock.
    std::scoped_lock lock(connection);
    if (!connection.IsConnected()) return -1;
    try {
        connection.Database.StartTransaction();
    } catch (const std::exception& e) {
        common::TDBErrorGroup group = common::dbegNoError;
        return connection.HandleSQLException(e, "CreateEmptyDatabase", group);
    }
    const common::TSQLDialect& dialect = connection.Database.Dialect();
    for (const auto& table : SchemaTables(database)) {
        for (const auto& sql : dialect.CreateTableSQL(table)) {
            int32_t code = 0;
            connection.ExecSQL(sql, code, 1, "CreateEmptyDatabase");
            if (code != 0) {
                connection.EndTransaction(false);
                return code;
            }
        }
    }
    // Only a result of 1 counts as committed; any other becomes -1.
    return connection.EndTransaction(true) == 1 ? 0 : -1;
}

}  // namespace server
