// TICDCallListLog: the history headers of the calls in progress, in the
// order they were added. The list owns its headers: RemoveLog and the
// destructor free them.
//
// Held by the realtime state. Its lock guards adding and removing headers;
// the walkers of the list (the realtime broadcasts, the history handler) take
// Lock()/Unlock() around a walk with First()/GetNext(). Lock order: the list's
// lock before a header's own. Fires no events.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "Server/Source/model/TICDCallHeaderLog.h"
#include "common/TDLList.h"
#include "Server/Source/model/TRankedMutex.h"

namespace server {

class TICDCallListLog : private common::TDLList {
public:
    TICDCallListLog() = default;
    ~TICDCallListLog() { ClearLogs(); }

    void Lock() { lock_.lock(); }
    void Unlock() { lock_.unlock(); }

    int32_t Count() const { return TDLList::Count(); }
    bool IsEmpty() const { return TDLList::IsEmpty(); }
    // The first header, nullptr when none.
    TICDCallHeaderLog* First() const { return static_cast<TICDCallHeaderLog*>(Head()); }

    // Takes the header, sets its Owner and appends it, under the lock. A null
    // header is ignored. Returns the header.
    TICDCallHeaderLog* AddLog(std::unique_ptr<TICDCallHeaderLog> header);
    // Under the lock, unlinks the header and frees it; a header that is not
    // in this list is left alone (false).
    bool RemoveLog(TICDCallHeaderLog* header);
    // Unlinks and frees every header, without the lock.
    void ClearLogs();

private:
    TRankedMutex<TLockRank::CallListLog> lock_;
};

}  // namespace server
