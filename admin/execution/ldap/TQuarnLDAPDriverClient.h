// TQuarnLDAPDriverClient: tests the connection data of an LDAP directory
// source. A connection test request (an external-source property request of
// sub-type ConnectionTestRequest) carries the directory's settings as
// properties; the client opens a session, binds and runs one probe search
// (at most one entry, attribute names only) with them, and answers whether
// all three succeed. It speaks to the directory itself, on the caller's
// thread, under its write lock.
//
// The client keeps one LDAP session, made by InitializeAPI (and made anew by
// each later InitializeAPI) and freed with the client. An LDAP session is
// bound to its owner's message loop, so the session lives on a thread of
// the client's own, and each test runs there while its caller waits; a test
// ends a connection left open first and its own at the end, so no
// connection outlives a test. An ldaps:// session checks the server's chain and host
// name against the "LDAP CA File" the server's defaults name (empty: the
// system store). The object class enters the probe filter escaped as an
// assertion value, so it cannot change the filter around it. The bind
// password is never logged.
#pragma once

#include "admin/execution/TEnvironmentController.h"
#include "admin/framework/TAPIClientBase.h"

#include <memory>
#include <string>
#include <thread>

namespace common {
class TMessageLoop;
class TQuarnLDAP;
}  // namespace common

namespace admin {

struct IQuarnLDAPDriverClient : IUnknown {
    static constexpr com::IID IID_ = com::MakeGuid("{3B7E2C51-8F04-4D6A-A1C9-5E2F7B90D843}");
    // The client's session (not the caller's to free; null before the
    // client's start-up). It belongs to the client's session thread.
    virtual common::TQuarnLDAP* GetLDAPSession() = 0;

protected:
    ~IQuarnLDAPDriverClient() = default;
};

class TQuarnLDAPDriverClient : public TSyncClient, public IQuarnLDAPDriverClient {
public:
    HRESULT QueryInterface(const com::IID& iid, void** object) override { return TBaseObject::QueryInterface(iid, object); }
    uint32_t AddRef() override { return TBaseObject::AddRef(); }
    uint32_t Release() override { return TBaseObject::Release(); }
    ~TQuarnLDAPDriverClient() override;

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

    // IQuarnLDAPDriverClient
    common::TQuarnLDAP* GetLDAPSession() override;

protected:
    void* GetInterface(const com::IID& iid) override;

private:
    // Runs `task` on the session thread (started on first use) and waits.
    void OnSessionThread(const std::function<void()>& task);
    void StopSessionThread();
    // The steps of a connection test; each false when the test ends there
    // (its failure logged and kept in the test's state).
    struct TConnectionTest;
    struct TConnectionData;
    bool EndOldSession(TConnectionTest& t);
    bool PrepareIndex(TConnectionTest& t);
    void ReadConnectionData(TConnectionTest& t, TConnectionData& d);
    bool CheckConnectionData(TConnectionTest& t, TConnectionData& d);
    bool ProbeConnection(TConnectionTest& t, const TConnectionData& d);

    std::unique_ptr<common::TQuarnLDAP> LDAPSession;
    std::thread sessionThread_;
    common::TMessageLoop* sessionLoop_ = nullptr;  // owned by sessionThread_
};

// The controller's slot: the client made and initialised (ready at once, no
// worker), requests handed to its ExecuteRequest.
class TQuarnLDAPDriverPart : public TControlledPart {
public:
    TQuarnLDAPDriverPart();
    void SetOwner(IUnknown* owner) override
    {
        if (client_) client_->Set_Owner(owner);
    }
    ~TQuarnLDAPDriverPart() override;
    ReturnCodes ExecuteRequest(IRequest* request) override;
    TQuarnLDAPDriverClient* Client() const { return client_.Get(); }

private:
    com::ComPtr<TQuarnLDAPDriverClient> client_;
};

}  // namespace admin
