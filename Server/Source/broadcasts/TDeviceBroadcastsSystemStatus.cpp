// TDeviceBroadcasts: the system status broadcast: the logging database's
// size and the free space that is left for it, told to every client as the
// "LOGDRIVE" service status.
#include "Server/Source/broadcasts/TDeviceBroadcasts.h"

#include <sys/statvfs.h>

#include <filesystem>
#include <mutex>
#include <system_error>

#include "Server/Source/core/TICDMainServiceThread.h"
#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/model/TICDCfgDetails.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/sessions/TClientSessions.h"
#include "common/ExceptionText.h"
#include "common/platform/FireEvent.h"
#include "common/platform/ProgramFolder.h"
#include "common/sql/TKTSQLDatabase.h"
#include "common/sql/TSQLDialect.h"

namespace server {

namespace {

// Free bytes of the file system that holds the file (or its nearest
// existing folder); -1 when it cannot be told.
int64_t FreeBytes(const std::filesystem::path& file)
{
    std::filesystem::path at = file;
    struct statvfs st {};
    while (::statvfs(at.c_str(), &st) != 0) {
        if (!at.has_parent_path() || at.parent_path() == at) return -1;
        at = at.parent_path();
    }
    return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
}

// A relative database file lives in the program folder.
std::string DatabaseFile(const std::string& name)
{
    if (name.empty() || name.front() == '/') return name;
    return common::ProgramFolder() + name;
}

// The connection's state, read under its lock (the database threads
// connect and disconnect it under that lock).
bool IsConnected(common::TSQLDatabaseConnectionItem* connection)
{
    if (connection == nullptr) return false;
    std::scoped_lock lock(*connection);
    return connection->IsConnected();
}

int64_t FileSize(const std::string& path, int64_t kept)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? kept : static_cast<int64_t>(size);
}

}  // namespace

void TDeviceBroadcasts::PrepareSystemStatusBroadcast()
{
    try {
        TICDDatabases* db = thread_.Databases.get();
        if (db == nullptr) return;
        common::TSQLDatabaseConnectionItem* connection = db->DynamicConnection.load();
        common::TSQLDatabaseItem& logging = *db->DynamicDatabase;
        int64_t free = 0;
        bool megabytes = true;
        if (common::TSQLDialect::ForDriverName(logging.DriverName).Kind() != common::TSQLDialectKind::SQLite) {
            // A database server: its own figures (PostgreSQL's database
            // size, the free space of its disk when it is on this machine).
            int64_t pages = 0, freeMB = 0;
            int32_t error = 0;
            db->GetSQLDatabaseSize(connection, pages, error, freeMB);
            if (error == dbrNoConnection) {
                LoggingDatabaseSize = 0;
                LogDriveFree = 0;
                return;
            }
            if (error != 0) return;
            LoggingDatabaseSize = pages * 8192;
            free = freeMB;
            if (free < 1) {
                free *= 1048576;
                megabytes = false;
            }
        } else {
            // A local database file: the free space of its file system.
            const int64_t bytes = FreeBytes(DatabaseFile(logging.DatabaseName));
            if (bytes < 0) return;
            free = bytes / 1048576;
            if (free < 1) {
                free = static_cast<int32_t>(bytes);
                megabytes = false;
            }
            LoggingDatabaseSize = FileSize(DatabaseFile(logging.DatabaseName), LoggingDatabaseSize.load());
            ConfigurationDatabaseSize =
                FileSize(DatabaseFile(db->StaticDatabase->DatabaseName), ConfigurationDatabaseSize.load());
        }
        LogDriveFree = free;
        LogDriveInMegabytes = megabytes;
        const int32_t status = megabytes ? 1 : 0;
        if (Sends.ServiceStatus) Sends.ServiceStatus("LOGDRIVE", status, free);
        else if (thread_.Hooks.BroadcastServiceStatusReason)
            common::FireEvent(thread_.Hooks.BroadcastServiceStatusReason, std::string("LOGDRIVE"), status, free);
        else common::FireEvent(thread_.Hooks.BroadcastServiceStatus, std::string("LOGDRIVE"), status);
    } catch (...) {
        Trace({"PrepareSystemStatusBroadcast", "Exception", "Unknown"});
    }
}

TServiceStatusFacts TDeviceBroadcasts::ServiceStatusFacts()
{
    TServiceStatusFacts facts;
    facts.Recording = thread_.RecordingConnected();
    if (TICDDatabases* db = thread_.Databases.get(); db != nullptr) {
        facts.LoggingDatabase = db->LogDBConnected.load();
        facts.StaticDatabase = IsConnected(db->StaticConnection.load());
        facts.ContactDatabase = IsConnected(db->ContactConnection.load());
    }
    // The start-up chose the contact source before any client could log on.
    if (thread_.StaticDetails && thread_.StaticDetails->CfgDetails)
        facts.PersonContactDatabase = thread_.StaticDetails->CfgDetails->ContactDBType == cdbtPerson;
    facts.LogDriveFree = LogDriveFree.load();
    facts.LogDriveAtLeastOneMB = LogDriveInMegabytes.load() && facts.LogDriveFree >= 1;
    facts.Voice = thread_.VoiceState.load() == vcsRunning;
    facts.Calendar = CalendarRunning && CalendarRunning();
    facts.Presence = PresenceRunning && PresenceRunning();
    return facts;
}

}  // namespace server
