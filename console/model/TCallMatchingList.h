// TCallMatchingList: the calls at the operator's own device, owned, in
// insertion order, found by their IP or CT call identifier. Every operation
// holds the list's lock for its whole length; FindCall hands the call back
// after releasing it. Used on the main thread.
#pragma once

#include "console/model/TCallObject.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace console {

class TCallMatchingList {
public:
    TCallMatchingList() = default;
    ~TCallMatchingList();
    TCallMatchingList(const TCallMatchingList&) = delete;
    TCallMatchingList& operator=(const TCallMatchingList&) = delete;

    // Takes ownership of the call.
    void AddCall(TCallObject* call);
    // The first call whose IPCID (byIP) or CTCID equals id; none if absent.
    TCallObject* FindCall(int32_t id, bool byIP) const;
    // The first call, in list order, known only to the driver so far (a
    // CTCID, no IPCID, neither purged on the driver side nor failed).
    TCallObject* FindDriverOnlyCall() const;
    // The first call, in list order, known only to the server so far (an
    // IPCID, no CTCID, not purged on the server side).
    TCallObject* FindServerOnlyCall() const;
    // Takes that call out, clears its screen line's reference and every
    // other call's link to it, and frees it.
    void RemoveCall(int32_t id, bool byIP);
    // Frees every call, last first.
    void ClearAll();
    int Count() const;

private:
    mutable std::mutex lock_;  // never held while another lock is taken
    std::vector<TCallObject*> calls_;
};

}  // namespace console
