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
// the logging connection while holding the configuration one. Events may be raised while a connection's lock is held
// (a lost connection is reported from inside the statement sequence); their
// handlers must not use the databases object's connections.
//
// The operations are grouped by concern over several source files:
// TICDDatabases.cpp (objects, connect, disconnect), TICDDatabasesUpdates.cpp
// (online updates and the journal queue), TICDDatabasesConnection.cpp
// (connection loss, tidy-up, size check).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Server/Source/database/TEventProperty.h"
#include "Server/Source/database/TICDUpdateWriter.h"
#include "Server/Source/database/TOfflineEventList.h"
#include "Server/Source/database/TUpdateThread.h"
#include "Server/Source/model/TGenericObject.h"
#include "Server/Source/model/TGenericObjectList.h"
#include "common/platform/TDateTime.h"
#include "common/sql/TKTSQLDatabase.h"

namespace server {

class TICDAgentEventDurationUpdates;
class TICDCallHeaderLog;
class TICDClientConn;
class TICDDatabaseUpdateItem;
class TICDDatabaseUpdateList;
class TICDStaticDetails;
class TDeviceBroadcastList;
class TRecordParamList;
class TSQLCondition;
struct TDatabaseOfflineUpdateItem;
struct TICDCallItemLog;
struct TUniqueNumberKind;

// The row lists that the look-ups fill: one object per row, keyed "1", "2",
// ... in the order of the select, its leading slots the row's columns.
using TRowObjectList = TGenericObjectList<TGenericObject, TOwnership::Owns>;

// The database types: what the events carry and the status broadcast names.
enum TICDDatabaseType : int32_t { icddtStatic = 0, icddtDynamic = 1, icddtContact = 2 };

// "STATICDB", "LOGGINGDB", "CONTACTDB" ("" for any other type).
const char* DatabaseLogName(int32_t type);
// "Static Configuration", "Dynamic Configuration", "Contact Database".
const char* DatabaseRegisteredName(int32_t type);

// Registry key of the runtime indexes (below HKEY_LOCAL_MACHINE).
inline constexpr const char* RuntimeIndexesKey = "\\Software\\Quarn Solutions\\Brenvo\\Server\\Runtime";

// Milliseconds from earlier to later, to the nearest (halves to even), held
// within the 32-bit range.
int32_t HistoryDurationMs(common::TDateTime later, common::TDateTime earlier);

// Result codes of the connect operations.
inline constexpr int32_t dbrNotConfigured = -1;      // missing or disabled
inline constexpr int32_t dbrStaticReconnectFailed = -10;
inline constexpr int32_t dbrNoConnection = -11;      // no connection item, or not connected

// The administrator login's password on a fresh configuration, and the
// registry value under the server's settings that replaces it.
inline constexpr const char* kDefaultAdminPassword = "ADMIN";
inline constexpr const char* kAdminPasswordSetting = "Administrator Default Password";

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
    TOfflineEventList OfflineEventList{this};
    TOfflineEventList OfflineTimerEventList{this};
    TICDUpdateWriter UpdateWriter{*this};
    std::unique_ptr<TUpdateThread> UpdateThread;
    bool FetchNotFound = false;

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
    int64_t NextUpdateFileNo() { return ++UpdateFileNo; }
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
    int32_t GenericUpdates(TICDDatabaseUpdateList& list, int32_t& errorCode, common::TSQLDatabaseConnectionItem& connection,
                           common::TDBErrorGroup& errorGroup, int* failures = nullptr);
    bool OnlineStaticUpdates(TICDDatabaseUpdateList& list);
    // With lock false the caller already holds the logging connection's lock.
    bool OnlineDynamicUpdates(TICDDatabaseUpdateList& list, bool lock = true);
    bool OnlineStaticUpdate(TICDDatabaseUpdateItem& statement);
    bool OnlineDynamicUpdate(bool lock, TICDDatabaseUpdateItem& statement);
    // Journals one statement / a whole list as one journal transaction. On
    // true the statement (list and its statements) has been consumed: the
    // pointer is reset (the list emptied). On false the caller keeps it.
    bool QueueDynamicUpdate(std::unique_ptr<TICDDatabaseUpdateItem>& statement);
    bool QueueDynamicUpdates(TICDDatabaseUpdateList& list);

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
    // Appends the entry's statements (consuming its duration statements).
    void GetUpdates(TDatabaseOfflineUpdateItem& entry, std::vector<std::string>& statements);
    // The entry's statements as one journal transaction; true when written
    // (or when there was nothing to write).
    bool WriteUpdates(TDatabaseOfflineUpdateItem& entry);

    // --- runtime indexes (TICDDatabasesRuntime.cpp) ---
    // Restores the history counters at start. After a stop that was not
    // clean, it first replays the whole journal into the logging database
    // (waiting for the database while it is away, until stopRequested answers
    // true) and then takes the counters from the tables. Always 0.
    int32_t FetchRunTimeProperties(const std::function<bool()>& stopRequested = {});
    bool ReadRuntimeIndexes();
    // Refuses (false) while the counters were never established, so that
    // numbers too low are never stored.
    bool WriteRuntimeIndexes();
    // True once FetchRunTimeProperties has established the counters.
    bool RuntimeIndexesEstablished() const { return runtimeIndexesEstablished_.load(); }
    // The highest RecordNo of the table (0 when empty), -1 on failure.
    int32_t GetUniqueRecordNo(const std::string& table, common::TSQLDatabaseConnectionItem& connection,
                              common::TDBErrorGroup* group = nullptr);
    // The highest value of the column as text, empty on failure.
    void GetLastRecordTextData(const std::string& table, const std::string& column, std::string& text,
                               common::TSQLDatabaseConnectionItem& connection, common::TDBErrorGroup* group = nullptr);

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

    // --- the start-up key mirror (TICDDatabasesMirror.cpp) ---
    // Brings the copy of the configuration tables in the logging database up
    // to date: each configuration row is written as an update when its key
    // is there and as an insert when not; nothing is deleted. A failing
    // table is reported through OnDatabaseTableErrorEvent and the next one
    // follows. dbrNoConnection when either connection is down, else 0 (or
    // the error code of an exception that ended the run).
    // The site's identification goes first, into each of the two databases
    // (UpdateSiteDetails).
    int32_t ProcessStaticToDynamicMap(const TICDStaticDetails* configuration);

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

    // --- record keys (TICDDatabasesKeys.cpp) ---
    // The next key of a record kind (0 to 40) from Unique_Numbers in the
    // logging database, or the empty text when none could be allocated.
    // Takes the logging connection's lock, and inside it the configuration
    // connection's lock to skip keys still in use.
    void NextUniqueReference(uint8_t kind, std::string& key);
    // How long a key allocation on SQLite waits for another writer (ms).
    int KeyAllocationBusyMs = 30000;

    // --- paged fetches for clients (TICDDatabasesFetch.cpp) ---
    // Each appends a whole reply (start record 61, data records, end record
    // 62, sub-code 2, the invoke identifier) to the stream, or nothing when
    // the configuration database is not connected or a select fails (then
    // the select's error code is returned). A page of maxRecords records
    // starts at the reference (>=), or at the first key when it is empty;
    // maxRecords 1 with a reference asks for that one record and sets
    // FetchNotFound when it does not exist. The directory group fetches show
    // a requester whose community lacks full access only the groups that the
    // community may read (the in-memory configuration must be set).
    // They read the permission groups and communities of StaticDetails.
    int32_t StreamCLINumbers(const std::string& reference, std::string& stream, uint32_t invokeId, int32_t maxRecords);
    int32_t StreamDDINumbers(const std::string& reference, std::string& stream, uint32_t invokeId, int32_t maxRecords);
    int32_t StreamDirectoryGroupsWithMembers(const TICDClientConn* client, const std::string& reference,
                                             std::string& stream, uint32_t invokeId, int32_t maxRecords,
                                             const std::string& secondary);
    int32_t StreamDirectoryGroups(const TICDClientConn* client, const std::string& reference, std::string& stream,
                                  uint32_t invokeId, int32_t maxRecords, const std::string& secondary);
    int32_t StreamDirectoryGroupNumbers(const TICDClientConn* client, const std::string& reference,
                                        std::string& stream, uint32_t invokeId, int32_t maxRecords);
    int32_t StreamDirectoryGroupAllocations(const TICDClientConn* client, const std::string& reference,
                                            std::string& stream, uint32_t invokeId, int32_t maxRecords);
    int32_t StreamNumbersOfDirectoryGroups(const TICDClientConn* client, const std::string& reference,
                                           std::string& stream, uint32_t invokeId, int32_t maxRecords);
    // --- contact record sets (TICDDatabasesContacts.cpp) ---
    // Same course and results as the fixed-size fetches, with record sets of
    // variable-length rows; no permission filter. Headers (76), numbers (77)
    // and information (78) sets appear only when they have rows; the item
    // (170) and summary (324, 325, 327) sets always, with at most
    // maxRecords rows. StreamContact sends one whole contact: its header,
    // numbers, first information row and items. StreamContactNumbersOfKind
    // restricts the numbers to the internal kinds ("INTN%") or the others and
    // never sets FetchNotFound.
    int32_t StreamContact(const TICDClientConn* client, const std::string& reference, std::string& stream,
                          uint32_t invokeId, int32_t maxRecords);
    int32_t StreamContactHeaders(const TICDClientConn* client, const std::string& reference, std::string& stream,
                                 uint32_t invokeId, int32_t maxRecords);
    int32_t StreamContactNumbers(const TICDClientConn* client, const std::string& reference, std::string& stream,
                                 uint32_t invokeId, int32_t maxRecords);
    int32_t StreamContactInfo(const TICDClientConn* client, const std::string& reference, std::string& stream,
                              uint32_t invokeId, int32_t maxRecords);
    int32_t StreamContactNumbersOfKind(const TICDClientConn* client, const std::string& reference,
                                       std::string& stream, bool internal, uint32_t invokeId, int32_t maxRecords);
    int32_t StreamContactItems(const TICDClientConn* client, const std::string& reference, std::string& stream,
                               uint32_t invokeId, int32_t maxRecords);
    int32_t StreamContactSummaryDetails(const TICDClientConn* client, const std::string& reference,
                                        std::string& stream, uint32_t invokeId, int32_t maxRecords);
    int32_t StreamContactSummaryAlternate(const TICDClientConn* client, const std::string& reference,
                                          std::string& stream, uint32_t invokeId, int32_t maxRecords);
    int32_t StreamContactSummaryPhonetic(const TICDClientConn* client, const std::string& reference,
                                         std::string& stream, uint32_t invokeId, int32_t maxRecords);

    // --- contact and directory look-ups (TICDDatabasesLookups.cpp) ---
    // Each answers false when its connection is missing or down, its list is
    // nil or its select fails; they take the connection's lock, never the
    // list's. Values are escaped literals; tables and columns given by name
    // must be in the schema.
    // Caller naming from the outside person database (ContactConnection) or
    // from Contact_Summary_Details: the first matching row, by extension or
    // by mobile and DDI / business number; the outs change only when found.
    bool PersonLookup(const std::string& number, bool byExtension, std::string& personKey, std::string& firstName,
                      std::string& lastName, std::string& company);
    bool ContactSummaryLookup(const std::string& number, bool byExtension, std::string& contact,
                              std::string& firstName, std::string& lastName, std::string& company);
    // Adds one device reference per busy-lamp membership of each internal
    // contact's internal extension; the caller holds the list's lock.
    bool LoadBLFDevices(TDeviceBroadcastList* list);
    // Fill the named fields of an amend record (54, 56, 58) held in `record`
    // from the stored row; the other bytes stay. False when absent.
    bool FetchContactHeader(const std::string& reference, std::string& record);
    bool FetchContactNumber(const std::string& reference, std::string& record);
    bool FetchContactInfo(const std::string& reference, std::string& record);
    bool RecordExists(const std::string& table, const std::string& column, const std::string& value);
    bool RecordExistsWhere(const std::string& table, const TSQLCondition& condition);
    // Sets each parameter's Value to the text of the column of its Name.
    bool FetchRecordFields(const std::string& table, const std::string& column, const std::string& value,
                           TRecordParamList& params);
    bool FetchContactMailboxAddresses(const std::string& reference, TRowObjectList* list);
    bool FetchContactBLFNumbers(const std::string& reference, TRowObjectList* list);
    // Whether the contact has another number (not `number`) of that kind.
    bool ContactNumberKindExists(const std::string& contact, const std::string& number, int32_t deviceType);
    bool FetchDirectoryGroupContacts(const std::string& group, TRowObjectList* list);
    bool FetchPagingDirectoryGroups(TRowObjectList* list);
    bool FetchDirectoryGroupExtensions(const std::string& group, TRowObjectList* list);
    // True when the permission group's community has full access or may
    // write the contact through one of its directory groups; `communities`
    // receives every community that may read the contact (keyed by it).
    bool CheckContactWriteAccess(const std::string& permissionGroup, const std::string& contact,
                                 TRowObjectList* communities);

    // The community whose read rights filter a directory group fetch of this
    // requester: true when its community has full access (no filter); else
    // false with `community` the community's key, or empty when the
    // requester has no permission group or community (nothing matches).
    bool DirectoryGroupCommunity(const TICDClientConn* client, const std::string& secondary,
                                 std::string& community) const;

    // --- configuration verification at start (TICDDatabasesVerify*.cpp) ---
    // Run once by the start-up on the main service thread, after the
    // configuration is loaded into StaticDetails and before anything reads
    // it: creates the default records a working configuration needs and
    // brings the console queues' night-service and overflow records and the
    // queue devices in line with their settings. Each group of records is
    // one list: committed to the configuration database, then to the logging
    // database, and only when both committed applied to StaticDetails.
    // Writes nothing on a complete configuration. Never raises.
    void VerifyConfigurationDB();
    void CreateDefCom_PG();
    // The key of the first "PG: Super User" group with super-user rights in
    // key order, else empty.
    void FindSuperUserGroup(std::string& permissionUnique);
    void CreateExternalSourceDefaults();
    void CreateAdminUser();
    void CreateDefaultServiceQueueandSkills();
    void VerifyNightServiceConfig();
    void VerifyQueueOverflowConfig();
    void VerifyPREQDevices();
    // The administrator's password before scrambling: the setting
    // "Administrator Default Password" (default kDefaultAdminPassword), set
    // by the start-up from the registry.
    std::string AdminDefaultPassword = kDefaultAdminPassword;
    // True when the administrator login in StaticDetails still holds
    // AdminDefaultPassword (scrambled); the start-up warns about it.
    bool AdminHasDefaultPassword() const;
    // The text of one verification trace line goes through here.
    void DebugLog(const std::string& text) const { DoLog(text); }

private:
    std::atomic<bool> runtimeIndexesEstablished_{false};
    struct TFixedFetch {
        std::string Table;
        std::string KeyColumn;
        uint16_t RecordType;
    };
    // Trace lines of a contact set fetch: none, the item fetch's, the
    // summaries' (with or without a line per row).
    enum TContactSetTrace { ctsNone, ctsItems, ctsSummary, ctsSummaryRows };
    struct TContactSetFetch {
        std::string Table;
        std::string SQL;
        uint16_t RecordType = 0;
        bool KeepEmpty = false;     // written also without rows
        bool LimitRows = false;     // at most maxRecords rows
        bool OnlyFirstRow = false;
        const char* TraceTag = nullptr;
        TContactSetTrace TraceStyle = ctsNone;
    };
    int32_t StreamContactSets(const std::vector<TContactSetFetch>& fetches, std::string& stream, uint32_t invokeId,
                              int32_t maxRecords, const std::string& reference, bool setNotFound);
    // One page of one table's rows from the reference on, keyed by `key`, as
    // a set that is written also when empty.
    int32_t StreamContactPage(const char* table, const char* key, uint16_t recordType, const char* traceTag,
                              TContactSetTrace traceStyle, const std::string& reference, std::string& stream,
                              uint32_t invokeId, int32_t maxRecords);
    // A fetch's exception: the query closed, the exception logged and handed
    // to the connection-loss handling; its error code.
    int32_t FetchException(common::TSQLDatabaseConnectionItem& connection, const std::exception& e,
                           const std::string& label);
    int32_t StreamFixedRecords(const std::vector<TFixedFetch>& selects, const std::string& reference,
                               std::string& stream, uint32_t invokeId, int32_t maxRecords,
                               const std::string* community);
    int32_t StreamDirectoryGroupFetch(const std::vector<TFixedFetch>& selects, const TICDClientConn* client,
                                      const std::string& reference, std::string& stream, uint32_t invokeId,
                                      int32_t maxRecords, const std::string& secondary);
    bool RunLookup(int32_t type, const std::string& sql, int retries, const std::string& label,
                   const std::function<void(const common::TSQLQuery&)>& onRow, bool logExceptions = true);
    bool FirstRowLookup(int32_t type, const std::string& sql, const std::string& label,
                        const std::array<const char*, 4>& columns, std::array<std::string*, 4> outs);
    bool FetchSingleRowInto(const std::string& table, const std::string& keyColumn, const std::string& reference,
                            std::string& record,
                            const std::function<void(const common::TSQLQuery&, std::string&)>& fill);
    int UniqueKeyInUse(const TUniqueNumberKind& kind, const std::string& key);
    int32_t ConnectDatabase(int32_t type);
    void JournalCallEvent(std::unique_ptr<TICDCallItemLog> itemLog, TICDCallHeaderLog& header, bool agentCall);
    bool JournalReplayed() const;
    bool TakeCountersFromDatabase();
    void ProcessPendingMessages();
    bool OnlineUpdates(bool lock, TICDDatabaseUpdateList& list, int32_t type, const char* prefix, const char* label);
    bool OnlineUpdate(bool lock, TICDDatabaseUpdateItem& statement, int32_t type, const char* prefix, const char* label);
};

}  // namespace server
