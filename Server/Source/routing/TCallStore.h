// TCallStore: the routing engine's calls. It owns the two call lists (the
// calls seen at the CT link and the system calls the engine makes itself)
// and the call index counter, and answers the look-ups on them. Owned by
// TICDEnvironment, whose entry points of the same names forward to it; the
// routines that drive routing as calls come, change and go (new call, call
// event, deletion) stay with the environment and keep their calls here.
//
// Threads and locks: the lists are the routing thread's, or are used under
// the routing lock, as they always were; the call index counter is drawn by
// any thread under the store's own lock, a leaf lock (see the lock order in
// TICDEnvironment.h). Each call's connections stay with the call
// (TICDCallItem::Connections) and its devices' connection lists.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "Server/Source/routing/TICDCallList.h"

namespace server {

class TICDEnvironment;

class TCallStore {
public:
    explicit TCallStore(TICDEnvironment& env);
    ~TCallStore();
    TCallStore(const TCallStore&) = delete;
    TCallStore& operator=(const TCallStore&) = delete;

    TICDCallList& Calls() { return *calls_; }
    TICDCallList& SystemCalls() { return *systemCalls_; }

    // Draws the next call index (any thread); a call given is stamped with
    // it on both sides and traced.
    int32_t AssignCallIndex(TICDCallItem* call);
    // The call of the call list with the CT call identifier; nullptr when
    // none (or for -1).
    TICDCallItem* FindCall(int32_t callId) const { return calls_->FindCall(callId); }
    // True when `call` is still an item of one of the call lists and still
    // carries the CT identifier `callId` (the address alone may be reused).
    bool IsLiveCall(const TICDCallItem* call, int32_t callId) const;
    // The call list's items in order, copied: the caller may free or move
    // them while it walks the copy.
    std::vector<TICDCallItem*> CallsInOrder() const;
    // Records the call as a system call unless it is in a list already.
    void KeepSystemCall(TICDCallItem* call);
    // Takes the call off the system call list when it is there.
    void ForgetSystemCall(TICDCallItem* call);
    // Frees both lists and their calls (the engine's shutdown, once the
    // devices are gone).
    void ReleaseCalls();

private:
    TICDEnvironment& env_;
    std::unique_ptr<TICDCallList> calls_;
    std::unique_ptr<TICDCallList> systemCalls_;
    std::mutex indexLock_;  // never held while another is taken: the call index counter
    int32_t nextCallIndex_ = 100000;
};

}  // namespace server
