// TICDClientConn: one client of the client protocol server: an accepted TCP
// connection of a console, supervisor, wallboard, gateway module or
// administration client, or a record that the server makes itself for an
// automatic or remote logon; with its logon state, device, agent record and
// monitored queues. It is a node of its list's pending list once deleted.
//
// Lifetime: owned by its TICDClientConnList from Add on. Request handlers on
// other threads hold it with AddRef/Release; after Delete it is freed on the
// list's message loop once it is logged out, Destroyable and no longer used
// (see TICDClientConnList). Its lock guards UseCount and the logon state test;
// change LoginState, Destroyable, Connected, Extension and Agent under Lock(),
// and read them under it on any thread but the one that changes them.
// ClientType and PartnerConnection are atomic: the logon, a registration and
// the linking of a remote logon change them while the routing and main
// service threads read them, often inside the client list's lock, where a
// connection's lock may not always be taken first. Lock order: the
// list's lock before a connection's (ranked in TRankedMutex.h). Fires no events of its own; reports go
// to the list's OnLog.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "Server/Source/model/TFixedText.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TICDAgentDetails.h"
#include "Server/Source/model/TICDClientQueueList.h"
#include "Server/Source/model/TListMadeOnUse.h"
#include "Server/Source/model/TRankedMutex.h"
#include "Server/Source/model/TSparseText.h"
#include "common/TDLList.h"
#include "common/platform/TDateTime.h"

namespace common {
class TConnectionNode;
}

namespace server {

class TDeviceQueueItem;
class TICDClientConnList;
class TClientConnUse;

enum TICDClientLoginState : uint8_t { clfLoggedOut = 0, clfLoggedIn = 1, clfLoggedOutTidyUp = 2 };

// What a client taps, made thread-safe.
class TTappedObjectList : public TGenericObjectList<void> {
public:
    TTappedObjectList() : TGenericObjectList<void>(true) {}
};

class TICDClientConn : public common::TDLLNode {
public:
    // A client of the TCP server's connection node, or of none (a logon that
    // the server makes itself).
    explicit TICDClientConn(common::TConnectionNode* node);
    ~TICDClientConn() override = default;

    void Lock() { lock_.lock(); }
    void Unlock() { lock_.unlock(); }

    bool IsLoggedIn() const { return LoginState == clfLoggedIn; }
    // Connected and logged in, read under the connection's lock: for
    // threads other than the client server's, which changes both. Not to be
    // called with the connection's lock held.
    bool TakesEvents()
    {
        std::scoped_lock guard(lock_);
        return Connected && LoginState == clfLoggedIn;
    }
    // Connected and not logged out (a logon or a tidy-up in progress), read
    // under the connection's lock likewise.
    bool TakesAnswers()
    {
        std::scoped_lock guard(lock_);
        return Connected && LoginState != clfLoggedOut;
    }
    // The logged-in agent's record, read under the connection's lock
    // likewise (logon and logout change it under the lock).
    TICDAgentDetails* AgentUnderLock() const
    {
        std::scoped_lock guard(lock_);
        return Agent;
    }
    // The network connection's flag, read under the connection's lock
    // likewise: the accept thread's disconnect and a takeover change it.
    bool ConnectedUnderLock() const
    {
        std::scoped_lock guard(lock_);
        return Connected;
    }
    // Logged in, read under the connection's lock likewise.
    bool LoggedInUnderLock() const
    {
        std::scoped_lock guard(lock_);
        return LoginState == clfLoggedIn;
    }
    // What a history row copies of its client, read together under the
    // connection's lock likewise: a logon and a takeover of the session
    // change them on the client server's threads.
    struct THistoryFields {
        std::string AgentCategory, Extension, IPAddress, SessionID;
    };
    THistoryFields HistoryFieldsUnderLock() const
    {
        std::scoped_lock guard(lock_);
        return {AgentCategory.str(), Extension.str(), IPAddress.str(), SessionID.str()};
    }
    // Logged out and without a network connection: the disconnect handler
    // may then delete it from the list.
    bool CanRemove() const { return LoginState == clfLoggedOut && !Connected; }

    // A request handler starts using the connection.
    void AddRef();
    // A request handler is done with it; the last release of a deleted,
    // logged-out, destroyable connection asks for its destroy.
    void Release();
    // Posts the deferred destroy to the owner list's loop when the
    // connection is logged out, Destroyable, unused and its list has a
    // handle. Returns false in every case.
    bool FreeDP();

    uint32_t UseCount() const;

    // The partner connection with a use taken on it while this connection's
    // list holds it (its destroy, which unlinks it, needs the list's lock):
    // a thread that follows the partner outside the list's lock holds this
    // until it is done. Empty when there is no partner. May be called inside
    // a walk that holds the list through Lock(); not with a connection's lock
    // held.
    TClientConnUse PartnerUse() const;

    // Copy the four event slots from the agent record, or back into it;
    // nothing without an agent.
    void LoadAgentSlots();
    void SaveAgentSlots();

    // "ctAgent" ... "ctOperator", "ctOther", else "ct[n]".
    std::string ClientTypeText() const;
    // "clfLoggedOut", "clfLoggedIn", "clfLoggedOutTidyUp", else "clf[n]".
    std::string LoginStateText() const;
    // "IP:<address>:<port>" and "CPtr:<identity>" as report fields.
    std::string ReportAddress() const;
    std::string ReportIdentity() const;

    // Many connections are idle without a logon: the fields are declared
    // larger first so that the object carries no padding, and what only a
    // logon, a tap or a monitored queue fills is empty until then.

    // The TCP server's node; not owned. Changed only under Lock(), when a
    // session takes over the TCP connection of a new logon.
    common::TConnectionNode* Node;
    TICDClientConnList* Owner = nullptr;     // the list it was added to
    common::TDateTime ConnectTime;
    common::TDateTime LastActivity;          // (after ConnectTime: made from it)
    TFixedText<16> IPAddress;
    TSparseText<50> HostName;                // from the connect notification
    TSparseText<kUncutText> ModuleName;      // client module and its version
    TSparseText<kUncutText> ModuleVersion;
    TSparseText<kUncutText> SessionID;       // drawn at logon
    TSparseText<40> Extension;               // the device at which the client is logged on
    TSparseText<15> MACAddress;              // device line details found at logon
    TSparseText<128> DeviceDesc;
    TSparseText<40> PartitionIdentifier;
    TSparseText<50> PartitionDesc;
    TSparseText<40> CSSIdentifier;
    TSparseText<50> CSSDesc;
    TSparseText<5> AgentCategory;            // written into the agent's history rows
    TDeviceQueueItem* DeviceItem = nullptr;  // the routing engine's device of Extension
    // Owned, thread-safe, made at the first queue; never held while another
    // lock is taken.
    TListMadeOnUse<TICDClientQueueList> MonitoredQueues;
    TICDAgentDetails* Agent = nullptr;       // the logged-in agent's record
    // The agent's open history rows while logged on (copied from and back
    // to the agent record).
    TAgentEventSlot LogonEventSlot;
    TAgentEventSlot ReadyEventSlot;
    TAgentEventSlot NotReadyEventSlot;
    TAgentEventSlot OtherEventSlot;
    // Not owning, thread-safe, made at the first tap: what this client taps.
    TListMadeOnUse<TRankedList<TTappedObjectList, TLockRank::TappedList>> TappedObjects;
    // The other half of a remote logon or of a service registration. Read
    // and followed under the list's lock, or through PartnerUse(); the list
    // clears both halves' links when either is destroyed.
    std::atomic<TICDClientConn*> PartnerConnection{nullptr};
    // The data call the client builds with requests 513 and 514 (state 0
    // none, 1 started, 2 collecting data, in DataCallState) and its call
    // item, and the call item of its last request 515; the request handlers
    // own both items (read thread only).
    std::shared_ptr<void> PendingCall;
    std::shared_ptr<void> PendingCallEx;
    int32_t InvokeID = 0;                    // the invoke identifier of PendingRequestKind
    // Logons (and service registrations) received and not yet decided: held
    // by the logon throttle, waiting for the PBX's device or being checked.
    // A connection with one under way has not idled without a logon.
    std::atomic<int32_t> LogonsUnderWay{0};
    bool LogonUnderWay() const { return LogonsUnderWay.load() > 0; }
    int32_t Line_Index = 0;
    int32_t DeviceOptionCode = 1;            // 1 headset, 2 handset, 3 user
    int32_t BroadcastFlags = 0;              // one bit per realtime broadcast
    uint16_t Port = 0;
    std::atomic<uint16_t> ClientType{0};     // 0 agent ... 4 operator, 9 remote logon record, 10 other
    uint8_t PendingRequestKind = 0;          // the request in progress
    bool Destroyable = true;                 // may be destroyed once logged out and unused
    bool Connected = false;                  // the client's network connection is up
    TICDClientLoginState LoginState = clfLoggedOut;
    // Set by an accepted service registration and cleared by its
    // deregistration; nothing else changes it. The administrative rights of
    // client types 9 and 10 hold only while it is set, so that no other
    // request can make a connection administrative.
    std::atomic<bool> ServiceRegistered{false};
    uint8_t LogonMode = 0;                   // 1 for a remote logon
    // Whether the agent is ready: written by the routing thread's agent
    // notifications, read by the client read threads' colleague posts.
    std::atomic<bool> AgentReady{false};
    uint8_t DataCallState = 0;

private:
    friend class TICDClientConnList;

    // FreeDP with the connection's lock held; `report` receives the text to
    // log when the destroy was posted.
    bool FreeDPLocked(std::string* report);

    mutable TClientConnectionMutex lock_;
    uint32_t useCount_ = 0;
};

// One use of a connection (AddRef), let go when the holder goes: a
// connection found in the list on one thread may otherwise be logged out and
// destroyed by another while it is still read. Not to be let go with the
// connection's lock held.
class TClientConnUse {
public:
    TClientConnUse() = default;
    // Takes over a use already taken (AddRef) on the connection, or none.
    static TClientConnUse Adopt(TICDClientConn* connection)
    {
        TClientConnUse use;
        use.connection_ = connection;
        return use;
    }
    TClientConnUse(TClientConnUse&& other) noexcept : connection_(other.connection_) { other.connection_ = nullptr; }
    TClientConnUse& operator=(TClientConnUse&& other) noexcept
    {
        if (this != &other) {
            Reset();
            connection_ = other.connection_;
            other.connection_ = nullptr;
        }
        return *this;
    }
    TClientConnUse(const TClientConnUse&) = delete;
    TClientConnUse& operator=(const TClientConnUse&) = delete;
    ~TClientConnUse() { Reset(); }

    TICDClientConn* get() const { return connection_; }
    TICDClientConn* operator->() const { return connection_; }
    explicit operator bool() const { return connection_ != nullptr; }
    void Reset()
    {
        if (connection_ != nullptr) std::exchange(connection_, nullptr)->Release();
    }

private:
    TICDClientConn* connection_ = nullptr;
};

}  // namespace server
