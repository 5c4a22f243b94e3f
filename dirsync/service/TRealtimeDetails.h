// The service's run-time bookkeeping that administration clients see: one
// record per administration connection, and nine statistics counters per
// synchronisation source.
//
// Connection records are created and released on the manager thread and
// changed at log-on and log-off on the administration server's read thread;
// the two meet under the record's lock. The counters are incremented by the
// threads that report synchronisation results and read by the reports
// without a lock: they are atomic, so a read sees a whole value.
#pragma once

#include "common/model/TGenericObjectList.h"
#include "common/platform/TDateTime.h"
#include "dirsync/engine/records/LockOrder.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace common {
class TConnectionNode;
}

namespace dirsync {

class TExternalSource;

// Request kinds in progress on a connection.
enum TAdminRequestKind : uint8_t { arkNone = 0, arkLogon = 1, arkProperty = 2, arkDebug = 3, arkRealtime = 4, arkConfiguration = 5 };

class TLDAPClientConn {
public:
    explicit TLDAPClientConn(common::TConnectionNode* connection = nullptr);

    void Lock() { mutex_.lock(); }
    void Unlock() { mutex_.unlock(); }
    bool IsLoggedOn() const { return LogonState == 1; }
    // Not logged on and not connected: may be released.
    bool IsIdle() const { return LogonState == 0 && !Connected; }

    // Admission: connected, the peer's address (cut to 16 characters), host
    // name (cut to 50) and port.
    void Admit(const std::string& address, const std::string& hostName, uint16_t port);
    // Under the lock: master client, the application name, logged on, now.
    void Logon(const std::string& applicationName);
    // Under the lock: logged off, now.
    void Logoff();
    // Under the lock: logged off when logged on, not connected. True when
    // the record is idle afterwards.
    bool Disconnect();

    common::TConnectionNode* Connection = nullptr;  // not owned
    std::atomic<uint8_t> RequestKind{arkNone};
    std::atomic<int32_t> LastRequestNumber{0};
    std::atomic<bool> Connected{false};
    std::string ClientAddress;   // at most 16 characters
    std::string ClientHostName;  // at most 50 characters
    uint16_t ClientPort = 0;
    std::string ApplicationName;  // under the lock
    std::atomic<uint8_t> LogonState{0};
    common::TDateTime LogonTime;   // under the lock
    common::TDateTime LogoffTime;  // under the lock
    // kUnregisteredClient until the connection registers as the master
    // client, then kMasterClient.
    static constexpr uint16_t kUnregisteredClient = 0;
    static constexpr uint16_t kMasterClient = 1;
    std::atomic<uint16_t> ClientType{kUnregisteredClient};

private:
    TRankedMutex<TLockRank::Realtime> mutex_;
};

// The records of all current connections in the order of their addresses;
// owns them.
class TLDAPClientConnList {
public:
    TLDAPClientConnList() = default;
    ~TLDAPClientConnList() { Clear(); }
    TLDAPClientConnList(const TLDAPClientConnList&) = delete;
    TLDAPClientConnList& operator=(const TLDAPClientConnList&) = delete;

    // Adds a record at its place; nothing for none or one already held.
    void AddClientConn(std::unique_ptr<TLDAPClientConn> record);
    // Takes the record out of the list and frees it; nothing for none or a
    // record the list does not hold (whoever holds that one frees it).
    void RemoveClientConn(TLDAPClientConn* record);
    // Frees every record (at the service's stop).
    void Clear();
    int Count() const;
    // The records in address order (for reports; the pointers stay valid
    // until the record is removed).
    std::vector<TLDAPClientConn*> Records() const;

private:
    // Index of the record, or where it belongs (see Find).
    int Find(const TLDAPClientConn* record, bool& found) const;

    mutable TRankedMutex<TLockRank::Realtime> mutex_;
    std::vector<std::unique_ptr<TLDAPClientConn>> records_;
};

// The statistics of one source; never reset while the service runs.
class TRealtimeSourceStats {
public:
    std::atomic<int32_t> SynchronisationsStarted{0};
    std::atomic<int32_t> LinkFailures{0};
    std::atomic<int32_t> DatabaseFailures{0};
    std::atomic<int32_t> LinkSuccesses{0};
    std::atomic<int32_t> DatabaseSuccesses{0};
    std::atomic<int32_t> RecordsAdded{0};
    std::atomic<int32_t> RecordsUpdated{0};
    std::atomic<int32_t> RecordsDeleted{0};
    std::atomic<int32_t> NotifiedRecords{0};
    TExternalSource* Source = nullptr;  // not owned

    // The nine counters in the order the realtime records carry them.
    std::vector<int32_t> Counters() const;
};

// The statistics blocks keyed "ADMSOURCE" for the administration source and
// by Source_Unique_Ref for every other source; owns its blocks, thread-safe.
class TRealtimeSourceList : public common::TGenericObjectList<TRealtimeSourceStats, common::TOwnership::Owns> {
public:
    TRealtimeSourceList() : TGenericObjectList(true) { RankAs<TLockRank::Realtime>(); }

    // The key of the administration source's block.
    static constexpr const char* kAdministrationSourceKey = "ADMSOURCE";

    // A new block for `source` under `key`, linked to it; nullptr when a
    // block is already there (a block outlives its source, and a later
    // source of the same key runs without one). One step under the lock.
    TRealtimeSourceStats* CreateSourceStats(const std::string& key, TExternalSource* source);
};

class TRealtimeDetails {
public:
    TLDAPClientConnList ClientConnections;
    TRealtimeSourceList SourceStats;
};

}  // namespace dirsync
