// TQuarnLDAPDriverClient: tests the connection data of an LDAP directory
// source. A connection test request (an external-source property request of
// sub-type ConnectionTestRequest) carries the directory's settings as
// properties; the client opens a session, binds and runs one probe search
// (at most one entry, attribute names only) with them, and answers whether
// all three succeed. It speaks to the directory itself, on the caller's
// thread, under its write lock.
//
// The session belongs to the thread that runs the test (the LDAP session
// object is bound to its owner's message loop), so each test makes its own
// session, on the calling thread's loop or, without one, on a loop of its
// own for the test's length, and frees it at the end; no connection
// outlives a test. An ldaps:// session checks the server's chain and host
// name against the "LDAP CA File" the server's defaults name (empty: the
// system store). The object class enters the probe filter escaped as an
// assertion value, so it cannot change the filter around it. The bind
// password is never logged.
#pragma once

#include "admin/execution/TEnvironmentController.h"
#include "admin/framework/TAPIClientBase.h"

#include <string>

namespace admin {

class TQuarnLDAPDriverClient : public TSyncClient {
public:
    void Initialize() override;
    HRESULT InitializeObject(ReturnCodes* RetVal) override;
    HRESULT FinalizeObject(ReturnCodes* RetVal) override;
    const char* ClassName() const override { return "TQuarnLDAPDriverClient"; }

    ReturnCodes ExecuteRequest(IRequest* request) override;
    using TAPIClientBase::ExecuteRequest;
    ReturnCodes InitializeAPI() override;
    ReturnCodes FinalizeAPI() override;
    ReturnCodes ValidateRequestObject(IRequest* request) override;
    ReturnCodes GetSynchronousRequestHandler(IRequest* request, TRequestHandler* handler,
                                             int16_t* processOnce) override;
    ReturnCodes ProcessConnectionTestRequest(IRequest* request);

    // The probe filter of an object class: "(ObjectClass=" + the class as an
    // escaped assertion value + ")".
    static std::string ObjectClassFilter(const std::string& objectClass);
};

// The controller's slot: the client made and initialised (ready at once, no
// worker), requests handed to its ExecuteRequest.
class TQuarnLDAPDriverPart : public TControlledPart {
public:
    TQuarnLDAPDriverPart();
    ~TQuarnLDAPDriverPart() override;
    ReturnCodes ExecuteRequest(IRequest* request) override;
    TQuarnLDAPDriverClient* Client() const { return client_.Get(); }

private:
    com::ComPtr<TQuarnLDAPDriverClient> client_;
};

}  // namespace admin
