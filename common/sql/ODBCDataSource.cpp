/*
 * Registers a data source in two stages: the driver's own set-up goes first, and only when it
 * fails are the section and its keys written one by one. The installer's messages reach the caller
 * only if the second stage fails too.
 */
#include "common/sql/ODBCDataSource.h"

#include <odbcinst.h>

namespace common {

namespace {

std::string InstallerErrors()
{
    std::string out;
    // The installer numbers its error records from 1 to 8; two of them come out as "6: first; 11:
    // second".
    for (WORD i = 1; i <= 8; ++i) {
        DWORD code = 0;
        char msg[512] = {0};
        WORD len = 0;
        if (SQLInstallerError(i, &code, msg, sizeof msg, &len) != SQL_SUCCESS) break;
        if (!out.empty()) out += "; ";
        out += std::to_string(code) + ": " + msg;
    }
    return out;
}

}  // namespace

bool CreateODBCDataSource(const std::string& driverName, const TODBCAttributes& attributes, std::string& error)
{
    error.clear();
    std::string dsn;
    for (const auto& [key, value] : attributes)
        if (key == "DSN") dsn = value;
    if (dsn.empty() || driverName.empty()) {
        error = "no data source or driver name";
        return false;
    }
    const std::string block = DataSourceAttributeBlock(attributes);
    if (SQLConfigDataSource(nullptr, ODBC_ADD_DSN, driverName.c_str(), block.data())) return true;
    // Read before the next installer call, which leaves errors of its own.
    const std::string configError = InstallerErrors();

    if (!SQLWriteDSNToIni(dsn.c_str(), driverName.c_str())) {
        error = "SQLConfigDataSource: " + configError + "; SQLWriteDSNToIni: " + InstallerErrors();
        return false;
    }
    for (const auto& [key, value] : attributes) {
        // DSN names the section itself, so it is no key within it.
        if (key == "DSN") continue;
        if (!SQLWritePrivateProfileString(dsn.c_str(), key.c_str(), value.c_str(), "ODBC.INI")) {
            error = "SQLWritePrivateProfileString(" + key + "): " + InstallerErrors();
            return false;
        }
    }
    return true;
}

}  // namespace common
