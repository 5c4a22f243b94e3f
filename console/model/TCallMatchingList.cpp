/*
 * Owns the calls at the operator's device and looks them up by scanning in insertion order under
 * one lock. Calls are unlinked from the list while the lock is held and freed after it is
 * released, so their destructors run without it. A pointer handed out by a find method is good
 * until RemoveCall or ClearAll frees that call.
 */
#include "console/model/TCallMatchingList.h"

#include "console/model/TCallDisplayObject.h"

namespace console {

TCallMatchingList::~TCallMatchingList() { ClearAll(); }

void TCallMatchingList::AddCall(TCallObject* call)
{
    std::scoped_lock guard(lock_);
    calls_.push_back(call);
}

TCallObject* TCallMatchingList::FindCall(int32_t id, bool byIP) const
{
    std::scoped_lock guard(lock_);
    for (TCallObject* call : calls_) {
        // An id of -1 matches the first call whose identifier is still unknown.
        if ((byIP ? call->IPCID : call->CTCID) == id) return call;
    }
    return nullptr;
}

TCallObject* TCallMatchingList::FindDriverOnlyCall() const
{
    std::scoped_lock guard(lock_);
    for (TCallObject* call : calls_)
        if (call->CTCID != -1 && !call->CTPurgeInd && call->IPCID == -1 && !call->CallFailed) return call;
    return nullptr;
}

// Unlike FindDriverOnlyCall, this does not look at CallFailed.
TCallObject* TCallMatchingList::FindServerOnlyCall() const
{
    std::scoped_lock guard(lock_);
    for (TCallObject* call : calls_)
        if (call->IPCID != -1 && !call->IPPurgeInd && call->CTCID == -1) return call;
    return nullptr;
}

void TCallMatchingList::RemoveCall(int32_t id, bool byIP)
{
    TCallObject* found = nullptr;
    {
        std::scoped_lock guard(lock_);
        for (auto it = calls_.begin(); it != calls_.end(); ++it) {
            if (((*it)->IPCID == id && byIP) || ((*it)->CTCID == id && !byIP)) {
                found = *it;
                calls_.erase(it);
                break;
            }
        }
        // No call left keeps a link to the one freed.
        if (found)
            for (TCallObject* call : calls_)
                if (call->LinkCall == found) call->LinkCall = nullptr;
    }
    if (!found) return;
    if (found->DisplayObject) found->DisplayObject->Call = nullptr;
    found->DisplayObject = nullptr;
    delete found;
}

void TCallMatchingList::ClearAll()
{
    std::vector<TCallObject*> calls;
    {
        std::scoped_lock guard(lock_);
        // The swap empties the list at once, so the calls can be freed without the lock.
        calls.swap(calls_);
    }
    for (auto it = calls.rbegin(); it != calls.rend(); ++it) delete *it;
}

int TCallMatchingList::Count() const
{
    std::scoped_lock guard(lock_);
    return static_cast<int>(calls_.size());
}

}  // namespace console
