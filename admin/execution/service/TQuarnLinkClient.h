// TQuarnLinkClient: what the server's client and the directory service's
// client have in common. Each serves the server requests of its server type:
// a server control request on the caller's thread through the service
// control client of TServerClient, everything else through the worker and a
// link to the program's own port (a TCP client made anew on every start-up,
// on the worker's loop), released by the program's reply.
//
// The two differ in the link, the requests it carries and the numbers of its
// events; those are the subclass's overrides. Their log lines and exception
// records name the subclass and carry its own step numbers: those are the
// subclass's profile.
#pragma once

#include "admin/execution/service/TServerClient.h"

#include <string>

namespace admin {

class TRequestBase;

class TQuarnLinkClient : public TServerClient {
public:
    static constexpr int32_t kStartTries = 10;

    // The step each shared path records at its points (its log lines and
    // exception records carry it).
    struct Steps {
        int32_t executeReset;      // ExecuteRequest: resetting the request
        int32_t executeSync;       // ExecuteRequest: the synchronous pass
        int32_t executeRefused;    // ExecuteRequest: refused, API not initialised
        int32_t executeForward;    // ExecuteRequest: handed to the worker
        int32_t syncErrors;        // ProcessSynchronousRequest: clearing the errors
        int32_t syncReset;         // ProcessSynchronousRequest: resetting the items
        int32_t syncItem;          // ProcessSynchronousRequest: each item
        int32_t syncControl;       // ProcessSynchronousRequest: a server control item
        int32_t syncUnsupported;   // ProcessSynchronousRequest: another subtype
        int32_t syncEnd;           // ProcessSynchronousRequest: clearing the errors after
        int32_t asyncCurrent;      // ProcessAsyncRequest: the current request
        int32_t asyncDispatch;     // ProcessAsyncRequest: sending it
        int32_t asyncReinitialize; // ProcessAsyncRequest: the API anew
    };

    // What sets one client apart in the shared paths.
    struct Profile {
        const char* name;              // the class name its log lines carry
        Steps steps;
        int32_t connectionEvent;       // the link's event numbers
        int32_t confirmationEvent;
        int32_t failureEvent;
        int32_t signalConnect;         // the signal event a connect waits for
        int32_t errConnectionEvent;    // the exception number of the connection event
        // An InitializeAPIRequest is released at the end of the cycle that
        // takes it, whatever signal event its class gave it.
        bool releaseInitializeAPIAtOnce;
        // An InitializeAPIRequest takes the API down and up again even when
        // it is fully up; false: only an API that is not fully up comes up
        // anew (the worker's own re-initialisation).
        bool forceReInitialize = true;
    };

    void Initialize() override;
    HRESULT InitializeObject(ReturnCodes* RetVal) override;
    HRESULT FinalizeObject(ReturnCodes* RetVal) override;

    using TServerClient::ExecuteRequest;
    ReturnCodes ExecuteRequest(IRequest* request) override;
    ReturnCodes ProcessSynchronousRequest(IRequest* request) override;
    ReturnCodes ProcessAsyncRequest() override;
    HRESULT APIClientEvent(int32_t Event) override;

protected:
    static constexpr int32_t kServiceRunning = 4;

    explicit TQuarnLinkClient(const Profile& profile) : profile_(profile) {}

    // Sets the server type, the first status and the service name.
    virtual void DescribeServer() = 0;
    // Frees the link of the current start-up.
    virtual void FreeLink() = 0;
    virtual bool LinkConnected() const = 0;
    // One item of a server control request, on the caller's thread.
    virtual ReturnCodes ProcessControlServerRequest(IRequest* request) = 0;
    // Sends a request the worker took, other than an InitializeAPIRequest;
    // supported false for a subtype the link does not carry.
    virtual ReturnCodes ProcessLinkRequest(TRequestBase* r, bool& supported) = 0;
    // The link's events other than connection, confirmation and failure.
    virtual void ProcessLinkEvent(int32_t event) = 0;

    ReturnCodes ProcessConnectionEvent();

    // "<class>.<method>", as the log lines name a function.
    std::string Where(const char* method) const { return std::string(profile_.name) + "." + method; }

    static std::string Text(int64_t value) { return std::to_string(value); }
    static std::string Flag(bool value) { return value ? "1" : "0"; }
    static int32_t SubTypeOf(IRequest* request);
    static int32_t TypeOf(IRequest* request);
    // Makes the request's first item current, adding one when it has none:
    // the replies are copied into the current item.
    static void FirstItem(TRequestBase* r);

private:
    const Profile& profile_;
};

}  // namespace admin
