// Creation of an ODBC data source through unixODBC's installer library.
#pragma once

#include <string>

#include "common/sql/TSQLDialect.h"

namespace common {

// Creates (or updates) the user data source named by the "DSN" attribute for
// the driver, with the other attributes, through SQLConfigDataSource
// (ODBC_ADD_DSN). When the driver has no set-up routine that could do it (the
// Debian drivers ship none), the data source is written with the installer's
// own SQLWriteDSNToIni and SQLWritePrivateProfileString instead. Returns
// false, with the installer's messages in `error`, when neither worked.
bool CreateODBCDataSource(const std::string& driverName, const TODBCAttributes& attributes, std::string& error);

}  // namespace common
