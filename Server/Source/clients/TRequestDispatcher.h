// TRequestDispatcher: the request event of the client protocol server
// (CRNEvt) and its keep-alive notification (KeepAliveNotifyEvent). The main
// service thread owns one and binds TICDServer's request and keep-alive
// events to it. Every accepted request reaches CRNEvt with its record type as
// request number; CRNEvt traces it, runs the handler of that number and is the
// last place that catches a handler's exception.
//
// Before a handler runs, the rights table (TRequestRights) is consulted: a
// request number it does not list, or refuses to the sender's login state
// or client type, is answered with the table's failure code and reaches no
// handler. The handler table has one row per request number that has a
// handler; whoever builds a handler fills its row (SetHandler). A number
// without a handler row, or with an empty one, is ignored: no handler, no
// answer, no trace.
//
// A logon of a name that has failed again and again (or of a failed name
// from an address that has) is held by the throttle before it runs (on the
// throttle's timer thread); the outcome of every logon, also a deferred
// one's once decided, counts for its name and address (a success) or
// against them (a wrong name or password), any other refusal not at all.
// From its receipt until it is decided the connection has a logon under way
// (TICDClientConn::LogonUnderWay): the listener takes it for no stranger.
//
// A local agent's or operator's logon whose device the CT link has not yet
// registered is deferred to the main service thread as a runtime event
// (rteLogin); every other logon, and every logout, runs here under the logon
// and logout lock.
//
// Runs on the listener's read thread (one request at a time). The seams to
// the CT link, the runtime event list, the logon/logout lock and the error
// file are hooks that the main service thread binds; none is called with a
// lock of this object held (it has none).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Server/Source/clients/TICDServer.h"
#include "common/TLogonThrottle.h"
#include "common/platform/TDateTime.h"

namespace server {

class TICDClientConn;


// What a deferred logon keeps of the logon record.
struct TLogin {
    uint16_t ClientType = 0;
    std::string Password;  // still scrambled
    std::string LoginName;
    std::string MACAddress;
    uint8_t RemoteProcessing = 0;
    std::string Extension;
    int32_t ExtensionPhoneType = 0;
};

// A runtime timer event for the main service thread's list.
struct TRuntimeLoginEvent {
    // The runtime event type of a deferred logon (the main service thread's
    // rteLogin); kept here as a member so that this header and the runtime
    // event list's can be included together.
    static constexpr int32_t LoginEventType = 11;
    int32_t Type = LoginEventType;
    common::TDateTime Due;
    std::unique_ptr<TLogin> Login;
    TICDClientConn* Connection = nullptr;
    int32_t InvokeId = 0;
};

class TRequestDispatcher {
public:
    using THandler = std::function<void(TICDClientConn* connection, int32_t invokeId, const TRequestData& data)>;
    // The logon's handler gives its outcome: -1 logged on, else the code
    // of its refusal.
    using TLogonHandler =
        std::function<int32_t(TICDClientConn* connection, int32_t invokeId, const TRequestData& data)>;
    using TTraceEvent = std::function<void(const std::string& text)>;
    // One record of the error file: code, sub-code, description, information.
    using TRunErrorEvent = std::function<void(const std::string& code, const std::string& subCode,
                                              const std::string& description, const std::string& information)>;

    // `server` answers the raising handlers' requests; not owned.
    explicit TRequestDispatcher(TICDServer& server);

    // Fills or empties the row of a request number; false for a number that
    // has no row.
    bool SetHandler(uint16_t request, THandler handler);
    // Fills the logon's row with a handler that gives its outcome.
    bool SetLogonHandler(TLogonHandler handler);
    // A deferred logon (rteLogin) has been decided: -1 logged on, else its
    // refusal's code (ICDEC_UNKNOWN when it ended undecided). Counted as the
    // logon's outcome, and the connection's logon under way ends.
    void DeferredLogonOutcome(TICDClientConn* connection, const std::string& loginName, int32_t code);
    // The request numbers with a row whose handler nobody filled (the logon's
    // by either setter); the start-up names them and refuses to run.
    std::vector<uint16_t> UnboundRequests() const;
    // The log tag of a request number's row, or nullptr when it has none.
    static const char* RequestName(uint16_t request);
    // Every request number with a row, ascending.
    static const std::vector<uint16_t>& RequestNumbers();

    // The request event of TICDServer.
    void CRNEvt(uint16_t request, TICDClientConn* connection, const TRequestData& data, int32_t invokeId);
    // The keep-alive event of TICDServer.
    void KeepAliveNotifyEvent(TICDClientConn* connection, int32_t invokeId, std::string_view record);

    // --- Seams bound by the main service thread -----------------------------

    // The CT link's device registration (TTSAPI.DeviceRegistered).
    std::function<bool(const std::string& extension)> DeviceRegistered;
    // Adds a runtime event to the main service thread's list.
    std::function<void(TRuntimeLoginEvent event)> AddRuntimeEvent;
    // The main service thread's logon/logout lock.
    std::function<void()> LockLogonLogout;
    std::function<void()> UnlockLogonLogout;
    // Main-process tracing; empty while it is off.
    TTraceEvent OnTrace;
    // The error file (icdrun.log by default).
    TRunErrorEvent OnRunError;

private:
    void Dispatch(uint16_t request, TICDClientConn* connection, const TRequestData& data, int32_t invokeId);
    void Logon(TICDClientConn* connection, const TRequestData& data, int32_t invokeId);
    // The logon itself, once the throttle lets it through.
    void RunLogon(TICDClientConn* connection, const TRequestData& data, int32_t invokeId);
    void RunLocked(const std::function<void()>& work);
    void Trace(const std::string& text);
    // The name the throttle counts a login name under.
    static std::string ThrottleName(const std::string& loginName);
    void NoteLogonOutcome(const std::string& loginName, const std::string& address, int32_t code);

    TICDServer& server_;
    std::vector<THandler> handlers_;  // indexed by request number
    TLogonHandler logonHandler_;

public:
    // Repeated failed logons of a name or from an address hold that name's
    // or address's next attempts (see TLogonThrottle). Declared last: its
    // timer thread runs held logons through the members above, so it goes
    // first.
    common::TLogonThrottle Throttle;
};

}  // namespace server
