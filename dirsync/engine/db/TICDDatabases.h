// The directory service's two databases: "Static Configuration" (the source
// configuration and the contact tables) and "Dynamic Configuration" (the key
// counters and a second copy of every contact write). TICDDatabases owns the
// connection list, connects and disconnects each database, reacts to a lost
// link, and runs a list of timed events on its offline thread that reconnects
// a lost database every 10 seconds until it answers.
//
// Threads: the manager connects at start-up and shuts down; any thread may
// report a failed statement (DBConnectionLostDP, with the connection's lock
// held) or queue an event; the offline thread runs one due event per pass.
// Every statement, connect and disconnect on a connection runs under that
// connection's lock. The events are bound before the first connect.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/platform/TDateTime.h"
#include "common/platform/TProcThreadInformation.h"
#include "common/sql/TKTSQLDatabase.h"
#include "common/sql/TUniqueKeyAllocator.h"
#include "dirsync/engine/db/PendingWrites.h"
#include "dirsync/engine/records/ContactRecords.h"
#include "dirsync/engine/records/SourceConfiguration.h"
#include "dirsync/engine/records/LockOrder.h"

namespace dirsync {

enum TICDDatabaseType : uint8_t { icddtUnknown = 0, icddtStatic = 1, icddtDynamic = 2 };
// tetRepairWrites: the repair of the marked direct writes, queued when a
// database connects so that it runs on the offline thread, which writes.
enum TDTimerEventType : uint8_t {
    tetNoEvent = 0,
    tetDisconnect = 1,
    tetReConnect = 2,
    tetSynchRecord = 3,
    tetRepairWrites = 4
};
// Numbers the databases the other way round: tesStaticDB goes with
// icddtStatic (1), tesDynamicDB with icddtDynamic (2).
enum TDTimerEventSubType : uint8_t { tesNoEvent = 0, tesDynamicDB = 1, tesStaticDB = 2 };

const char* ICDDatabaseTypeName(uint8_t type);
const char* TimerEventTypeName(TDTimerEventType type);
const char* TimerEventSubTypeName(TDTimerEventSubType type);

class TICDDatabases;

// What a tetSynchRecord event carries: a contact write that the offline
// thread runs when the event is due. An event dropped unrun (the list freed
// at shut-down) frees it without running it.
class TDTimerEventData {
public:
    virtual ~TDTimerEventData() = default;
    // The trace field that names the write's source; empty when it has none.
    virtual std::string TraceName() const = 0;
    virtual void Run(TICDDatabases& db) = 0;
};

// One timed event.
struct TDTimerEventItem {
    common::TDateTime Due;
    TDTimerEventType EventType = tetNoEvent;
    TDTimerEventSubType SubType = tesNoEvent;
    common::TDateTime Created;
    std::unique_ptr<TDTimerEventData> Data;  // tetSynchRecord only
};

// The timed events in ascending order of Due; events with the same Due keep
// the order in which they came. Owns its items; its own lock.
class TDTimerEventList {
public:
    // A null item is ignored.
    void AddEvent(std::unique_ptr<TDTimerEventItem> item);
    // The first event when it is due at `now` (removed from the list), else null.
    std::unique_ptr<TDTimerEventItem> PopDueEvent(common::TDateTime now);
    int Count() const;
    void Clear();

    // For readers such as the status report: Items is read under Lock.
    void Lock() const { mutex_.lock(); }
    void Unlock() const { mutex_.unlock(); }
    const TDTimerEventItem& Items(int index) const { return *items_.at(static_cast<size_t>(index)); }

private:
    mutable TLeafMutex mutex_;
    std::vector<std::unique_ptr<TDTimerEventItem>> items_;
};

class TICDDatabases {
public:
    // `clock` gives the due times; the offline thread starts at once unless
    // `startOfflineThread` is false (tests then run its passes themselves).
    explicit TICDDatabases(common::IClock& clock = common::Clock(), bool startOfflineThread = true);
    ~TICDDatabases();
    TICDDatabases(const TICDDatabases&) = delete;
    TICDDatabases& operator=(const TICDDatabases&) = delete;

    std::function<void(const std::string& text)> OnLog;
    std::function<void(const std::string& errorCode, const std::string& subCode, const std::string& description,
                       const std::string& information)>
        OnError;
    std::function<void(uint8_t dbType, const std::string& tableName, int32_t errorNumber)> OnDatabaseTableError;
    std::function<void(uint8_t dbType, bool connected)> OnDatabaseStatus;

    // The packed "Quarn Source Level": the low word is the level, bits 16 to
    // 21 the six switches that open the traces.
    std::atomic<uint32_t> QuarnSourceLevel{0};

    // The two entries of the connection list; the owner fills their values
    // (and their Disabled mark) before connecting.
    common::TSQLDatabaseItem& StaticDatabase() const { return *static_; }
    common::TSQLDatabaseItem& DynamicDatabase() const { return *dynamic_; }
    // The connection of icddtStatic or icddtDynamic; null until the first connect.
    common::TSQLDatabaseConnectionItem* ConnectionOf(uint8_t dbType) const;

    // 0 connected; -1 entry disabled; -11 no connection could be made; else
    // the database's error code. OnDatabaseStatus is told the state whatever
    // the result, except for a disabled entry.
    int32_t ConnectStaticDatabase();
    int32_t ConnectDynamicDatabase();
    // Shut-down: unbinds OnDatabaseTableError and OnDatabaseStatus, then
    // disconnects both databases.
    void DisconnectAll();
    bool Get_StaticDBLinkStatus();
    bool Get_DynamicDBLinkStatus();
    // The dynamic link is looked at only when the static one is up.
    bool Get_BothDBsLinkStatus();
    // Queues a disconnect: 0 queued; -1 no connection; -10 not connected.
    int32_t OfflineDisconnectDatabase(uint8_t dbType);
    // A statement on that database failed with `group`; the caller holds the
    // connection's lock. Only connection loss disconnects and queues an
    // immediate reconnect.
    void DBConnectionLostDP(uint8_t dbType, common::TDBErrorGroup group);
    // Queues `item`, or a new event of `eventType` due at `due` when item is null.
    void AddTimerEvent(TDTimerEventType eventType, std::unique_ptr<TDTimerEventItem> item, common::TDateTime due);
    // Run by the offline thread for tetReConnect and tetDisconnect.
    void ConnectDatabase(const TDTimerEventItem& item);
    void DisconnectDatabase(const TDTimerEventItem& item);

    // One pass of the offline thread: runs the first event if it is due.
    // True when an event ran (another may be due at once).
    bool ExecuteREvent();
    // Stops the offline thread and waits for it (also done by the destructor).
    void StopOfflineThread();

    // The caller's result for a failed statement: 2 for a lost connection,
    // 10 for a rejected statement, 1 for anything else.
    static int32_t ErrorGroupToResult(common::TDBErrorGroup group, int32_t errorCode);
    // The link that failed: 2 (static) for stage 1, 3 (dynamic) for stage 2,
    // for connection loss only; else 0.
    static int32_t ErrorGroupToLinkType(common::TDBErrorGroup group, int stage);

    // Loads the source configuration, the contact properties, the directory
    // groups and the digit sizes from the configuration database into
    // `details` (adding to what it holds): 0, or -11 when the configuration
    // database is not connected. A table that fails to load is reported
    // through OnDatabaseTableError and the later tables still load.
    int32_t FetchConfiguration(TSourceConfiguration* details);
    // The nine loads: 1 failed, 0 loaded.
    int LoadSourceHeaders(common::TSQLDatabaseConnectionItem& c, TSourceConfiguration* details);
    int LoadSourceProperties(common::TSQLDatabaseConnectionItem& c, TSourceConfiguration* details);
    int LoadSourceMappings(common::TSQLDatabaseConnectionItem& c, TSourceConfiguration* details);
    int LoadSourceRuleHeaders(common::TSQLDatabaseConnectionItem& c, TSourceConfiguration* details);
    int LoadSourceRuleItems(common::TSQLDatabaseConnectionItem& c, TSourceConfiguration* details);
    int LoadSourceRuleGroups(common::TSQLDatabaseConnectionItem& c, TSourceConfiguration* details);
    int LoadContactProperties(common::TSQLDatabaseConnectionItem& c, TSourceConfiguration* details);
    int LoadDirectoryGroups(common::TSQLDatabaseConnectionItem& c, TSourceConfiguration* details);
    int LoadDefaultDetails(common::TSQLDatabaseConnectionItem& c, TSourceConfiguration* details);

    // Contact reads on the configuration database. Result: 0 read (perhaps
    // no rows); 2 the configuration database is not connected (no statement
    // runs); a failed statement gives ErrorGroupToResult of its group (a
    // lost link is also disconnected and a reconnect queued); an exception
    // while reading rows gives the SQL layer's error code. Every value goes
    // into the statement as a quoted literal.
    //
    // The header of a source's record (a unique ID of one TAB stands for an
    // empty one); null when there is none.
    std::unique_ptr<TICDContactHeader> ReadContactBySourceID(const std::string& sourceRef,
                                                             const std::string& sourceUniqueID, int32_t& result);
    // The marker of the direct writes between their two commits and its
    // repair (PendingWrites.h). The service names its file before the first
    // connect; without one, no marker is kept.
    TPendingWrites PendingWrites{*this};
    // Whether the configuration database holds the source's header: 1 it
    // does, 0 it does not, another value when the database could not tell.
    int32_t SourceHeaderStored(const std::string& sourceRef);
    // The next page of at most 50 headers of a source in Contact_Unique_Ref
    // order, after `lastRef` (from the start when empty); 1 without a list.
    int32_t ReadSourceContactPage(const std::string& sourceRef, TICDContactHeaderList* list, const std::string& lastRef);
    std::unique_ptr<TICDContactHeader> ReadContactHeader(const std::string& contactRef, int32_t& result);
    int32_t ReadContactItems(const std::string& contactRef, TICDContactItemsList& list);
    // Kind 1: the numbers whose Device_Type begins with "INTN"; 2: the
    // others; any other kind reads nothing and gives 1.
    int32_t ReadContactNumbers(const std::string& contactRef, int kind, TICDContactNumberList& list);
    int32_t ReadContactInfo(const std::string& contactRef, TICDContactInfoList& list);
    int32_t ReadDirectoryGroupNumbers(const std::string& contactRef, TICDDirectoryGroupNumberList& list);
    // At most 50 headers whose source is no longer configured.
    int32_t FindObsoleteContacts(TICDContactHeaderList& list);

    // Keys of new contact rows from the counters of the dynamic database,
    // allocated as the server allocates them: the dynamic connection's lock,
    // and inside it the static one's while a key is checked to be free.
    common::TUniqueKeyAllocator Keys{
        [this] { return dynamicConnection_.load(); }, [this] { return staticConnection_.load(); },
        [this](bool dynamic, common::TDBErrorGroup group) {
            DBConnectionLostDP(dynamic ? icddtDynamic : icddtStatic, group);
        },
        [this](const std::string& text) { Log(text); }};

    TDTimerEventList& Events() { return events_; }
    common::TDateTime Now() const { return clock_.Now(); }
    uint64_t TickCountMs() const { return clock_.TickCountMs(); }
    // Never advanced; traces and the status report show it.
    int32_t ConnectionRetries() const { return 0; }
    // The offline thread while it runs (the status report); any thread.
    common::TThreadIdentity OfflineThreadIdentity() const { return offlineIdentity_.Get(); }

    void Log(const std::string& text);
    // Whether a trace is open: OnLog bound, the level above `level` and the
    // switch `bit` (16 to 21) set.
    bool TraceGate(unsigned level, unsigned bit) const { return OnLog && LevelAbove(level) && Bit(bit); }
    void RaiseError(const std::string& errorCode, const std::string& subCode, const std::string& description,
                    const std::string& information);

private:
    friend class TPendingWrites;  // its repair reads the contact rows
    common::TSQLDatabaseConnectionItem* EnsureConnection(common::TSQLDatabaseItem& entry,
                                                         std::atomic<common::TSQLDatabaseConnectionItem*>& slot);
    int32_t Connect(uint8_t dbType);
    // Whether the connection in the slot is up; a failure to tell is raised
    // as the routine's error and answers false.
    bool LinkStatus(const std::atomic<common::TSQLDatabaseConnectionItem*>& slot, const char* routine);
    void ReportStatus(uint8_t dbType, bool connected);
    bool LevelAbove(unsigned level) const { return (QuarnSourceLevel.load() & 0xFFFFu) > level; }
    bool Bit(unsigned bit) const { return ((QuarnSourceLevel.load() >> bit) & 1u) != 0; }
    bool EventGate(TDTimerEventType type, bool generating) const;
    // `generating`: the queuing's trace, which also says when a write event
    // carries no data.
    std::string EventTrace(const char* name, const TDTimerEventItem& item, bool generating) const;
    void SQLLog(const std::string& text);
    void RunOfflineThread();
    int RunLoad(common::TSQLDatabaseConnectionItem& c, TSourceConfiguration* details, const std::string& sql,
                const std::string& table, const std::function<void(const common::TSQLQuery&)>& row);
    bool RowGate() const { return OnLog && LevelAbove(4) && Bit(17); }
    bool ContactRowGate() const { return OnLog && LevelAbove(4) && Bit(20); }
    int32_t RunRead(const std::string& sql, const std::string& table, bool firstRowOnly,
                    const std::function<void(const common::TSQLQuery&)>& row);

    common::IClock& clock_;
    common::TKTSQLDatabase sql_;
    common::TSQLDatabaseItem* static_ = nullptr;
    common::TSQLDatabaseItem* dynamic_ = nullptr;
    std::atomic<common::TSQLDatabaseConnectionItem*> staticConnection_{nullptr};
    std::atomic<common::TSQLDatabaseConnectionItem*> dynamicConnection_{nullptr};
    TLeafMutex createMutex_;  // making a connection in the list
    std::atomic<int32_t> step_{0};
    std::atomic<int32_t> threadStep_{0};
    TDTimerEventList events_;

    // The offline thread: one event at a time under runMutex_.
    TRankedMutex<TLockRank::DatabasesPass> runMutex_;
    TLeafMutex wakeMutex_;
    std::condition_variable_any wake_;
    bool terminated_ = false;  // under wakeMutex_
    bool queued_ = false;      // under wakeMutex_: an event came since the last wait
    common::TThreadIdentityCell offlineIdentity_;
    std::thread offline_;
};

}  // namespace dirsync
