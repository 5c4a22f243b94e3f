/*
 * Creates, connects and closes the connections to the three databases and prepares the folder and
 * file numbers of the update journal. A normal start goes through PrepareUpdateJournal, which
 * settles the next file number from the folder and the logging database before the writer opens. A
 * start without the logging database queues a retry instead, and CompleteLoggingSetUp and
 * RefreshLoggingCopy later catch up on what was left out, steered by two pending flags. Connection
 * items are created on first use and reused after a failure, and DisconnectDatabases ends the
 * update thread before it closes the logging connection.
 */
#include "Server/Source/database/TICDDatabases.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "Server/Source/database/CreateEmptyDatabase.h"
#include "Server/Source/database/ServerStartup.h"
#include "Server/Source/database/TConnectionReplayTarget.h"
#include "Server/Source/database/UpdateJournalFormat.h"
#include "common/SQLText.h"
#include "common/platform/ProgramFolder.h"
#include "common/platform/Synchronize.h"

namespace server {

using common::QuotedFields;
using common::TSQLDatabaseConnectionItem;
using common::TSQLDatabaseItem;

const char* DatabaseLogName(int32_t type)
{
    switch (type) {
    case icddtStatic: return "STATICDB";
    case icddtDynamic: return "LOGGINGDB";
    case icddtContact: return "CONTACTDB";
    default: return "";
    }
}

const char* DatabaseRegisteredName(int32_t type)
{
    switch (type) {
    case icddtStatic: return "Static Configuration";
    case icddtDynamic: return "Dynamic Configuration";
    case icddtContact: return "Contact Database";
    default: return "";
    }
}

// The three item pointers are initialised from Database, so Database has to stay declared before
// them in the class: members are built in declaration order, whatever the order written here.
TICDDatabases::TICDDatabases(void* owner)
    : Owner(owner),
      StaticDatabase(Database.Databases.AddDatabase(DatabaseRegisteredName(icddtStatic))),
      DynamicDatabase(Database.Databases.AddDatabase(DatabaseRegisteredName(icddtDynamic))),
      ContactDatabase(Database.Databases.AddDatabase(DatabaseRegisteredName(icddtContact)))
{
    Database.OnLog = [this](const std::string& text) { DoLog(text); };
}

// Repeats the thread stop for an object destroyed without DisconnectDatabases. The thread works on
// this object, so it must have ended before the lists and the writer are taken down.
TICDDatabases::~TICDDatabases()
{
    // DisconnectDatabases has normally stopped the thread already.
    if (UpdateThread) {
        UpdateThread->Terminate();
        UpdateThread->WaitFor();
        UpdateThread->CloseControlFile();
        UpdateThread.reset();
    }
    OfflineEventList.Clear();
    OfflineTimerEventList.Clear();
    UpdateWriter.UninitialiseWriter();
    // Members are destroyed after this body. With the handler gone, a line logged by Database
    // during that time no longer calls into this object.
    Database.OnLog = nullptr;
}

void TICDDatabases::DoLog(const std::string& text) const
{
    // When Fire answers false the line is offered once more, and the second answer is ignored.
    if (!OnDebugEvent.Fire(text)) OnDebugEvent.Fire(text);
}

TSQLDatabaseConnectionItem* TICDDatabases::ConnectionOf(int32_t type) const
{
    switch (type) {
    case icddtStatic: return StaticConnection.load();
    case icddtDynamic: return DynamicConnection.load();
    case icddtContact: return ContactConnection.load();
    default: return nullptr;
    }
}

TSQLDatabaseItem* TICDDatabases::DatabaseOf(int32_t type) const
{
    switch (type) {
    case icddtStatic: return StaticDatabase;
    case icddtDynamic: return DynamicDatabase;
    case icddtContact: return ContactDatabase;
    default: return nullptr;
    }
}

// Shared by the three public connect methods. Returns 0 when the connection is made or was already
// up, a dbr code when there is nothing to connect, and otherwise the code from Connect.
int32_t TICDDatabases::ConnectDatabase(int32_t type)
{
    TSQLDatabaseItem* item = DatabaseOf(type);
    if (!item || item->Disabled) return dbrNotConfigured;
    // DatabaseOf has already turned unknown types away, so the last case can only be the contact
    // database.
    std::atomic<TSQLDatabaseConnectionItem*>& field =
        type == icddtStatic ? StaticConnection : type == icddtDynamic ? DynamicConnection : ContactConnection;
    TSQLDatabaseConnectionItem* connection = field.load();
    if (!connection) {
        connection = item->Connections.AddConnection();
        if (!connection) return dbrNoConnection;
        // Stored before the attempt to connect, so a failed attempt leaves the item in place and
        // the next call tries the same one again.
        field.store(connection);
    }
    int32_t result = 0;
    bool connected = false;
    {
        std::scoped_lock lock(*connection);
        if (!connection->IsConnected()) result = connection->Connect();
        connected = connection->IsConnected();
        // Updated under the connection's lock, so the flag matches the state just read.
        if (type == icddtDynamic) LogDBConnected = connected;
    }
    // Fired after the lock is released, and also when the attempt failed or the connection was
    // already up, so listeners get the current state on each attempt.
    OnDatabaseStatusEvent.Fire(type, connected);
    return result;
}

int32_t TICDDatabases::ConnectStaticDatabase() { return ConnectDatabase(icddtStatic); }
int32_t TICDDatabases::ConnectDynamicDatabase() { return ConnectDatabase(icddtDynamic); }
int32_t TICDDatabases::ConnectContactDatabase() { return ConnectDatabase(icddtContact); }

// Makes sure the configuration connection is up before the thread is created. If that fails, no
// thread is created and no status event is fired.
int32_t TICDDatabases::StartUpdateThread()
{
    if (!StaticDatabase) return dbrNotConfigured;
    TSQLDatabaseConnectionItem* connection = StaticConnection.load();
    if (!connection) {
        connection = StaticDatabase->Connections.AddConnection();
        if (!connection) return dbrNoConnection;
        StaticConnection.store(connection);
    }
    bool reconnected = false;
    {
        std::scoped_lock lock(*connection);
        if (!connection->IsConnected()) {
            if (connection->Connect() != 0) return dbrStaticReconnectFailed;
            reconnected = true;
        }
    }
    if (reconnected) OnDatabaseStatusEvent.Fire(icddtStatic, connection->IsConnected());
    // A thread that already exists is kept, so a repeated call does not create a second one.
    if (!UpdateThread) UpdateThread = std::make_unique<TUpdateThread>(*this, false);
    return 0;
}

bool TICDDatabases::DisconnectDatabases(bool saveIndexes)
{
    // The handlers are removed first, so the disconnects below are not reported as lost
    // connections.
    OnDatabaseTableErrorEvent = nullptr;
    OnDatabaseStatusEvent = nullptr;
    if (TSQLDatabaseConnectionItem* c = StaticConnection.load()) {
        std::scoped_lock lock(*c);
        if (c->IsConnected()) c->Disconnect();
    }
    if (UpdateThread) {
        if (!UpdateThread->Terminated()) UpdateThread->Terminate();
        // The thread has to end before the logging connection is closed, because it replays the
        // journal through that connection.
        UpdateThread->WaitFor();
        UpdateThread->CloseControlFile();
        UpdateThread.reset();
    }
    if (TSQLDatabaseConnectionItem* c = DynamicConnection.load()) {
        std::scoped_lock lock(*c);
        if (c->IsConnected()) c->Disconnect();
        LogDBConnected = c->IsConnected();
    }
    if (TSQLDatabaseConnectionItem* c = ContactConnection.load()) {
        if (c->IsConnected()) c->Disconnect();
    }
    // With saveIndexes false nothing is written and the answer is false, the same as for a failed
    // save.
    return saveIndexes && WriteRuntimeIndexes();
}

uint64_t TICDDatabases::NewState(int32_t mode)
{
    DoLog(QuotedFields({"TICDDataBases", "NewState", std::to_string(mode)}));
    auto item = std::make_unique<TOfflineEventItem>(oeSetDBMode);
    item->Data = mode;
    return OfflineEventList.AddEvent(std::move(item));
}

// --- the journal's files ---

bool TICDDatabases::PrepareUpdatesFolder()
{
    UpdatesFolder = common::ProgramSubFolder(UpdatesFolderName);
    // A folder that already exists counts as success. mkdir creates just the last level, so the
    // parent must exist, and 0700 limits access to the account the server runs under.
    if (::mkdir(UpdatesFolder.c_str(), 0700) != 0 && errno != EEXIST) {
        DoLog(QuotedFields({"PrepareUpdatesFolder", "Exception", UpdatesFolder + ": " + std::strerror(errno)}));
        return false;
    }
    // The changes the last run left without their logging copy are due.
    if (!CopyIntents.Open(UpdatesFolder))
        DoLog(QuotedFields({"PrepareUpdatesFolder", "Exception",
                            UpdatesFolder + TLoggingCopyIntents::FileName + ": " + std::strerror(errno)}));
    else if (CopyIntents.RepairDue())
        DoLog(QuotedFields({"PrepareUpdatesFolder", TLoggingCopyIntents::FileName,
                            "Due:" + std::to_string(CopyIntents.Due().size())}));
    // The folder alone decides the result: a failure to open CopyIntents is logged and the journal
    // can still be used.
    return true;
}

void TICDDatabases::ScanUpdateFiles()
{
    int64_t next = 0;
    if (DIR* dir = ::opendir(UpdatesFolder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name(entry->d_name);
            if (!IsUpdateFileName(name)) continue;
            const int64_t number = UpdateFileNumber(name);
            // With files numbered 3 and 7 in the folder, next ends at 8 in whatever order readdir
            // returns them. A folder that cannot be opened leaves it at 0.
            if (number >= next) next = number + 1;
        }
        ::closedir(dir);
    }
    UpdateFileNo = next;
}

// Complements ScanUpdateFiles, which sees only files still in the folder. If that gave 0 but the
// database's replay position names file 41, numbering moves up to 42. Without a connection or a
// readable position the scanned number stands.
void TICDDatabases::RaiseUpdateFileNoAboveReplayed()
{
    TSQLDatabaseConnectionItem* connection = DynamicConnection.load();
    if (!connection) return;
    std::scoped_lock lock(*connection);
    if (!connection->IsConnected()) return;
    TConnectionReplayTarget target(*connection, JournalOwner());
    TReplayPosition position;
    if (!target.ReadPosition(position).Ok() || position.FileName.empty()) return;
    const int64_t replayed = UpdateFileNumber(position.FileName);
    if (replayed >= UpdateFileNo.load()) UpdateFileNo = replayed + 1;
}

int64_t TICDDatabases::NextUpdateFileNo()
{
    // The increment is atomic and comes before the value is used, so two threads never get the
    // same number: with UpdateFileNo at 8 the call returns 9.
    const int64_t n = ++UpdateFileNo;
    RuntimeIndexes.FileNumberUsed(n);
    return n;
}

void TICDDatabases::StartWithoutLoggingDatabase()
{
    const int64_t reserved = RuntimeIndexes.ReservedFileNumber();
    // The number is only ever raised: a reserved 120 lifts 5 to 121 but leaves 130 as it is.
    if (reserved >= UpdateFileNo.load()) UpdateFileNo = reserved + 1;
    LoggingSetUpPending = true;
    DoLog(QuotedFields({"TICDDataBases", "Logging Database Unavailable", "Journal Only",
                        "UpdateFileNo:" + std::to_string(UpdateFileNo.load())}));
    auto item = std::make_unique<TOfflineEventItem>(oeDBConnPool);
    item->Data = icddtDynamic;
    item->DueTime = common::IncMilliSeconds(common::Now(), ReconnectDelayMs);
    OfflineTimerEventList.AddTimerEvent(std::move(item));
}

// A failure at any step leaves LoggingSetUpPending set, so the next call starts again from the
// table creation. The steps must therefore bear being repeated.
bool TICDDatabases::CompleteLoggingSetUp()
{
    if (!LoggingSetUpPending.load()) return true;
    TSQLDatabaseConnectionItem* connection = DynamicConnection.load();
    if (!connection || !connection->IsConnected()) return false;
    const int32_t created = CreateEmptyDatabase(*connection, TSchemaDatabase::Logging);
    // Seeding runs only when the tables were created without error. Otherwise the creation's code
    // is carried on into the log line.
    const int32_t seeded = created == 0 ? SeedUniqueNumbers(*this) : created;
    if (seeded != 0) {
        DoLog(QuotedFields({"TICDDataBases", "CompleteLoggingSetUp", "Failure", std::to_string(seeded)}));
        return false;
    }
    // After a very first start without the database its record numbers
    // began from nothing: rows found there push them above.
    if (!RuntimeIndexes.LiftAboveTables()) {
        DoLog(QuotedFields({"TICDDataBases", "CompleteLoggingSetUp", "Failure", "Counters"}));
        return false;
    }
    LoggingSetUpPending = false;
    // The copy of the configuration the start could not make follows once
    // the journal is in (RefreshLoggingCopy).
    LoggingCopyPending = true;
    DoLog(QuotedFields({"TICDDataBases", "CompleteLoggingSetUp", "Success"}));
    return true;
}

void TICDDatabases::RefreshLoggingCopy()
{
    // exchange reads and clears the flag in one step, so of several callers only one makes the
    // copy.
    if (!LoggingCopyPending.exchange(false) || !StaticDetails) return;
    // A failure is logged; the next start makes the copy again.
    const int32_t mapped = RefreshStaticToDynamicMap(StaticDetails);
    DoLog(QuotedFields({"TICDDataBases", "ProcessStaticToDynamicMap", mapped == 0 ? "Success" : "Failure",
                        std::to_string(mapped)}));
}

std::string TICDDatabases::JournalOwner() const
{
    // The buffer is zeroed and its last byte is withheld from gethostname, so the name stays
    // terminated even when it is cut off.
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
    return std::string(host) + ":" + UpdatesFolder;
}

// Blocks until the logging database is connected or a stop is requested. On a stop it returns the
// last connect error and the writer is not opened. An empty stopRequested means it waits without
// limit.
int32_t TICDDatabases::PrepareUpdateJournal(const std::function<bool()>& stopRequested)
{
    PrepareUpdatesFolder();
    ScanUpdateFiles();
    int32_t result = ConnectDynamicDatabase();
    while (result != 0) {
        // A second between attempts, asking every 100 ms whether to stop.
        for (int i = 0; i < 10; ++i) {
            if (stopRequested && stopRequested()) return result;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        result = ConnectDynamicDatabase();
    }
    RaiseUpdateFileNoAboveReplayed();
    std::scoped_lock lock(UpdateWriter);
    // Comes last because the file number must be final before the writer opens a file: first
    // scanned from the folder, then raised above the replayed one.
    UpdateWriter.InitialiseWriter(false);
    return 0;
}

void TICDDatabases::ProcessPendingMessages() { common::CheckSynchronize(0); }

}  // namespace server
