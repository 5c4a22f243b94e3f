// The server's start-up of its configuration, as far as it is built: the
// registry defaults of the two databases, their creation when they are new,
// the connection, the configuration load and the configuration verification
// that turns an empty database into a working configuration.
//
// Runs on the calling thread (the program's main thread); reports what it did
// as text lines through `report`.
#pragma once

#include <functional>
#include <string>

namespace server {

class TICDDatabases;
class TICDStaticDetails;

// The registry keys below HKEY_LOCAL_MACHINE that the start-up reads.
inline constexpr const char* kServerRootKey = "\\Software\\Quarn Solutions\\Brenvo";
inline constexpr const char* kConfigurationDatabaseKey = "\\Software\\Quarn Solutions\\Brenvo\\Configuration Database";
inline constexpr const char* kLoggingDatabaseKey = "\\Software\\Quarn Solutions\\Brenvo\\Logging Database";
inline constexpr const char* kServerSettingsKey = "\\Software\\Quarn Solutions\\Brenvo\\Server";

using TStartupReport = std::function<void(const std::string& line)>;

// Writes the defaults of the two database keys (embedded SQLite files
// "config.db" and "logging.db" in the program folder) where the key has no
// driver yet, and the administrator's default password setting where it is
// missing; values already there are kept. A registry file that cannot be read
// is reported as the reader says ("<path>:<line>: <reason>" when it does not
// parse) and left as it is: false, and the server must not start.
bool WriteRegistryDefaults(const TStartupReport& report);

// Fills the databases object's configuration and logging items from their
// registry keys (passwords are stored scrambled) and the administrator's
// default password from its setting.
void ReadDatabaseSettings(TICDDatabases& databases);

// Connects both databases, creates the tables that they lack and the key
// counter row when it is missing, loads the configuration into
// `configuration` and verifies it. 0 on success; else the failure is
// reported and the code of the failed step returned.
int StartConfiguration(TICDDatabases& databases, TICDStaticDetails& configuration, const TStartupReport& report);

// Inserts the one Unique_Numbers row (every kind's counter at 100000 with its
// three-letter prefix) when the logging database has none. 0 when the row
// exists afterwards.
int SeedUniqueNumbers(TICDDatabases& databases);

// The file of the embedded (SQLite) database that the database key `key`
// names when that file does not exist: connecting would make it new and
// empty. "" for a file that exists, a database on a server or through an
// ODBC data source, and a key whose "Status" is not "Open".
std::string MissingEmbeddedDatabaseFile(const char* key);

}  // namespace server
