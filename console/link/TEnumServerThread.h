// TEnumServerThread: the short-lived probe that tells whether a server
// accepts TCP connections, without touching the live session. It runs on a
// thread of its own with a message loop and a TCP client of its own (nothing
// is ever sent on it): it connects, waits for the outcome (at most 30 s),
// disconnects again when it got through (waiting at most 10 s), posts its
// report to the session's loop and ends.
//
// The report and the end notice are posted tasks holding a weak reference to
// the session: posted after the session is gone, they are dropped. The
// probe never waits for the session's loop, so the session may free it at
// any time: Terminate ends its waits at once and the destructor joins it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "console/model/LockOrder.h"

namespace common {
class IMessageLoop;
class TMessageLoop;
}  // namespace common

namespace console {

class TICDAgent;

class TEnumServerThread {
public:
    static constexpr uint32_t ConnectWaitMs = 30000;
    static constexpr uint32_t DisconnectWaitMs = 10000;

    // Starts at once. `session` is the session's weak self reference,
    // `loop` the session's loop.
    TEnumServerThread(std::weak_ptr<TICDAgent*> session, common::IMessageLoop* loop, int32_t addressType,
                      std::string host, uint16_t port);
    ~TEnumServerThread();
    TEnumServerThread(const TEnumServerThread&) = delete;
    TEnumServerThread& operator=(const TEnumServerThread&) = delete;

    bool Running() const { return running_; }
    // The outcome, valid once Running() is false.
    bool Reachable() const { return reachable_; }
    // Ends the waits at once (any thread).
    void Terminate();
    // Waits for the thread to end.
    void WaitFor();

    int32_t AddressType() const { return addressType_; }
    const std::string& Host() const { return host_; }
    uint16_t Port() const { return port_; }

private:
    void Execute();
    // Runs the probe's loop until `done` holds, the wait passes or Terminate.
    void WaitUntil(common::TMessageLoop& loop, uint32_t ms, const std::atomic<bool>& done, bool want);

    std::weak_ptr<TICDAgent*> session_;
    common::IMessageLoop* sessionLoop_;
    const int32_t addressType_;
    const std::string host_;
    const uint16_t port_;
    std::atomic<bool> running_{true};
    std::atomic<bool> connected_{false};
    std::atomic<bool> error_{false};
    std::atomic<bool> reachable_{false};
    std::atomic<bool> terminated_{false};
    // Guards loop_ against Terminate while it ends; held while posting to it.
    TRankedMutex<TLockRank::ProbeLoop> loopLock_;
    common::TMessageLoop* loop_ = nullptr;
    std::thread thread_;
};

}  // namespace console
