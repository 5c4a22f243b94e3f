// TICDClientConnList: the connections of the client protocol server, live
// ones in address order, and the pending list of those deleted but not yet
// destroyed. It owns every connection added to it.
//
// Freeing a connection while request handlers on other threads may still
// hold it: Delete moves it to the pending list, and it is destroyed later, on
// the message loop that AllocateHandle bound (the owner's thread), by a posted
// task, only when it is logged out, Destroyable and its use count is 0. A
// posted destroy that finds it still in use leaves it pending; a later
// Release or Delete posts again. A task that arrives after the connection was
// destroyed, or after ReleaseHandle, does nothing.
//
// Locks: the list's lock (live list, pending list) and each connection's own.
// Order: the list's lock before a connection's; the handle's lock (held by a
// running destroy and by ReleaseHandle) before both; all three ranked after
// the routing, realtime and agent list locks (TRankedMutex.h), so nothing
// that holds them may reach back for those. No lock is held while OnLog runs.
//
// Partner links (TICDClientConn::PartnerConnection) to a connection are
// cleared under the list's lock when it is destroyed: a thread that follows a
// partner does so under that lock or holds it through PartnerUse().
//
// OnLog (any thread): a report line for every add, delete, pending, destroy
// and posted destroy.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TRankedMutex.h"
#include "common/TDLList.h"
#include "common/platform/IMessageLoop.h"

namespace server {

class TICDClientConnList {
public:
    using TLogEvent = std::function<void(TICDClientConnList& list, const std::string& text)>;

    TICDClientConnList();
    ~TICDClientConnList();
    TICDClientConnList(const TICDClientConnList&) = delete;
    TICDClientConnList& operator=(const TICDClientConnList&) = delete;

    TLogEvent OnLog;

    // Binds the deferred destroys to a message loop: the given one, else the
    // calling thread's. False when there is none.
    bool AllocateHandle(common::IMessageLoop* loop = nullptr);
    // Unbinds: destroy tasks still queued do nothing; a destroy running on
    // the loop's thread is waited for.
    void ReleaseHandle();
    bool HasHandle() const;

    // Hold the list unchanged across a walk by index. The thread's hold is
    // remembered, so that PartnerUse() called inside such a walk does not
    // take the (non-recursive) lock again.
    void Lock();
    void Unlock();
    // Whether the calling thread holds the list through Lock().
    bool HeldByThisThread() const;
    int Count() const { return static_cast<int>(live_.size()); }
    TICDClientConn* Items(int index) const;
    int PendingCount() const { return pending_.Count(); }
    // The first connection waiting for its deferred destroy (the next by
    // Next()); read under the list's lock.
    TICDClientConn* FirstPending() const;

    // Takes the connection and inserts it in address order. Null, or a
    // connection already in the list (live or pending), is ignored (nullptr).
    TICDClientConn* Add(std::unique_ptr<TICDClientConn> connection);
    // Moves a live connection to the pending list and asks for its destroy;
    // a pending one is asked for again. Null and foreign connections are
    // ignored.
    void Delete(TICDClientConn* connection);
    bool Contains(const TICDClientConn* connection);
    // The first live connection, not logged out, of that agent, with a use
    // taken while the list still holds it: its logout and destroy may follow
    // on other threads, and it is freed only once the use is let go. Empty
    // when there is none.
    TClientConnUse FindByAgent(const TICDAgentDetails* agent);
    // True when a live connection, not logged out, is at that device (exact);
    // each connection read under its lock, as its logon sets both.
    bool IsExtensionInUse(std::string_view device);
    // Frees every live and every pending connection.
    void ClearAll();

private:
    friend class TICDClientConn;

    // What AllocateHandle binds. Shared with the posted tasks, so that a task
    // outliving the list finds nothing to do.
    struct THandle {
        TClientHandleMutex Mutex;               // held by a running destroy and by ReleaseHandle
        TICDClientConnList* List = nullptr;     // guarded by Mutex
        std::atomic<common::IMessageLoop*> Loop{nullptr};
    };

    // Posts the destroy of a connection to the bound loop; false when unbound.
    bool PostDestroy(TICDClientConn* connection);
    // The destroy task, on the loop's thread.
    void WMConnectionDestroy(TICDClientConn* connection);
    void Report(const std::string& text);
    int IndexOf(const TICDClientConn* connection) const;  // lock held
    bool IsPending(const TICDClientConn* connection) const;  // lock held
    void ClearAllLocked();
    // Clears every other connection's partner link to one about to be freed
    // (lock held).
    void UnlinkPartnersLocked(const TICDClientConn* connection);

    std::shared_ptr<THandle> handle_;
    TClientListMutex lock_;
    std::vector<TICDClientConn*> live_;  // owned; ascending address order
    common::TDLList pending_;            // owned nodes
};

}  // namespace server
