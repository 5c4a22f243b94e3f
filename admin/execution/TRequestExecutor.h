// TRequestExecutor (coclass RequestExecutor): the object through which the
// web front end works with the library, one per administrator. It owns the
// environment controller (made through the creator the controller's unit
// registers), serves login and logout itself, keeps the administrator's
// login state (online through the server, or offline through the
// database), publishes whether the login is online in the process-wide
// setting "WEB_ADM_REQ_EXCTR_OnlineLogin", and passes every other request
// to the controller.
//
// Without a login of this executor only login and logout are served, and,
// until database settings were first saved (no login can succeed before),
// the database settings requests a site needs to be set up; anything else
// is refused with REQUESTS_NOT_ALLOWED.
//
// Calls of ExecuteRequest are served one at a time. The online client's
// events arrive on that client's worker while a request may be waiting on
// it, so they take no lock of the executor's: the two flags are atomic.
#pragma once

#include "admin/framework/Coclasses.h"
#include "admin/framework/LockOrder.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace admin {

inline constexpr com::CLSID CLSID_RequestExecutor = com::MakeGuid("{8974C8B5-9ADF-4633-99CC-6F1A275B9E1E}");
using CoRequestExecutor = TCoCreator<IRequestExecutor, CLSID_RequestExecutor>;

// A logon or logoff record of the server, as the online client hands it
// with its logon event.
struct TLogonRecord {
    std::string ClassName;
    bool LoggedOn = false;
    int32_t Status = 0;
    std::string AgentUniqueRef;
    std::string FullName;
};

// What the executor uses of the online configuration client while it
// handles that client's events (on the client's worker, under its lock).
class TOnlineClientView {
public:
    virtual ~TOnlineClientView() = default;
    virtual bool Connected() = 0;
    // The LastError of the re-login request's native object.
    virtual ReturnCodes ReLoginLastError() = 0;
    // The first item of the re-login request; false when it has none.
    virtual bool ReLoginAgent(std::string* agentUniqueRef, std::string* fullName) = 0;
    // The record handed with the current logon event; false without one.
    virtual bool EventLogonRecord(TLogonRecord* record) = 0;
    virtual void SetReLoginPending(bool value) = 0;
    // Forgets the stored re-login agent, under the client's lock.
    virtual void ResetReLoginObject() = 0;
    // Set from inside the client's own locked event handling.
    virtual void SetInternalEventUnlocked(int32_t value) = 0;
};

// The environment controller as the executor drives it.
class TExecutionController {
public:
    using TSystemEvent = std::function<int32_t(const char* senderClass, uint8_t kind, int32_t code)>;

    virtual ~TExecutionController() = default;
    virtual ReturnCodes ExecuteRequest(IRequest* request) = 0;
    // The executor that owns the controller (its object lines show it).
    virtual void SetOwner(IUnknown* owner) = 0;
    virtual void SetOnSystemEvent(TSystemEvent handler) = 0;
    // The online configuration client; null when there is none.
    virtual TOnlineClientView* OnlineClient() = 0;
    // True once either database client is up (a login can succeed).
    virtual bool DatabaseClientUp() = 0;
};

using TExecutionControllerCreator = std::function<std::unique_ptr<TExecutionController>()>;
// The controller's unit registers how a controller is made; while nothing
// is registered an executor has no controller and answers as when making
// one failed. Returns the creator it replaces.
TExecutionControllerCreator SetExecutionControllerCreator(TExecutionControllerCreator creator);

class TRequestExecutor : public TAutoObjectImpl<TCoordinatedAutoClient, IRequestExecutor, ILoginStatus> {
public:
    HRESULT QueryInterface(const com::IID& iid, void** object) override
    {
        return TAutoObjectImpl::QueryInterface(iid, object);
    }
    uint32_t AddRef() override { return TAutoObjectImpl::AddRef(); }
    uint32_t Release() override { return TAutoObjectImpl::Release(); }

    void Initialize() override;
    HRESULT InitializeObject(ReturnCodes* RetVal) override;
    HRESULT FinalizeObject(ReturnCodes* RetVal) override;
    const char* ClassName() const override { return "TRequestExecutor"; }

    HRESULT ExecuteRequest(IRequest* RequestObj, ReturnCodes* RetVal) override;
    HRESULT Get_IsLoggedIn(VARIANT_BOOL* Value) override;
    HRESULT Get_OnlineLogin(VARIANT_BOOL* Value) override;

    // The receiver of the controller's events: kind 1 carries the online
    // client's event number (1 connection, 3 failure, 4 logon record).
    int32_t IZZARDESystemEvent(const char* senderClass, uint8_t kind, int32_t code);

    ~TRequestExecutor() override;

private:
    ReturnCodes Execute(IRequest* request);
    ReturnCodes ProcessAgentLoginRequest(IRequest* request);
    ReturnCodes ProcessAgentLogoutRequest(IRequest* request);
    bool Allowed(IRequest* request);
    ReturnCodes Refuse(IRequest* request);
    int32_t ProcessMSIEvent(int32_t code);
    int32_t ProcessMSIConnectionEvent();
    int32_t ProcessMSIFailureEvent();
    int32_t ProcessMSILogonEvent();
    // The online client for the event handlers (null once the controller is gone).
    TOnlineClientView* EventOnlineClient();
    void PublishOnlineLogin();
    std::string StateLine() const;

    std::unique_ptr<TExecutionController> controller_;
    // The controller as its clients' events see it: it stays set while the
    // controller goes (the controller stops their workers before it frees
    // anything) and is cleared once it is gone; the requests' controller_
    // is cleared first.
    std::atomic<TExecutionController*> eventController_{nullptr};
    std::atomic<bool> m_IsLoggedIn{false};
    std::atomic<bool> m_OnlineLogin{false};
    TRankedMutex<TLockRank::RequestServe> serve_;  // one request at a time
};

}  // namespace admin
