// What the logon throttle's holding of a request (a logon, a service
// registration) needs around the connection: the connection marked as
// having a logon under way, so that it is no stranger for the listener
// while it waits, and kept in use until the held work has run or been
// dropped.
//
// Threads: a held request's work runs on the throttle's timer thread; the
// marks are atomic.
#pragma once

#include <chrono>
#include <functional>

#include "common/TLogonThrottle.h"

namespace server {

class TICDClientConn;

// Marks a logon under way on the connection from now until the end of the
// object's scope, or until its mark is handed on to whoever decides the
// logon later (EndLogonUnderWay then ends it).
class TLogonUnderWay {
public:
    explicit TLogonUnderWay(TICDClientConn& connection);
    ~TLogonUnderWay();
    TLogonUnderWay(const TLogonUnderWay&) = delete;
    TLogonUnderWay& operator=(const TLogonUnderWay&) = delete;
    void HandOn() { connection_ = nullptr; }

private:
    TICDClientConn* connection_;
};

// Ends one logon under way on the connection (one that was handed on); a
// connection with none is left as it is.
void EndLogonUnderWay(TICDClientConn& connection);

// Runs `work` on the throttle's timer thread once `delay` has passed, if the
// connection is still connected then; until then the connection has a logon
// under way and a use taken on it. The request counts as handed on for the
// dispatcher's answer watch. An exception of the work is passed to
// `raised` (on the timer thread).
void HoldRequest(common::TLogonThrottle& throttle, common::TLogonThrottle::TMilliseconds delay,
                 TICDClientConn* connection, std::function<void()> work, std::function<void()> raised);

}  // namespace server
