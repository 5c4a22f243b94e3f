// TICDDatabases: connection loss, the periodic tidy-up of the connections and
// the size check of the logging database.
#include <sys/statvfs.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

#include "Server/Source/database/TICDDatabases.h"
#include "common/SQLText.h"
#include "common/platform/TDateTime.h"

namespace server {

using common::QuotedFields;
using common::TDBErrorGroup;
using common::TSQLDatabaseConnectionItem;

namespace {

std::string NowText() { return common::FormatDateTime("dd/mm/yyyy hh:nn:ss", common::Now()); }

std::string Trim(std::string s)
{
    // The parameter is unsigned char because isspace is undefined for negative values, which a
    // plain char holding a byte above 127 can have.
    auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    s.erase(s.begin(), std::find_if_not(s.begin(), s.end(), blank));
    s.erase(std::find_if_not(s.rbegin(), s.rend(), blank).base(), s.end());
    return s;
}

std::string Upper(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Free megabytes of the file system that holds path (or its folder); -1 when
// it cannot be told.
int64_t FreeMegabytes(std::string path)
{
    struct statvfs st {};
    // A path that cannot be queried is shortened one folder at a time: "/data/db/x.db" becomes
    // "/data/db", then "/data", then "/". The loop ends because the path gets shorter each round,
    // and a name with no slash left gives -1.
    while (::statvfs(path.c_str(), &st) != 0) {
        const size_t slash = path.find_last_of('/');
        if (slash == std::string::npos || path == "/") return -1;
        path = slash == 0 ? "/" : path.substr(0, slash);
    }
    // Both factors are widened to 64 bits before the multiplication, and the division comes last:
    // 262144 free blocks of 4096 bytes give 1024.
    return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize) / (1024 * 1024);
}

// True when the server name points at this machine.
bool IsLocalServer(const std::string& serverName)
{
    const std::string host = Upper(common::SplitServerName(serverName).first);
    // The empty test must stay first, because front() on an empty string is undefined.
    return host.empty() || host == "127.0.0.1" || host == "LOCALHOST" || host == "::1" || host == "(LOCAL)" ||
           host.front() == '/';
}

}  // namespace

// Acts only on a lost-connection error while the connection still counts as connected, so a second
// report of the same loss returns early. The caller passes lock as false when it already holds the
// connection's lock, as GetSQLDatabaseSize does.
void TICDDatabases::DBConnectionLostDP(int32_t type, TDBErrorGroup group, bool lock)
{
    if (type != icddtStatic && type != icddtDynamic) return;
    TSQLDatabaseConnectionItem* connection = ConnectionOf(type);
    if (!connection || !connection->IsConnected() || group != common::dbegConnlost) return;
    std::unique_lock guard(*connection, std::defer_lock);
    if (lock) guard.lock();
    connection->Disconnect();
    // If the disconnect did not take effect, the flag stays as it was, no listener is told and no
    // timer event is queued.
    if (connection->IsConnected()) {
        DoLog(QuotedFields({"DBConnectionLostDP", "DBType:" + std::to_string(type), "Disconnect.Failed"}));
        return;
    }
    DoLog(QuotedFields({"DBConnectionLostDP", "DBType:" + std::to_string(type), "Disconnect.Succeeded",
                        "Generatetrigger.Execute(" + NowText() + ")"}));
    if (type == icddtDynamic) LogDBConnected = false;
    // Whatever changed while it was away: the caller look-up's copy of the
    // summaries is read again once it is back.
    if (type == icddtStatic) Lookups.ContactSummariesChanged();
    // With lock true the guard is held until the method returns, so this event fires while the
    // connection is still locked.
    OnDatabaseStatusEvent.Fire(type, false);
    auto item = std::make_unique<TOfflineEventItem>(oeDBConnPool);
    item->Data = type;
    // Due immediately; Data carries the type, so the event tells which of the two databases was
    // lost.
    item->DueTime = common::Now();
    OfflineTimerEventList.AddTimerEvent(std::move(item));
}

// Switches the logging database off, reconnects the configuration database, then switches logging
// on again. The logging side is driven by NewState requests and by polling LogDBConnected, while
// the configuration connection is disconnected and connected directly here.
void TICDDatabases::DBTidyUp()
{
    // Progress marker that the catch block logs, so a failure can be placed; keep the numbers
    // distinct when steps are added.
    int step = 100;
    try {
        const auto logState = [this] {
            DoLog(QuotedFields({"TICDDataBases", "DBTidyUp", std::string("LogDBConnected=") + (LogDBConnected ? "1" : "0")}));
        };
        // Remembered before anything changes: a logging database that was already off at the start
        // is not switched on at the end.
        const bool wasConnected = LogDBConnected;
        logState();
        const auto start = std::chrono::steady_clock::now();
        // Both waits share one time budget, since start is never reset. With TidyUpWaitMs at
        // 30000, a disconnect that takes 20 seconds leaves less than 10 for the configuration
        // database and the logging reconnect together.
        const auto expired = [&] {
            return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(TidyUpWaitMs);
        };
        step = 102;
        if (wasConnected) {
            DoLog(QuotedFields({"TICDDataBases", "DBTidyUp", "Deactivating logging db"}));
            const uint64_t request = NewState(2);
            step = 104;
            while (LogDBConnected) {
                DoLog(QuotedFields({"TICDDataBases", "DBTidyUp", "Disconnect", "Waiting..."}));
                ProcessPendingMessages();
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                if (expired()) {
                    // On timeout the switch-off request is withdrawn, so that it does not stay
                    // queued while the tidy-up goes on to switch logging on again.
                    OfflineEventList.RemoveEvent(request);
                    break;
                }
            }
        }
        step = 106;
        logState();
        TSQLDatabaseConnectionItem* config = StaticConnection.load();
        if (config && config->IsConnected()) {
            step = 108;
            // Held across both Disconnect and Connect, so that code taking the same lock does not
            // meet the connection halfway through.
            std::scoped_lock lock(*config);
            DoLog(QuotedFields({"TICDDataBases", "DBTidyUp", "Config DB", "Disconnecting"}));
            config->Disconnect();
            step = 110;
            ProcessPendingMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            DoLog(QuotedFields({"TICDDataBases", "DBTidyUp", "Config DB", "Connecting"}));
            step = 112;
            config->Connect();
        }
        step = 114;
        if (wasConnected) {
            DoLog(QuotedFields({"TICDDataBases", "DBTidyUp", "Activating logging db"}));
            NewState(1);
            // If the earlier switch-off timed out, the flag is still set and this loop ends at
            // once. Running out of time here just stops the waiting.
            while (!LogDBConnected) {
                DoLog(QuotedFields({"TICDDataBases", "DBTidyUp", "Reconnect", "Waiting....."}));
                ProcessPendingMessages();
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                if (expired()) break;
            }
        }
        step = 116;
        logState();
    } catch (...) {
        DoLog(QuotedFields({"TICDDataBases", "DBTidyUp", "FDebugCode=" + std::to_string(step)}));
    }
}

// Reports the size in pages of 8192 bytes and the free space in megabytes. A free space of 0 can
// also mean that it could not be found out, so errorCode has to be read as well.
void TICDDatabases::GetSQLDatabaseSize(TSQLDatabaseConnectionItem* connection, int64_t& pages, int32_t& errorCode,
                                       int64_t& freeSpace)
{
    pages = 0;
    errorCode = 0;
    freeSpace = 0;
    if (!connection || !connection->IsConnected()) {
        errorCode = dbrNoConnection;
        return;
    }
    try {
        std::scoped_lock lock(*connection);
        // Tested again under the lock, because another thread may have disconnected between the
        // first test and the locking.
        if (!connection->IsConnected()) {
            errorCode = dbrNoConnection;
            return;
        }
        // The connection's lock is already held here, hence the false.
        const auto fail = [&](TDBErrorGroup group) { DBConnectionLostDP(icddtDynamic, group, false); };
        const common::TSQLDialect& dialect = connection->Database.Dialect();
        const std::string sizeSQL = dialect.DatabaseSizeSQL();
        if (!sizeSQL.empty()) {
            const TDBErrorGroup group = connection->FetchSQL(sizeSQL, errorCode, 3, "DatabaseSize");
            if (errorCode != 0) return fail(group);
            std::string location;
            if (!connection->Query.Eof()) {
                const int64_t bytes = connection->Query.FieldByName("DBSize").AsLargeInt();
                // Rounds up to whole pages: 8192 bytes give 1 page, 8193 give 2.
                pages = (bytes + 8191) / 8192;
                location = Trim(connection->Query.FieldByName("DBLocation").AsString());
            }
            connection->Query.Close();
            // statvfs sees only this machine's file systems, so for a remote server the free space
            // stays 0.
            const bool local = dialect.Kind() == common::TSQLDialectKind::SQLite ||
                               IsLocalServer(connection->DatabaseItem().ServerName);
            if (local && !location.empty()) freeSpace = std::max<int64_t>(FreeMegabytes(location), 0);
            return;
        }

        // SQL Server: its files' pages, and the free space of the drive of
        // the file listed last, as the server itself reports it.
        TDBErrorGroup group = connection->FetchSQL(
            "Select Size as DBSizeInPages, Convert(VarChar(30), Name)as DBName, Convert(VarChar(100), FileName) as "
            "DBFileName from SysFiles",
            errorCode, 3, "SysFiles");
        if (errorCode != 0) return fail(group);
        std::string drive;
        for (; !connection->Query.Eof(); connection->Query.Next()) {
            pages += connection->Query.FieldByName("DBSizeInPages").AsLargeInt();
            const std::string file = Upper(Trim(connection->Query.FieldByName("DBFileName").AsString()));
            // Keeps the drive letter and colon, such as "C:" from "C:\DATA\LOG.MDF"; each row
            // overwrites the one before.
            drive = file.substr(0, 2);
        }
        connection->Query.Close();
        group = connection->ExecSQL("Create Table #DriveSpace (Drive Char(1), FreeSpace Int)", errorCode, 3,
                                    "Create.#DriveSpace");
        if (errorCode != 0) return fail(group);
        // The drop gets its own code, so that its success cannot wipe out an error from the insert
        // or the select.
        int32_t dropCode = 0;
        group = connection->ExecSQL("Insert into #DriveSpace Exec ('Exec master..xp_fixeddrives')", errorCode, 3,
                                    "Insert.#DriveSpace");
        if (errorCode == 0) {
            group = connection->FetchSQL("Select Drive, FreeSpace from #DriveSpace", errorCode, 3, "Select.#DriveSpace");
            if (errorCode == 0) {
                for (; !connection->Query.Eof(); connection->Query.Next()) {
                    // The table holds the bare letter, so the colon is added before comparing: "C"
                    // matches "C:".
                    if (Upper(Trim(connection->Query.FieldByName("Drive").AsString())) + ":" == drive)
                        freeSpace = connection->Query.FieldByName("FreeSpace").AsLargeInt();
                }
                connection->Query.Close();
            }
        }
        const TDBErrorGroup failedGroup = group;
        const int32_t failedCode = errorCode;
        // Dropped even when the insert or select failed, because a temporary table lives as long
        // as its session and would make the next Create fail. Reporting the failure waits until
        // afterwards, since fail may disconnect.
        const TDBErrorGroup dropGroup = connection->ExecSQL("Drop Table #DriveSpace", dropCode, 3, "Drop.#DriveSpace");
        if (failedCode != 0) return fail(failedGroup);
        if (dropCode != 0) {
            errorCode = dropCode;
            fail(dropGroup);
        }
    } catch (const std::exception&) {
        DoLog(QuotedFields({"GetSQLDatabaseSize", "Fetch Failed"}));
        // An exception that left no code becomes -1, so the caller does not take 0 for success.
        if (errorCode == 0) errorCode = -1;
    }
}

}  // namespace server
