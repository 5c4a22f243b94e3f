// TICDDatabases: the server's one owner of its three SQL databases (the
// configuration database, the logging database and the outside contact
// database) and of everything that writes to them in the background: the
// update journal's writer and the update thread that replays the journal
// into the logging database, and the request lists that the update thread
// serves.
//
// The main service thread creates it, fills the database items from the
// registry, drives the start-up through it and frees it at stop (after
// DisconnectDatabases). Its operations are used from several threads at once
// (main service thread, client protocol read thread, routing thread, update
// thread); they never raise: they answer with a result code, false or an
// empty value and log what went wrong through OnDebugEvent.
//
// Locks: each connection's lock (TSQLDatabaseConnectionItem::Lock) around
// every statement sequence on it; the writer's lock (TICDUpdateWriter) for
// the journal; each event list's own lock. Order, everywhere:
//   1. the logging connection's lock (DynamicConnection),
//   2. the configuration connection's lock (StaticConnection),
//   3. the contact connection's lock (ContactConnection),
//   4. the writer's lock, then an event list's lock.
// Whoever needs two of them takes them in this order: key allocation holds
// the logging connection while it looks a key up in the configuration
// database, and a write to both databases (verification) takes the logging
// connection before it opens the configuration transaction. Nothing takes
// the logging connection while holding the configuration one. Events may be
// raised while a connection's lock is held (a lost connection is reported
// from inside the statement sequence); their handlers must not use the
// databases object's connections.
//
// File map. The object itself (TICDDatabases.h) over:
//   TICDDatabases.cpp            objects, connect, disconnect, journal files
//   TICDDatabasesUpdates.cpp     online updates and the journal queue
//   TICDDatabasesHistory.cpp     call and agent history into the journal
//   TICDDatabasesConnection.cpp  connection loss, tidy-up, size check
//   TICDDatabasesMirror.cpp      the start-up mirror into the logging database,
//                                and the repair of a change's lost copy
// and the collaborators it owns, one job each, which reach the connections
// through it:
//   TUniqueKeyAllocator.h/.cpp   Keys: record keys from Unique_Numbers
//   TClientFetches.h/.cpp        Fetches: paged fetches of fixed-size records,
//     TClientFetchesContacts.cpp   and the contact record sets
//   TDatabaseLookups.h/.cpp      Lookups: contact and directory look-ups
//   TRuntimeIndexes.h/.cpp       RuntimeIndexes: history counters across restarts
//   TDatabaseVerifier.h/.cpp     Verifier: configuration verification at start,
//     TDatabaseVerifierQueues.cpp  night service, overflow and queue devices
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Server/Source/database/TClientFetches.h"
#include "Server/Source/database/TDatabaseLookups.h"
#include "Server/Source/database/TDatabaseVerifier.h"
#include "Server/Source/database/TEventProperty.h"
#include "Server/Source/database/TICDUpdateWriter.h"
#include "Server/Source/database/TLoggingCopyIntents.h"
#include "Server/Source/database/TOfflineEventList.h"
#include "Server/Source/database/TRuntimeIndexes.h"
#include "Server/Source/database/TUniqueKeyAllocator.h"
#include "Server/Source/database/TUpdateThread.h"
#include "Server/Source/model/TICDDatabaseUpdateItem.h"
#include "common/platform/TDateTime.h"
#include "common/sql/TKTSQLDatabase.h"

namespace server {

class TICDAgentEventDurationUpdates;
class TICDCallHeaderLog;
class TICDClientConn;
class TICDDatabaseUpdateList;
class TICDStaticDetails;
struct TDatabaseOfflineUpdateItem;
struct TICDCallItemLog;

// The database types: what the events carry and the status broadcast names.
enum TICDDatabaseType : int32_t { icddtStatic = 0, icddtDynamic = 1, icddtContact = 2 };

// "STATICDB", "LOGGINGDB", "CONTACTDB" ("" for any other type).
const char* DatabaseLogName(int32_t type);
// "Static Configuration", "Dynamic Configuration", "Contact Database".
const char* DatabaseRegisteredName(int32_t type);

// Milliseconds from earlier to later, to the nearest (halves to even), held
// within the 32-bit range.
int32_t HistoryDurationMs(common::TDateTime later, common::TDateTime earlier);

// Result codes of the connect operations.
inline constexpr int32_t dbrNotConfigured = -1;      // missing or disabled
inline constexpr int32_t dbrStaticReconnectFailed = -10;
inline constexpr int32_t dbrNoConnection = -11;      // no connection item, or not connected

class TICDDatabases {
public:
    explicit TICDDatabases(void* owner = nullptr);
    ~TICDDatabases();
    TICDDatabases(const TICDDatabases&) = delete;
    TICDDatabases& operator=(const TICDDatabases&) = delete;

    // --- events ---
    // Every log line of this subsystem; empty while database logging is off.
    TEventProperty<void(const std::string& text)> OnDebugEvent;
    // Reading or mirroring a table failed: database type, table, error code.
    TEventProperty<void(int32_t type, const std::string& table, int32_t error)> OnDatabaseTableErrorEvent;
    // A connection was (re)established or lost: database type, connected.
    TEventProperty<void(int32_t type, bool connected)> OnDatabaseStatusEvent;

    // --- fields ---
    void* const Owner;  // the main service thread; not owned
    // The in-memory configuration (registry configuration, history counters);
    // not owned; set by the main service thread and by the configuration load.
    TICDStaticDetails* StaticDetails = nullptr;
    common::TKTSQLDatabase Database;
    common::TSQLDatabaseItem* const StaticDatabase;
    common::TSQLDatabaseItem* const DynamicDatabase;
    common::TSQLDatabaseItem* const ContactDatabase;
    // One connection per database, created on its first connect, then kept.
    std::atomic<common::TSQLDatabaseConnectionItem*> StaticConnection{nullptr};
    std::atomic<common::TSQLDatabaseConnectionItem*> DynamicConnection{nullptr};
    std::atomic<common::TSQLDatabaseConnectionItem*> ContactConnection{nullptr};
    // The last known connected state of DynamicConnection.
    std::atomic<bool> LogDBConnected{false};
    // Folder of the journal files, ending with "/".
    std::string UpdatesFolder;
    // Number of the journal file being written.
    std::atomic<int64_t> UpdateFileNo{0};
    // Journal transactions that the replay could not apply and kept in a
    // dead-letter file ("Dead-U<n>.db" in UpdatesFolder) since the start.
    std::atomic<int64_t> DeadLetterCount{0};
    TOfflineEventList OfflineEventList{this};
    TOfflineEventList OfflineTimerEventList{this};
    TICDUpdateWriter UpdateWriter{*this};
    std::unique_ptr<TUpdateThread> UpdateThread;
    // The configuration changes whose logging copy is not known to be in
    // (opened with the journal's folder).
    TLoggingCopyIntents CopyIntents;

    // --- the collaborators, one job each (see the file map above) ---
    TUniqueKeyAllocator Keys{[this] { return DynamicConnection.load(); }, [this] { return StaticConnection.load(); },
                             [this](bool dynamic, common::TDBErrorGroup group) {
                                 DBConnectionLostDP(dynamic ? icddtDynamic : icddtStatic, group, false);
                             },
                             [this](const std::string& text) { DoLog(text); }};
    TClientFetches Fetches{*this};
    TDatabaseLookups Lookups{*this};
    TRuntimeIndexes RuntimeIndexes{*this};
    TDatabaseVerifier Verifier{*this};

    // --- objects, connections (TICDDatabases.cpp) ---
    void DoLog(const std::string& text) const;
    bool LogEnabled() const { return static_cast<bool>(OnDebugEvent); }
    int32_t ConnectStaticDatabase();
    int32_t ConnectDynamicDatabase();
    int32_t ConnectContactDatabase();
    int32_t StartUpdateThread();
    // Stops the update thread and closes the connections; with saveIndexes
    // saves the history counters. True when the counters were saved: the
    // stop counts as clean for them only then.
    bool DisconnectDatabases(bool saveIndexes);
    // Asks the update thread to connect (1) or disconnect (2) the logging
    // connection; the request's identifier for OfflineEventList.RemoveEvent.
    uint64_t NewState(int32_t mode);

    // --- the journal's files ---
    // UpdatesFolder = the program folder's "Updates/" (created when missing).
    bool PrepareUpdatesFolder();
    // UpdateFileNo = one above the highest journal file in the folder, 0 when
    // there is none.
    void ScanUpdateFiles();
    // Keeps numbers above every file whose replay the logging database
    // records, so a file number is never used twice for one database.
    void RaiseUpdateFileNoAboveReplayed();
    int64_t NextUpdateFileNo();
    // The start went on without the logging database: history goes to the
    // journal, the update thread tries the database every 10 s and, once it
    // is connected, creates its missing tables and key counters
    // (CompleteLoggingSetUp) before it replays. File numbers continue above
    // the limit kept by the last run, so no new file sorts below one whose
    // replay the database records.
    void StartWithoutLoggingDatabase();
    std::atomic<bool> LoggingSetUpPending{false};
    // After a start without the logging database: its copy of the
    // configuration (ProcessStaticToDynamicMap), which the start could not
    // make, is still to be made. The update thread makes it once the journal
    // kept meanwhile is in the database, so that the copy's rows and the
    // journal's never collide.
    std::atomic<bool> LoggingCopyPending{false};
    void RefreshLoggingCopy();
    // The set-up the start could not do; true when done (or not pending).
    bool CompleteLoggingSetUp();
    // The name under which the logging database keeps this journal's replay
    // position: the machine's name and the journal folder.
    std::string JournalOwner() const;
    // The start-up's journal preparation: folder, scan, connect the logging
    // database until it succeeds or stopRequested answers true, then open the
    // first journal file. The last connect result (0 on success).
    int32_t PrepareUpdateJournal(const std::function<bool()>& stopRequested);

    // --- online updates and the journal queue (TICDDatabasesUpdates.cpp) ---
    // Runs every statement of the list on the connection, in order, without a
    // transaction of its own. 0 when at least one succeeded, else -1; the
    // error code and group of the last statement; failures counts the
    // statements that failed.
    // On the configuration connection the contact summaries of the contacts
    // the list writes are rewritten after its last statement
    // (common/sql/ContactSummaries.h); a failure there counts as a failed
    // statement.
    int32_t GenericUpdates(TICDDatabaseUpdateList& list, int32_t& errorCode, common::TSQLDatabaseConnectionItem& connection,
                           common::TDBErrorGroup& errorGroup, int* failures = nullptr);
    int32_t GenericUpdates(const std::vector<TICDDatabaseUpdateItem*>& list, int32_t& errorCode,
                           common::TSQLDatabaseConnectionItem& connection, common::TDBErrorGroup& errorGroup,
                           int* failures = nullptr);
    bool OnlineStaticUpdates(TICDDatabaseUpdateList& list);
    // With lock false the caller already holds the logging connection's lock.
    bool OnlineDynamicUpdates(TICDDatabaseUpdateList& list, bool lock = true);
    // A statement of the contact tables runs in a transaction with the
    // rewrite of its contacts' summaries; any other without one.
    bool OnlineStaticUpdate(TICDDatabaseUpdateItem& statement);
    bool OnlineDynamicUpdate(bool lock, TICDDatabaseUpdateItem& statement);
    // Journals one statement / a whole list as one journal transaction. On
    // true the statement (list and its statements) has been consumed: the
    // pointer is reset (the list emptied). On false the caller keeps it.
    bool QueueDynamicUpdate(std::unique_ptr<TICDDatabaseUpdateItem>& statement);
    bool QueueDynamicUpdates(TICDDatabaseUpdateList& list);
    // The same journal transaction, the list left to the caller.
    bool JournalDynamicUpdates(TICDDatabaseUpdateList& list);
    // A configuration change's copy in the logging database, kept in the
    // journal's order: written straight away only while the journal holds
    // nothing still to be replayed (checked under the logging connection's
    // lock, which a replay holds throughout), else journalled behind what it
    // holds, so that an earlier change still in the journal (a speed dial's
    // addition) never lands after this one (its delete) and brings a deleted
    // row back. A refused straight write is journalled too.
    struct TMirrorWrite {
        bool Refused = false;  // the straight write failed (or the connection was down)
        bool Done = false;     // written, or journalled (the list emptied, the statement reset)
    };
    TMirrorWrite MirrorDynamicUpdates(TICDDatabaseUpdateList& list);
    TMirrorWrite MirrorDynamicUpdate(std::unique_ptr<TICDDatabaseUpdateItem>& statement);
    // The journal holds transactions not yet replayed: the current file has
    // some, or a closed file is still in the folder. Exact only under the
    // logging connection's lock.
    bool JournalHoldsUnreplayed() const;

    // A configuration change and its copy in the logging database as one
    // step: the change's rows are written down (CopyIntents) before it
    // commits in the configuration database, then its copy goes into the
    // logging database through the journal (Journal: QueueDynamicUpdate(s),
    // tried twice) or straight in the journal's order (Mirror:
    // MirrorDynamicUpdate(s)). A copy that is neither written nor journalled,
    // and one a kill cuts off, is repaired from the configuration database
    // (RepairLoggingCopies). The statement or list is consumed when Copied.
    enum class TCopyWay { Journal, Mirror };
    struct TChangeWrite {
        bool Written = false;  // the configuration database committed the change
        bool Copied = false;   // its copy is in the logging database or the journal
        bool Refused = false;  // Mirror: the straight write failed, the copy went into the journal
    };
    TChangeWrite WriteConfigurationChange(TICDDatabaseUpdateList& list, TCopyWay way);
    TChangeWrite WriteConfigurationChange(std::unique_ptr<TICDDatabaseUpdateItem>& statement, TCopyWay way);
    // The rows a change writes, as CopyIntents keeps them; a statement that
    // cannot tell its rows is left out.
    static std::vector<TLoggingCopyIntents::TRows> RowsOf(TICDDatabaseUpdateList& list);
    static std::vector<TLoggingCopyIntents::TRows> RowsOf(TICDDatabaseUpdateItem& statement);
    // Copies the rows of changes due (CopyIntents.Due) again from the
    // configuration database into the logging database: each row that is
    // there updated or inserted, each that is not deleted, one transaction
    // per change. The update thread calls it with the logging connection's
    // lock held once everything journalled before they were due is
    // replayed. False when it stopped on a failed query or connection.
    bool RepairLoggingCopies(const std::vector<TLoggingCopyIntents::TChange>& due);

    // --- call and agent history (TICDDatabasesHistory.cpp) ---
    // Each takes the item log (it is freed with the journal entry); the
    // header belongs to the caller, who serialises its calls per call.
    // A call event of no agent's connection.
    void PCILUpdate(std::unique_ptr<TICDCallItemLog> itemLog, TICDCallHeaderLog& header);
    // A call event of an agent's call.
    void PACLUpdate(std::unique_ptr<TICDCallItemLog> itemLog, TICDCallHeaderLog& header);
    // An agent event.
    void PAILUpdate(std::unique_ptr<TICDCallItemLog> itemLog);
    // Moves the connection's event slots on by the event; the duration
    // statement of the slot it closed, or nullptr.
    std::unique_ptr<TICDAgentEventDurationUpdates> PAFEDUpdate(TICDClientConn& connection, const TICDCallItemLog& log);
    // Appends the entry's statements as journal lines (consuming its
    // duration statements): all of them, or none and false when they cannot
    // all be built.
    bool GetUpdates(TDatabaseOfflineUpdateItem& entry, std::string& lines);
    // The entry's statements as one journal transaction, tried twice; true
    // when written (or when there was nothing to write).
    bool WriteUpdates(TDatabaseOfflineUpdateItem& entry);

    // --- runtime indexes (TRuntimeIndexes) ---
    // Forwarders of RuntimeIndexes' operations that the start and the stop use.
    int32_t FetchRunTimeProperties(const std::function<bool()>& stopRequested = {})
    {
        return RuntimeIndexes.FetchRunTimeProperties(stopRequested);
    }
    bool WriteRuntimeIndexes() { return RuntimeIndexes.WriteRuntimeIndexes(); }

    // --- connection events, tidy-up, size check (TICDDatabasesConnection.cpp) ---
    void DBConnectionLostDP(int32_t type, common::TDBErrorGroup group, bool lock);
    void DBTidyUp();
    // Measures the database of the connection: its size in pages of 8192
    // bytes, and the free space (megabytes) of the disk that holds it when
    // that can be told. Error code -11 when nothing was measured.
    void GetSQLDatabaseSize(common::TSQLDatabaseConnectionItem* connection, int64_t& pages, int32_t& errorCode,
                            int64_t& freeSpace);

    // The connection of a database type (nullptr for none).
    common::TSQLDatabaseConnectionItem* ConnectionOf(int32_t type) const;
    common::TSQLDatabaseItem* DatabaseOf(int32_t type) const;

    // Waits of DBTidyUp (ms); tests shorten them.
    int TidyUpWaitMs = 1000;
    // Pause before the update thread tries the logging database again.
    static constexpr int ReconnectDelayMs = 10000;

    // --- the start-up key mirror (TICDDatabasesMirror.cpp) ---
    // Brings the copy of the configuration tables in the logging database up
    // to date from the configuration the start has just loaded: each of its
    // rows is written as an update when its key is there and as an insert
    // when not; nothing is deleted. A failing
    // table is reported through OnDatabaseTableErrorEvent and the next one
    // follows. dbrNoConnection when either connection is down, else 0 (or
    // the error code of an exception that ended the run).
    // The site's identification goes first, into each of the two databases
    // (UpdateSiteDetails).
    int32_t ProcessStaticToDynamicMap(const TICDStaticDetails* configuration);
    // The same while the server runs (the copy a start without the logging
    // database could not make): the rows are read from the configuration
    // database, since the in-memory lists change meanwhile on other threads.
    int32_t RefreshStaticToDynamicMap(const TICDStaticDetails* configuration);

    // The installation's company, user and product names that Site_Details
    // carries (from the registry configuration; empty without).
    std::string CompanyName;
    std::string UserName;
    std::string ProductName;

    // Writes the site's identification into Site_Details of the database
    // that `connection` belongs to: an update when it holds a row, else an
    // insert, so each database keeps one row. `failed` 0 when it committed.
    void UpdateSiteDetails(common::TSQLDatabaseConnectionItem* connection, const TICDStaticDetails* configuration,
                           uint8_t& failed);

    // --- record keys (TUniqueKeyAllocator) ---
    // The next key of a record kind; see TUniqueKeyAllocator.
    void NextUniqueReference(uint8_t kind, std::string& key) { Keys.NextUniqueReference(kind, key); }

    // --- configuration verification at start (TDatabaseVerifier) ---
    void VerifyConfigurationDB() { Verifier.VerifyConfigurationDB(); }
    // The text of one verification trace line goes through here.
    void DebugLog(const std::string& text) const { DoLog(text); }

    // Runs the tasks that other threads posted to this thread (the waits of
    // the start and of the tidy-up pump them).
    void ProcessPendingMessages();

private:
    int32_t MapStaticToDynamic(const TICDStaticDetails* configuration, bool fromLoadedConfiguration);
    int32_t ConnectDatabase(int32_t type);
    void JournalCallEvent(std::unique_ptr<TICDCallItemLog> itemLog, TICDCallHeaderLog& header, bool agentCall);
    bool OnlineUpdates(bool lock, TICDDatabaseUpdateList& list, int32_t type, const char* prefix, const char* label);
    bool OnlineUpdates(bool lock, const std::vector<TICDDatabaseUpdateItem*>& list, int32_t type, const char* prefix,
                       const char* label);
    bool OnlineUpdate(bool lock, TICDDatabaseUpdateItem& statement, int32_t type, const char* prefix,
                      const char* label);
};

}  // namespace server
