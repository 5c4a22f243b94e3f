/*
 * Keeps client connections in two places: a live array sorted by address, and a linked list of
 * deleted ones waiting to be freed. Delete moves a connection from the first to the second and, if
 * nothing uses it any more, posts a destroy to the message loop; otherwise a later release posts
 * it. The loop then runs WMConnectionDestroy, which checks everything again before freeing. Locks
 * nest in the order handle, list, connection. Report texts are built under the list's lock but
 * sent after it is let go.
 */
#include "Server/Source/model/TICDClientConnList.h"

#include "Server/Source/model/DiagnosticStep.h"
#include "common/platform/FireEvent.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <vector>

namespace server {

namespace {

// The built-in < on pointers to unrelated objects has no guaranteed order; std::less gives the
// total order that the binary searches need.
bool AddressLess(const TICDClientConn* a, const TICDClientConn* b) { return std::less<const TICDClientConn*>()(a, b); }

// Quotes each field and joins them with commas: {"A", "Idx:2"} becomes "A","Idx:2" with the quotes
// kept.
std::string Fields(std::initializer_list<std::string> fields)
{
    std::string text;
    for (const auto& f : fields) {
        if (!text.empty()) text += ',';
        text += '"' + f + '"';
    }
    return text;
}

// The lists this thread holds through Lock(), most recent last.
thread_local std::vector<const TICDClientConnList*> heldLists;

}  // namespace

// Records the hold per thread, so that code called inside a walk can ask HeldByThisThread()
// instead of locking again.
void TICDClientConnList::Lock()
{
    lock_.lock();
    heldLists.push_back(this);
}

void TICDClientConnList::Unlock()
{
    // Searches from the back to drop this thread's latest entry for the list; next(it).base()
    // turns the reverse iterator into a forward one at the same element.
    if (const auto it = std::find(heldLists.rbegin(), heldLists.rend(), this); it != heldLists.rend())
        heldLists.erase(std::next(it).base());
    lock_.unlock();
}

// Sees only holds taken through Lock(); the methods here that guard lock_ directly leave no entry.
bool TICDClientConnList::HeldByThisThread() const
{
    return std::find(heldLists.begin(), heldLists.end(), this) != heldLists.end();
}

TICDClientConnList::TICDClientConnList() : handle_(std::make_shared<THandle>()) {}

TICDClientConnList::~TICDClientConnList()
{
    SetDiagnosticStep(2000);
    // Unbind first: a destroy running on the loop holds the handle's lock,
    // which comes before the list's.
    ReleaseHandle();
    SetDiagnosticStep(2100);
    std::scoped_lock guard(lock_);
    SetDiagnosticStep(2200);
    ClearAllLocked();
    SetDiagnosticStep(2700);
}

bool TICDClientConnList::AllocateHandle(common::IMessageLoop* loop)
{
    // Without a given loop the calling thread's own is used; if it has none, the handle stays as
    // it was.
    if (loop == nullptr) loop = common::IMessageLoop::Current();
    if (loop == nullptr) return false;
    std::scoped_lock guard(handle_->Mutex);
    handle_->List = this;
    handle_->Loop.store(loop);
    return true;
}

// Taking the mutex waits for a destroy that is running; those still queued then find List null and
// do nothing.
void TICDClientConnList::ReleaseHandle()
{
    std::scoped_lock guard(handle_->Mutex);
    handle_->Loop.store(nullptr);
    handle_->List = nullptr;
}

bool TICDClientConnList::HasHandle() const { return handle_->Loop.load() != nullptr; }

// Runs under the connection's lock, and from Delete under the list's too, so it reads the loop
// atomically: the handle's mutex ranks before both. The posted call shares ownership of the handle
// and may therefore outlive the list.
bool TICDClientConnList::PostDestroy(TICDClientConn* connection)
{
    common::IMessageLoop* loop = handle_->Loop.load();
    if (loop == nullptr) return false;
    std::shared_ptr<THandle> handle = handle_;
    return loop->Post([handle, connection] {
        std::scoped_lock guard(handle->Mutex);
        if (handle->List != nullptr) handle->List->WMConnectionDestroy(connection);
    });
}

void TICDClientConnList::Report(const std::string& text) { common::FireEvent(OnLog, *this, text); }

// Takes no lock: hold the list through Lock() while using the index and the result.
TICDClientConn* TICDClientConnList::Items(int index) const
{
    return index >= 0 && index < Count() ? live_[static_cast<size_t>(index)] : nullptr;
}

// Compares addresses without following the pointer, so a freed connection can be looked up too; -1
// if it is not live.
int TICDClientConnList::IndexOf(const TICDClientConn* connection) const
{
    const auto it = std::lower_bound(live_.begin(), live_.end(), connection, AddressLess);
    return it != live_.end() && *it == connection ? static_cast<int>(it - live_.begin()) : -1;
}

bool TICDClientConnList::IsPending(const TICDClientConn* connection) const
{
    // Compares addresses only: the connection may already be freed.
    for (const common::TDLLNode* n = pending_.Head(); n != nullptr; n = n->Next()) {
        if (n == static_cast<const common::TDLLNode*>(connection)) return true;
    }
    return false;
}

// Returns null for a null connection or one already live or pending; otherwise the list owns it
// from here on.
TICDClientConn* TICDClientConnList::Add(std::unique_ptr<TICDClientConn> connection)
{
    if (!connection) return nullptr;
    std::string report;
    TICDClientConn* c = connection.get();
    {
        std::scoped_lock guard(lock_);
        if (IndexOf(c) >= 0 || c->IsLinked()) {
            connection.release();  // already ours: never hold it twice
            return nullptr;
        }
        {
            // Release reads it under the connection's lock.
            std::scoped_lock connectionGuard(c->lock_);
            c->Owner = this;
        }
        live_.insert(std::lower_bound(live_.begin(), live_.end(), c, AddressLess), connection.release());
        report = Fields({"TClientConnList.Add", c->ReportAddress(), c->ReportIdentity()});
    }
    Report(report);
    return c;
}

void TICDClientConnList::Delete(TICDClientConn* connection)
{
    if (connection == nullptr) return;
    std::string report, posted;
    {
        std::scoped_lock guard(lock_);
        // Both lookups come before any read of the connection, so a pointer the list no longer
        // knows is never followed. Deleting a pending one again is allowed: it logs Idx:-1 and
        // only retries the post.
        const int index = IndexOf(connection);
        const bool pending = index < 0 && IsPending(connection);
        if (index < 0 && !pending) return;  // not ours
        report = Fields({"TClientConnList.Delete", connection->ReportAddress(), connection->ReportIdentity(),
                         "Idx:" + std::to_string(index)});
        if (index >= 0) {
            live_.erase(live_.begin() + index);
            pending_.AddNode(nullptr, connection, common::TDLList::AddAtTail);
        }
        std::scoped_lock connGuard(connection->lock_);
        connection->FreeDPLocked(&posted);
    }
    Report(report);
    if (!posted.empty()) Report(posted);
}

// A deleted connection still waiting for its destroy does not count.
bool TICDClientConnList::Contains(const TICDClientConn* connection)
{
    std::scoped_lock guard(lock_);
    return IndexOf(connection) >= 0;
}

TClientConnUse TICDClientConnList::FindByAgent(const TICDAgentDetails* agent)
{
    std::scoped_lock guard(lock_);
    for (TICDClientConn* c : live_) {
        // Logon and logout change both under the connection's own lock.
        std::scoped_lock connectionGuard(c->lock_);
        if (c->LoginState != clfLoggedOut && c->Agent == agent) {
            // Taken while the list holds it: a destroy needs the list's lock.
            ++c->useCount_;
            // The count was raised directly because AddRef would take the connection's lock,
            // already held here; Adopt takes that use over without adding another.
            return TClientConnUse::Adopt(c);
        }
    }
    return {};
}

bool TICDClientConnList::IsExtensionInUse(std::string_view device)
{
    std::scoped_lock guard(lock_);
    for (const TICDClientConn* c : live_) {
        std::scoped_lock connectionGuard(c->lock_);
        // A connection in clfLoggedOutTidyUp still occupies its device.
        if (c->LoginState != clfLoggedOut && c->Extension == device) return true;
    }
    return false;
}

void TICDClientConnList::ClearAll()
{
    std::scoped_lock guard(lock_);
    ClearAllLocked();
}

// Frees everything at once, ignoring logon state and use counts, so no thread may still hold a
// use: its Release would touch freed memory.
void TICDClientConnList::ClearAllLocked()
{
    SetDiagnosticStep(3000);
    for (TICDClientConn* c : live_) delete c;
    SetDiagnosticStep(3100);
    while (common::TDLLNode* n = pending_.Head()) {
        pending_.RemoveNode(n);
        SetDiagnosticStep(3200);
        delete static_cast<TICDClientConn*>(n);
    }
    SetDiagnosticStep(3300);
    live_.clear();
    SetDiagnosticStep(3400);
}

// A post is only a request: the connection may still be live, or have been taken into use since.
// If it is pending but not free, it stays there until a later Release, FreeDP or Delete posts
// again.
void TICDClientConnList::WMConnectionDestroy(TICDClientConn* connection)
{
    std::string report;
    {
        std::scoped_lock guard(lock_);
        // A second destroy posted for a connection already freed finds it no
        // longer pending.
        if (!IsPending(connection)) return;
        bool free = false;
        {
            std::scoped_lock connGuard(connection->lock_);
            free = connection->LoginState == clfLoggedOut && connection->Destroyable && connection->useCount_ == 0;
            if (!free)
                report = Fields({"TClientConnList.Pending", connection->ReportAddress(),
                                 "SEM:" + std::to_string(connection->useCount_), connection->ReportIdentity()});
        }
        // Done after the connection's guard has ended, since the delete destroys that mutex as
        // well.
        if (free) {
            report = Fields({"TClientConnList.Destroy", connection->ReportAddress(), connection->ReportIdentity()});
            pending_.RemoveNode(connection);
            UnlinkPartnersLocked(connection);
            delete connection;
        }
    }
    Report(report);
}

void TICDClientConnList::UnlinkPartnersLocked(const TICDClientConn* connection)
{
    // Every connection still linked to it lets go, whether or not the link
    // was mutual: a partner read after the destroy would be freed memory.
    // Only connections of this list are touched (they are alive while its
    // lock is held); a service companion's owner unlinks it under this lock
    // before it frees it.
    const auto unlink = [connection](TICDClientConn* other) {
        // Set afresh on each call because a failed exchange overwrites it. The exchange clears
        // only a link that still points to this connection and leaves one to another partner
        // alone.
        TICDClientConn* expected = const_cast<TICDClientConn*>(connection);
        other->PartnerConnection.compare_exchange_strong(expected, nullptr);
    };
    for (TICDClientConn* c : live_) unlink(c);
    for (common::TDLLNode* n = pending_.Head(); n != nullptr; n = n->Next()) unlink(static_cast<TICDClientConn*>(n));
}

// Null when nothing is pending; takes no lock, so the caller must hold the list's.
TICDClientConn* TICDClientConnList::FirstPending() const { return static_cast<TICDClientConn*>(pending_.Head()); }

}  // namespace server
